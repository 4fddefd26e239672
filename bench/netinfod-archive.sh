#!/usr/bin/env bash
# The archive's cost inside the daemon: netinfod's resident memory with an empty archive and
# with DAYS days of hourly rows for DEVICES devices, and that memory and the wall time of
# `netinfo days` and `netinfo graph days` over all of it. Runs netinfod in a network namespace
# of its own (loopback only). Needs root and the sqlite3 shell.
# Usage: bench/netinfod-archive.sh [BUILD_DIR] [DAYS] [DEVICES]
set -euo pipefail
build=${1:-build}
days=${2:-730}
devices=${3:-10}
[ "$(id -u)" -eq 0 ] || { echo "needs root (a network namespace)"; exit 1; }
dir=$(mktemp -d)
cleanup() { [ -n "${pid:-}" ] && kill "$pid" 2>/dev/null; wait 2>/dev/null || true; rm -rf "$dir"; }
trap cleanup EXIT
mkdir "$dir/config" && : > "$dir/config/settings.ini"
sock=$dir/ctl.sock
export NETINFO_DATA_DIR=$dir/ NETINFO_SETTINGS=$dir/config/settings.ini NETINFO_TRACE=$dir/trace.log

start() {
  unshare -n "$build/bin/netinfod" --socket "$sock" &
  pid=$!
  for _ in $(seq 100); do [ -S "$sock" ] && break; sleep 0.1; done
  sleep 2
}
stop() { kill "$pid"; wait "$pid" || true; pid=; }
rss() { awk '/VmRSS/ {print $2}' "/proc/$pid/status"; }
hwm() { awk '/VmHWM/ {print $2}' "/proc/$pid/status"; }
ms() { local t0 t1; t0=$(date +%s%N); "$@" >/dev/null; t1=$(date +%s%N); echo $(((t1 - t0) / 1000000)); }

start
empty=$(rss)
stop

# Every hour of the last DAYS days, for each device, as the daemon would have written them.
now=$(date +%s)
first=$(((now / 3600 - days * 24) * 3600))
sqlite3 "$dir/archive.sqlite" <<SQL
WITH RECURSIVE h(x) AS (SELECT 0 UNION ALL SELECT x + 1 FROM h WHERE x < $((days * 24 - 1))),
               d(n) AS (SELECT 0 UNION ALL SELECT n + 1 FROM d WHERE n < $((devices - 1)))
INSERT INTO hours SELECT $first + x * 3600, 'eth' || n, 4, 'net' || (n % 3), (x * 7919 + n) % 50000000,
                         (x * 104729 + n) % 5000000, 3600 FROM h, d;
SQL
rows=$(sqlite3 "$dir/archive.sqlite" "SELECT count(*) FROM hours")
size=$(du -k "$dir/archive.sqlite" | cut -f1)

start
loaded=$(rss)
netinfo=("$build/bin/netinfo" --socket "$sock")
begin=$(date -d "@$first" +%F)
days_ms=$(ms "${netinfo[@]}" days --begin "$begin" --limit 1000)
days_again_ms=$(ms "${netinfo[@]}" days --begin "$begin" --limit 1000)
after_days=$(rss)
graph_ms=$(ms "${netinfo[@]}" graph days --begin "$begin" --output "$dir/days.png")
after_graph=$(rss)
peak=$(hwm)
stop

echo "archive: $rows rows ($days days x $devices devices), $size KiB on disk"
echo "netinfod resident: empty archive $empty KiB; with the rows $loaded KiB; after 'days' $after_days KiB; after 'graph days' $after_graph KiB; peak $peak KiB"
echo "netinfo days over all of it: $days_ms ms (again: $days_again_ms ms); netinfo graph days: $graph_ms ms"
