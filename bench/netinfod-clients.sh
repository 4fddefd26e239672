#!/usr/bin/env bash
# netinfod under many control clients, with a history of 20,000 items: its resident memory and
# how long a `status` from one more client takes, (1) alone, (2) while 63 or 200 clients ask for
# the history and never read, (3) while 1,100 clients sit idle. The daemon runs in a network
# namespace of its own, with the common soft descriptor limit of 1024. Needs root.
# Usage: bench/netinfod-clients.sh [BUILD_DIR]
set -euo pipefail
build=${1:-build}
[ "$(id -u)" -eq 0 ] || { echo "needs root (a network namespace)"; exit 1; }
dir=$(mktemp -d)
pids=()
cleanup() { for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done; wait 2>/dev/null || true; rm -rf "$dir"; }
trap cleanup EXIT

# 20,000 ended connections, five minutes apart, up to an hour ago: all within the kept months.
awk -v now="$(date +%s)" 'BEGIN {
  print "<xml><total>"
  for (i = 0; i < 20000; i++) {
    s = now - 3600 - (20000 - i) * 300
    printf "<item device=\"eth0 (Ethernet)\" apn=\"office-%d\" starttime=\"%d\" endtime=\"%d\" time=\"240\" uploaded=\"%d\" downloaded=\"%d\" unitprice=\"0\" fee=\"0\" type=\"4\" />\n", i % 7, s, s + 240, i * 1000, i * 5000
  }
  print "</total></xml>"
}' > "$dir/NetInfo.dat"
: > "$dir/settings.ini"

sock=$dir/ctl.sock
(ulimit -Sn 1024; NETINFO_DATA_DIR=$dir/ NETINFO_SETTINGS=$dir/settings.ini NETINFO_TRACE=$dir/trace.log \
  exec unshare -n "$build/bin/netinfod" --socket "$sock") &
daemon=$!
pids+=("$daemon")
for _ in $(seq 100); do [ -S "$sock" ] && break; sleep 0.1; done
load=$build/bin/ControlLoad
rss() { awk '/VmRSS/ {now = $2} /VmHWM/ {peak = $2} END {printf "%d MB (peak so far %d MB)", now / 1000, peak / 1000}' "/proc/$daemon/status"; }

echo "alone: resident $(rss)"
echo "  status: $("$load" time "$sock" '{"op":"status"}' 20)"
echo "  history: $("$load" time "$sock" '{"op":"history"}' 5)"

# 63 leave a place for the client that asks the status; 200 are more than the daemon serves.
for clients in 63 200; do
  "$load" hold "$sock" "$clients" '{"op":"history"}' 50 > "$dir/hold.out" &
  pids+=("$!")
  sleep 5
  echo "$clients clients ask for the history and never read:"
  echo "  status: $("$load" time "$sock" '{"op":"status"}' 20 || true)"
  echo "  resident $(rss)"
  kill "${pids[-1]}"; wait "${pids[-1]}" 2>/dev/null || true
  sleep 1
done

"$load" hold "$sock" 1100 > "$dir/hold.out" &
pids+=("$!")
sleep 3
echo "1,100 idle clients: resident $(rss)"
echo "  status: $("$load" time "$sock" '{"op":"status"}' 5 || true)"
echo "  descriptor failures in the trace: $(grep -c 'Too many open files' "$dir/trace.log" || true)"
kill "${pids[-1]}"; wait "${pids[-1]}" 2>/dev/null || true
