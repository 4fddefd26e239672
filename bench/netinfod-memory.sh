#!/usr/bin/env bash
# The idle daemon's resident memory with a history of ITEMS items, where it goes (the largest
# mappings), and how often each of its threads wakes over SECONDS. Runs netinfod in a network
# namespace of its own (loopback only). Needs root.
# Usage: bench/netinfod-memory.sh [BUILD_DIR] [ITEMS] [SECONDS]
set -euo pipefail
build=${1:-build}
items=${2:-1000}
seconds=${3:-60}
[ "$(id -u)" -eq 0 ] || { echo "needs root (a network namespace)"; exit 1; }
dir=$(mktemp -d)
cleanup() { [ -n "${pid:-}" ] && kill "$pid" 2>/dev/null; wait 2>/dev/null || true; rm -rf "$dir"; }
trap cleanup EXIT

# Ended connections, five minutes apart, up to an hour ago.
awk -v now="$(date +%s)" -v n="$items" 'BEGIN {
  print "<xml><total>"
  for (i = 0; i < n; i++) {
    s = now - 3600 - (n - i) * 300
    printf "<item device=\"eth0 (Ethernet)\" apn=\"office-%d\" starttime=\"%d\" endtime=\"%d\" time=\"240\" uploaded=\"%d\" downloaded=\"%d\" unitprice=\"0\" fee=\"0\" type=\"4\" />\n", i % 7, s, s + 240, i * 1000, i * 5000
  }
  print "</total></xml>"
}' > "$dir/NetInfo.dat"
# Apart from the data and the trace, as by default: the settings' directory is watched.
mkdir "$dir/config" && : > "$dir/config/settings.ini"

sock=$dir/ctl.sock
NETINFO_DATA_DIR=$dir/ NETINFO_SETTINGS=$dir/config/settings.ini NETINFO_TRACE=$dir/trace.log \
  unshare -n "$build/bin/netinfod" --socket "$sock" &
pid=$!
for _ in $(seq 100); do [ -S "$sock" ] && break; sleep 0.1; done
sleep 2

echo "history of $items items:"
awk '/VmRSS|VmHWM/ {printf "  %s %d KiB\n", $1, $2}' "/proc/$pid/status"
awk '/^(Rss|Pss|Shared_Clean|Private_Clean|Private_Dirty|Anonymous)/ {printf "  %s %d KiB\n", $1, $2}' "/proc/$pid/smaps_rollup"
echo "largest mappings (RSS KiB, by file):"
pmap -x "$pid" | awk 'NR > 2 && $1 != "total" && $3 ~ /^[0-9]+$/ {m = $6; for (i = 7; i <= NF; i++) m = m " " $i; rss[m] += $3}
  END {for (m in rss) print rss[m], m}' |
  sort -rn | head -15 | sed 's/^/  /'
# Every shared library, so that two builds' lists show what a new dependency brings in.
echo "shared libraries (RSS / PSS / private KiB):"
awk '/^[0-9a-f]+-[0-9a-f]+ / {lib = ($6 ~ /\.so/) ? $6 : ""; next}
  lib != "" && /^Rss:/ {rss[lib] += $2} lib != "" && /^Pss:/ {pss[lib] += $2}
  lib != "" && /^Private_(Clean|Dirty):/ {priv[lib] += $2}
  END {for (l in rss) {n = split(l, p, "/"); printf "%d %d %d %s\n", rss[l], pss[l], priv[l], p[n]}}' "/proc/$pid/smaps" |
  sort -rn | awk '{printf "  %s: %d / %d / %d\n", $4, $1, $2, $3; r += $1; s += $2; v += $3; n++}
  END {printf "  %d libraries: %d / %d / %d\n", n, r, s, v}'

wakes() { for t in /proc/"$pid"/task/*; do echo "$(basename "$t") $(cat "$t/comm") $(awk '/^voluntary_ctxt_switches/ {print $2}' "$t/status")"; done; }
wakes > "$dir/wakes.before"
sleep "$seconds"
wakes > "$dir/wakes.after"
echo "wake-ups per thread over $seconds s (voluntary context switches):"
join "$dir/wakes.before" "$dir/wakes.after" | awk '{printf "  %s %s: %d\n", $1, $2, $5 - $3}'
echo "after them (a checkpoint may have run):"
awk '/VmRSS|VmHWM/ {printf "  %s %d KiB\n", $1, $2}' "/proc/$pid/status"
