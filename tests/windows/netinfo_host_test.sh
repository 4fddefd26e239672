#!/usr/bin/env bash
# netinfo-host under Wine against the module built beside it: it prints its table each second,
# stops after --seconds with exit code 0, and the module has saved NetInfo.dat in the data
# directory it was given. Also its one-line failures. Usage: netinfo_host_test.sh BUILD_DIR
set -euo pipefail
build=${1:?usage: $0 BUILD_DIR}
exe=$build/bin/netinfo-host.exe
[ -f "$exe" ] || { echo "no $exe" >&2; exit 1; }
[ -f "$build/bin/NetInfoSrvPlugin.dll" ] || { echo "no NetInfoSrvPlugin.dll beside $exe" >&2; exit 1; }

work=$(mktemp -d)
export WINEPREFIX=$work/prefix WINEDEBUG=-all
cleanup() {
  wineserver -k >/dev/null 2>&1 || true
  rm -rf "$work"
}
trap cleanup EXIT
wineboot -i >/dev/null 2>&1
data=$work/data
mkdir -p "$data"
failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

# The Windows side takes the directory as a Windows path.
NETINFO_DATA_DIR=$(winepath -w "$data")
export NETINFO_DATA_DIR
code=0
wine "$exe" --seconds 3 >"$work/out" 2>"$work/err" || code=$?
tr -d '\r' <"$work/out" >"$work/table"
[ "$code" -eq 0 ] || fail "exit code $code after --seconds 3: $(cat "$work/err")"
device_header='device                    kind        down/s        up/s      down        up'
totals_header='totals         connection     today      week     month      year'
# A frame at the start and after each of the first two seconds; the third ends the run.
frames=$(grep -cxF "$device_header" "$work/table" || true)
[ "$frames" -eq 3 ] || fail "$frames device tables, not 3"
totals=$(grep -cxF "$totals_header" "$work/table" || true)
[ "$totals" -eq 3 ] || fail "$totals totals tables, not 3"
[ -s "$data/NetInfo.dat" ] || fail "no NetInfo.dat in the data directory: $(ls -A "$data")"
[ -s "$work/err" ] && fail "standard error not empty: $(cat "$work/err")"

# Ctrl-C (Wine passes SIGINT on as it) once the first table is out: the module saves anew.
rm -f "$data/NetInfo.dat"
wine "$exe" >"$work/out" 2>"$work/err" &
pid=$!
for _ in $(seq 100); do
  grep -q '^totals' "$work/out" 2>/dev/null && break
  sleep 0.1
done
kill -INT "$pid"
code=0
wait "$pid" || code=$?
[ "$code" -eq 0 ] || fail "exit code $code after Ctrl-C: $(cat "$work/err")"
[ -s "$data/NetInfo.dat" ] || fail "no NetInfo.dat after Ctrl-C"

# Failures: one line on standard error and exit code 1.
code=0
wine "$exe" --module 'C:\nowhere\NetInfoSrvPlugin.dll' --seconds 1 >"$work/out" 2>"$work/err" || code=$?
[ "$code" -eq 1 ] || fail "exit code $code for a missing module, not 1"
err=$(tr -d '\r' <"$work/err")
case "$err" in
  'netinfo-host: cannot load the module C:\nowhere\NetInfoSrvPlugin.dll: '*) ;;
  *) fail "missing module said: $err" ;;
esac
[ "$(wc -l <"$work/err")" -eq 1 ] || fail "missing module said more than a line: $err"
[ -s "$work/out" ] && fail "missing module printed: $(cat "$work/out")"

# A library without the module's entry points.
code=0
wine "$exe" --module 'C:\windows\system32\kernel32.dll' --seconds 1 >"$work/out" 2>"$work/err" || code=$?
[ "$code" -eq 1 ] || fail "exit code $code for a library that is no module, not 1"
err=$(tr -d '\r' <"$work/err")
[ "$err" = 'netinfo-host: C:\windows\system32\kernel32.dll is not a NetInfo module (no CreatePlugin/ReleasePlugin)' ] ||
  fail "library that is no module said: $err"

code=0
wine "$exe" --seconds 0 >"$work/out" 2>"$work/err" || code=$?
[ "$code" -eq 2 ] || fail "exit code $code for --seconds 0, not 2"
err=$(tr -d '\r' <"$work/err")
[ "$err" = 'netinfo-host: --seconds takes a whole number of seconds above 0, not 0 (see --help)' ] || fail "--seconds 0 said: $err"

if [ "$failures" -ne 0 ]; then
  echo "--- table seen:" >&2
  cat "$work/table" >&2
  exit 1
fi
echo "netinfo-host under Wine: ok"
