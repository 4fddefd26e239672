#!/usr/bin/env bash
# What the HTTP endpoint costs the idle daemon: CPU time and wake-ups per second with the
# endpoint off, on with nobody asking, while a Prometheus scrapes /metrics every second, and
# while one /events stream is open; resident memory after each. Runs netinfod, Prometheus and
# the stream's curl in a network namespace of their own (loopback and a veth pair of it, down).
# Needs root. Usage: bench/netinfod-http.sh [BUILD_DIR] [SECONDS]
set -euo pipefail
build=${1:-build}
seconds=${2:-60}
port=19466 promport=19090
[ "$(id -u)" -eq 0 ] || { echo "needs root (a network namespace)"; exit 1; }
command -v prometheus >/dev/null || { echo "needs prometheus"; exit 1; }
ns=netinfo-http-$$ ia=nha$$ ib=nhb$$
dir=$(mktemp -d)
cleanup() {
    local p
    # A failed kill must not end the clean-up under set -e.
    for p in $(ip netns pids "$ns" 2>/dev/null); do kill "$p" 2>/dev/null || true; done
    sleep 0.5
    ip netns del "$ns" 2>/dev/null || true; rm -rf "$dir"
}
trap cleanup EXIT
ip netns add "$ns"
ip -n "$ns" link set lo up
ip -n "$ns" link add "$ia" type veth peer name "$ib"
# An array, not a function: a function run with & is a subshell, and $! would be its pid.
inns=(ip netns exec "$ns")

# The daemon with settings $1 (a file's text); sets pid.
start_daemon() {
    rm -rf "$dir/data" && mkdir -p "$dir/data" "$dir/config"
    printf '%b' "$1" > "$dir/config/settings.ini"
    NETINFO_DATA_DIR=$dir/data/ NETINFO_SETTINGS=$dir/config/settings.ini NETINFO_TRACE=$dir/trace.log \
      "${inns[@]}" "$build/bin/netinfod" --socket "$dir/ctl.sock" &
    pid=$!
    for _ in $(seq 100); do [ -S "$dir/ctl.sock" ] && break; sleep 0.1; done
    sleep 2
}
stop_daemon() { kill "$pid"; wait "$pid" 2>/dev/null || true; rm -f "$dir/ctl.sock"; }

source "$(dirname "$0")/process-cost.sh"
rss() { awk '/VmRSS/ {print $2}' "/proc/$pid/status"; }
# Prints "CPU-s per hour, wake-ups per second, threads, resident KiB" over $seconds.
measure() {
    local c0 w0 c1 w1
    c0=$(cpu_ns "$pid"); w0=$(wakeups "$pid"); sleep "$seconds"; c1=$(cpu_ns "$pid"); w1=$(wakeups "$pid")
    awk -v a="$c0" -v b="$c1" -v w0="$w0" -v w1="$w1" -v s="$seconds" -v t="$(ls /proc/"$pid"/task | wc -l)" -v r="$(rss)" \
        'BEGIN {printf "%.2f CPU seconds per hour, %.2f wake-ups per second, %d threads, VmRSS %d KiB", (b - a) / 1e9 * 3600 / s, (w1 - w0) / s, t, r}'
}

devices="[devices]\n$ia = adsl\n"
start_daemon "$devices"
off=$(measure)
stop_daemon

start_daemon "$devices[http]\nlisten = 127.0.0.1:$port\n"
"${inns[@]}" curl -sf "http://127.0.0.1:$port/metrics" > "$dir/metrics.txt" || { echo "no endpoint:"; cat "$dir/trace.log"; exit 1; }
sleep 2
on=$(measure)

cat > "$dir/prometheus.yml" <<EOF
global:
  scrape_interval: 1s
scrape_configs:
  - job_name: netinfo
    static_configs:
      - targets: ['127.0.0.1:$port']
EOF
"${inns[@]}" prometheus --config.file="$dir/prometheus.yml" --storage.tsdb.path="$dir/tsdb" \
  --web.listen-address=127.0.0.1:$promport --log.level=warn > "$dir/prometheus.out" 2>&1 &
prom=$!
query() { "${inns[@]}" curl -sf "http://127.0.0.1:$promport/api/v1/query" --data-urlencode "query=$1" | sed -n 's/.*"value":\[[^,]*,"\([^"]*\)".*/\1/p'; }
for _ in $(seq 100); do [ "$(query 'up{job="netinfo"}')" = 1 ] && break; sleep 0.2; done
sleep 2
scraped=$(measure)
scrapes=$(query "count_over_time(up{job=\"netinfo\"}[${seconds}s])")
took=$(query "avg_over_time(scrape_duration_seconds{job=\"netinfo\"}[${seconds}s]) * 1000")
kill "$prom"; wait "$prom" 2>/dev/null || true
sleep 6  # the kept connection times out and its worker goes back to waiting

"${inns[@]}" curl -sN "http://127.0.0.1:$port/events" > "$dir/events.txt" &
stream=$!
sleep 2
before=$(grep -c '^event: devices' "$dir/events.txt" || true)
streamed=$(measure)
lines=$(( $(grep -c '^event: devices' "$dir/events.txt" || true) - before ))
kill "$stream"; wait "$stream" 2>/dev/null || true
peak=$(awk '/VmHWM/ {print $2}' "/proc/$pid/status")
stop_daemon

printf 'endpoint off: %s\nendpoint on, nobody asking: %s\n' "$off" "$on"
printf 'Prometheus scraping every 1 s: %s (%s scrapes, %.2f ms each on average)\n' "$scraped" "$scrapes" "$took"
printf 'one /events stream: %s (%d devices lines)\n' "$streamed" "$lines"
printf '/metrics: %d bytes; peak resident memory: %s KiB\n' "$(wc -c < "$dir/metrics.txt")" "$peak"
