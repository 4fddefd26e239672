#!/usr/bin/env bash
# netinfod killed with SIGKILL COUNT times while it counts a TCP stream paced at 1 MiB/s over a
# veth between two network namespaces, restarted after each kill. The loop is the crash test's
# (tests/host/netinfod/NetinfodCrashTest.cpp, which the suite runs 200 times): this script runs
# it COUNT times with the checkpoint interval given and prints its figures: kills, kills inside
# a save (a new NetInfo.dat.tmp left behind), unparsable files, refused restarts, totals that
# went backwards, and the bytes lost per kill (median, max) against the bound, the measured
# rate times (checkpoint + two beats). Needs root.
#
# Usage: bench/crash-loop.sh [COUNT] [CHECKPOINT_SECONDS] [BUILD_DIR]
#   COUNT default 1000. CHECKPOINT_SECONDS (also $NETINFO_CRASH_CHECKPOINT) default 1: each kill
#   waits for a restart, the connection's start (about a second) and a life that reaches past
#   the first checkpoint, so a run lasts about COUNT x (checkpoint + 0.5 s); 1,000 kills take
#   about 25 minutes at 1 s and would take more than 9 hours at the product's default of 60 s.
# The figures of failures (files, output, trace) are kept in $NETINFO_CRASH_EVIDENCE, else in a
# directory under /tmp that the run names. The log of the whole run is /tmp/crash-loop.log.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
count=${1:-1000}
checkpoint=${2:-${NETINFO_CRASH_CHECKPOINT:-1}}
build=$(realpath -m "${3:-$root/build}")
log=/tmp/crash-loop.log
[ "$(id -u)" -eq 0 ] || { echo "needs root (network namespaces)" >&2; exit 1; }

if [ ! -x "$build/bin/NetinfodCrashTest" ]; then
    cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
    cmake --build "$build" -j6 --target NetinfodCrashTest netinfod traffic-peer NetInfoSrvPlugin
fi

echo "crash-loop: $count kills, checkpoint $checkpoint s"
set +e
NETINFO_CRASH_KILLS=$count NETINFO_CRASH_CHECKPOINT=$checkpoint "$build/bin/NetinfodCrashTest" --gtest_brief=1 2>&1 |
    tee "$log" | grep --line-buffered '^crash-loop:'
status=${PIPESTATUS[0]}
set -e
grep -q '^crash-loop: kills ' "$log" || { tail -n 40 "$log"; exit 1; }
[ "$status" -eq 0 ] || echo "crash-loop: failures found (exit $status); the whole run in $log"
exit "$status"
