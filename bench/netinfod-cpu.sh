#!/usr/bin/env bash
# The daemon's CPU time and wake-ups per second, idle, while a connection carries traffic and
# with 200 more links on the machine (a container host), and its peak memory. Runs netinfod in
# a network namespace of its own with a veth pair to a second one; traffic only between the two.
# Needs root. Usage: bench/netinfod-cpu.sh [BUILD_DIR] [SECONDS]
set -euo pipefail
build=${1:-build}
seconds=${2:-60}
links=200
[ "$(id -u)" -eq 0 ] || { echo "needs root (network namespaces)"; exit 1; }
a=netinfo-bench-a-$$ b=netinfo-bench-b-$$ ia=nba$$ ib=nbb$$
dir=$(mktemp -d)
cleanup() {
    local p
    # Whatever is left in the namespaces (the daemon, traffic peers); a failed kill must not end
    # the clean-up under set -e.
    for p in $(ip netns pids "$a" 2>/dev/null) $(ip netns pids "$b" 2>/dev/null); do kill "$p" 2>/dev/null || true; done
    sleep 0.5
    ip netns del "$a" 2>/dev/null || true; ip netns del "$b" 2>/dev/null || true; rm -rf "$dir"
}
trap cleanup EXIT
ip netns add "$a"; ip netns add "$b"
ip link add "$ia" netns "$a" type veth peer name "$ib" netns "$b"
ip -n "$a" addr add 169.254.78.1/24 dev "$ia"; ip -n "$b" addr add 169.254.78.2/24 dev "$ib"
ip -n "$a" link set lo up; ip -n "$b" link set lo up; ip -n "$b" link set "$ib" up
printf '[devices]\n%s = adsl\n' "$ia" > "$dir/settings.ini"
NETINFO_DATA_DIR=$dir/ NETINFO_SETTINGS=$dir/settings.ini NETINFO_TRACE=$dir/trace.log \
  ip netns exec "$a" "$build/bin/netinfod" --socket "$dir/ctl.sock" &
sleep 2
pid=$(ip netns pids "$a" | head -1)
source "$(dirname "$0")/process-cost.sh"
# Prints "CPU-s per hour, wake-ups per second" over $seconds.
measure() {
    local c0 w0 c1 w1
    c0=$(cpu_ns "$pid"); w0=$(wakeups "$pid"); sleep "$seconds"; c1=$(cpu_ns "$pid"); w1=$(wakeups "$pid")
    awk -v a="$c0" -v b="$c1" -v w0="$w0" -v w1="$w1" -v s="$seconds" \
        'BEGIN {printf "%.2f CPU seconds per hour, %.2f wake-ups per second", (b - a) / 1e9 * 3600 / s, (w1 - w0) / s}'
}

idle=$(measure)

ip -n "$a" link set "$ia" up
ip netns exec "$b" "$build/bin/traffic-peer" sink 5002 $((1024 * 1024 * (3 * seconds + 60))) >/dev/null &
sleep 0.5
ip netns exec "$a" "$build/bin/traffic-peer" send 169.254.78.2 5002 $((1024 * 1024 * (3 * seconds + 60))) $((1024 * 1024)) &
sender=$!
sleep 3
busy=$(measure)

# Links a container host would have (veth pairs, both ends here): up, counted by nobody's settings.
for i in $(seq $((links / 2))); do
    echo "link add nbv$i type veth peer name nbw$i"; echo "link set nbv$i up"; echo "link set nbw$i up"
done | ip -n "$a" -batch -
sleep 3
many=$(measure)
kill "$sender" 2>/dev/null || true
peak=$(awk '/VmHWM/ {print $2}' "/proc/$pid/status")
printf 'idle: %s\nconnected, ~1 MiB/s: %s\nconnected, %d more links: %s\npeak resident memory: %s KiB\n' \
    "$idle" "$busy" "$links" "$many" "$peak"
