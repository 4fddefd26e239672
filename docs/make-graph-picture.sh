#!/usr/bin/env bash
# The README's picture: `netinfo graph days` from a netinfod whose archive holds 31 days of a
# laptop's made-up traffic (a home WiFi network in the evenings, a phone hotspot on weekdays),
# in a network namespace of its own (loopback only). Needs root and the sqlite3 shell.
# Usage: docs/make-graph-picture.sh [BUILD_DIR] [OUTPUT]
set -euo pipefail
build=${1:-build}
output=${2:-docs/graph-days.png}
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
}
start  # makes the archive
kill "$pid" && wait "$pid" || true
now=$(date +%s)
first=$(((now / 3600 - 30 * 24 - 10#$(date +%H)) * 3600))
# Hours up to the current one; a fixed pseudo-random figure per hour, so the picture is the same
# shape each time it is made.
sqlite3 "$dir/archive.sqlite" <<SQL
WITH RECURSIVE h(x) AS (SELECT 0 UNION ALL SELECT x + 1 FROM h WHERE $first + (x + 1) * 3600 <= $now),
     f(hour, local, noise) AS (SELECT $first + x * 3600, CAST(strftime('%H', $first + x * 3600, 'unixepoch', 'localtime') AS INTEGER),
                                      ((x * 2654435761) % 1000) / 1000.0 FROM h)
INSERT INTO hours
  SELECT hour, 'wlan0', 1, 'Home', CAST((local >= 18) * (150 + 500 * noise) * 1048576 AS INTEGER),
         CAST((local >= 18) * (10 + 40 * noise) * 1048576 AS INTEGER), (local >= 18) * 3600 FROM f WHERE local >= 18
  UNION ALL
  SELECT hour, 'wlan0', 1, 'Phone hotspot', CAST((60 + 90 * noise) * 1048576 AS INTEGER), CAST((5 + 20 * noise) * 1048576 AS INTEGER), 3600
    FROM f WHERE local BETWEEN 9 AND 16 AND strftime('%w', hour, 'unixepoch', 'localtime') NOT IN ('0', '6');
SQL
start
"$build/bin/netinfo" --socket "$sock" graph days --output "$output"
