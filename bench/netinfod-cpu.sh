#!/usr/bin/env bash
# The daemon's CPU time per hour, idle and while a connection carries traffic, and its peak
# memory. Runs netinfod in a network namespace of its own with a veth pair to a second one;
# traffic only between the two. Needs root. Usage: bench/netinfod-cpu.sh [BUILD_DIR] [SECONDS]
set -euo pipefail
build=${1:-build}
seconds=${2:-60}
[ "$(id -u)" -eq 0 ] || { echo "needs root (network namespaces)"; exit 1; }
a=netinfo-bench-a-$$ b=netinfo-bench-b-$$ ia=nba$$ ib=nbb$$
dir=$(mktemp -d)
cleanup() { [ -n "${pid:-}" ] && kill "$pid" 2>/dev/null; ip netns del "$a" 2>/dev/null; ip netns del "$b" 2>/dev/null; rm -rf "$dir"; }
trap cleanup EXIT
ip netns add "$a"; ip netns add "$b"
ip link add "$ia" netns "$a" type veth peer name "$ib" netns "$b"
ip -n "$a" addr add 169.254.78.1/24 dev "$ia"; ip -n "$b" addr add 169.254.78.2/24 dev "$ib"
ip -n "$a" link set lo up; ip -n "$b" link set lo up; ip -n "$b" link set "$ib" up
printf '[devices]\n%s = adsl\n' "$ia" > "$dir/settings.ini"
NETINFO_DATA_DIR=$dir/ NETINFO_SETTINGS=$dir/settings.ini NETINFO_TRACE=$dir/trace.log \
  ip netns exec "$a" "$build/bin/netinfod" --socket "$dir/ctl.sock" &
pid=$!
sleep 2
# CPU nanoseconds of all the daemon's threads (precise, where utime/stime tick in 10 ms).
cpu_ns() { cat /proc/"$pid"/task/*/schedstat | awk '{sum += $1} END {printf "%d", sum}'; }
per_hour() { awk -v a="$1" -v b="$2" -v s="$seconds" 'BEGIN {printf "%.2f", (b - a) / 1e9 * 3600 / s}'; }

start=$(cpu_ns); sleep "$seconds"; idle=$(per_hour "$start" "$(cpu_ns)")

ip -n "$a" link set "$ia" up
ip netns exec "$b" "$build/bin/traffic-peer" sink 5002 $((1024 * 1024 * (seconds + 5))) >/dev/null &
sleep 0.5
ip netns exec "$a" "$build/bin/traffic-peer" send 169.254.78.2 5002 $((1024 * 1024 * (seconds + 5))) $((1024 * 1024)) &
sender=$!
sleep 3
start=$(cpu_ns); sleep "$seconds"; busy=$(per_hour "$start" "$(cpu_ns)")
kill "$sender" 2>/dev/null || true
peak=$(awk '/VmHWM/ {print $2}' "/proc/$pid/status")
printf 'idle: %s CPU seconds per hour\nconnected, ~1 MiB/s: %s CPU seconds per hour\npeak resident memory: %s KiB\n' "$idle" "$busy" "$peak"
