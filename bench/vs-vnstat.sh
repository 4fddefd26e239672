#!/usr/bin/env bash
# netinfod next to Debian's vnstat daemon on the same veth: bytes each one counts against the
# kernel's own counter, CPU time and peak memory, at about 1 MiB/s, about 100 MiB/s and
# unlimited TCP. Two passes: vnstat as configured by default, then with its bandwidth cap off.
# Needs root. Traffic only between two network namespaces made here; everything is removed at
# exit. Usage: bench/vs-vnstat.sh [BUILD_DIR] [SECONDS_PER_LOAD]; table in /tmp/vs-vnstat-results.md
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(realpath -m "${1:-$root/build}")
seconds=${2:-60}
results=/tmp/vs-vnstat-results.md
[ "$(id -u)" -eq 0 ] || { echo "needs root (network namespaces)" >&2; exit 1; }

if [ ! -x "$build/bin/netinfod" ] || [ ! -x "$build/bin/traffic-peer" ]; then
    cmake -S "$root" -B "$build" && cmake --build "$build" -j8 --target netinfod traffic-peer
fi
if ! command -v vnstatd >/dev/null; then
    apt-get install -y vnstat || { apt-get update && apt-get install -y vnstat; }
    # The package enables a system-wide instance; the measurement runs private ones only.
    systemctl disable vnstat.service >/dev/null 2>&1 || true
    invoke-rc.d vnstat stop >/dev/null 2>&1 || true
    update-rc.d vnstat disable >/dev/null 2>&1 || true
fi

peer=$build/bin/traffic-peer
a=vsv-a-$$ b=vsv-b-$$ ia=vsva$$ ib=vsvb$$
addr_b=169.254.81.2
tmp=$(mktemp -d /tmp/vs-vnstat.XXXXXX)
netinfod_pid='' vnstatd_pid='' sink_pid=''
cleanup() {
    local pid
    for pid in $sink_pid $netinfod_pid $vnstatd_pid; do kill "$pid" 2>/dev/null || true; done
    for ns in "$a" "$b"; do
        for pid in $(ip netns pids "$ns" 2>/dev/null); do kill "$pid" 2>/dev/null || true; done
    done
    sleep 0.5
    ip netns del "$a" 2>/dev/null || true
    ip netns del "$b" 2>/dev/null || true
    rm -rf "$tmp"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# vnstatd's built-in update and poll intervals (seconds): after traffic stops, waiting one of
# each (plus slack) guarantees it has taken a reading of the quiet counters.
vn_update=20 vn_poll=5
settle=$((vn_update + vn_poll + 2))

ip netns add "$a"; ip netns add "$b"
for ns in "$a" "$b"; do
    # No IPv6 chatter: between two readings the link must carry only the load.
    ip netns exec "$ns" sysctl -qw net.ipv6.conf.all.disable_ipv6=1 net.ipv6.conf.default.disable_ipv6=1
    ip -n "$ns" link set lo up
done
ip link add "$ia" netns "$a" type veth peer name "$ib" netns "$b"
ip -n "$a" addr add 169.254.81.1/24 dev "$ia"; ip -n "$b" addr add "$addr_b"/24 dev "$ib"
ip -n "$a" link set "$ia" mtu 1500 up; ip -n "$b" link set "$ib" mtu 1500 up

cat > "$tmp/ctl.py" <<'EOF'
import json, socket, sys
path, what = sys.argv[1], sys.argv[2]
request = {"since": {"op": "usage", "kind": 4}, "start": {"op": "current", "kind": 4},
           "version": {"op": "status"}}[what]
s = socket.socket(socket.AF_UNIX)
s.settimeout(5)
s.connect(path)
s.sendall((json.dumps(request) + "\n").encode())
answer = json.loads(s.makefile().readline())
if what == "since":
    p = answer["periods"]["since"]
    print(p["downloaded"], p["uploaded"])
elif what == "start":
    print(answer["current"]["start"])
else:
    print(answer["status"]["version"])
EOF
cat > "$tmp/vnstat.py" <<'EOF'
import json, sys
for i in json.load(sys.stdin)["interfaces"]:
    if i["name"] == sys.argv[1]:
        print(i["traffic"]["total"]["rx"], i["traffic"]["total"]["tx"])
EOF

kernel() { ip netns exec "$a" cat /sys/class/net/"$ia"/statistics/rx_bytes /sys/class/net/"$ia"/statistics/tx_bytes | paste -sd' '; }
source "$(dirname "$0")/process-cost.sh"
# One table row for a daemon: CPU s in the phase, per hour, wake-ups per second.
cost() {
    awk -v c0="$1" -v c1="$2" -v w0="$3" -v w1="$4" -v t0="$5" -v t1="$6" \
        'BEGIN {printf "%.3f | %.2f | %.2f", (c1 - c0) / 1e9, (c1 - c0) / 1e9 * 3600 / (t1 - t0), (w1 - w0) / (t1 - t0)}'
}
hwm_kib() { awk '/^VmHWM/ {print $2}' /proc/"$1"/status; }
ctl() { python3 "$tmp/ctl.py" "$pass_dir/ctl.sock" "$1"; }
# vnstatd writes its cache at SaveInterval (5 min by default) or on SIGHUP.
vnstat_flush() {
    local before
    before=$(grep -c 'SIGHUP received' "$pass_dir/vnstatd.log" || true)
    kill -HUP "$vnstatd_pid"
    for _ in $(seq 100); do
        [ "$(grep -c 'SIGHUP received' "$pass_dir/vnstatd.log" || true)" -gt "$before" ] && break
        sleep 0.1
    done
    sleep 1
}
vnstat_total() { ip netns exec "$a" vnstat --config "$pass_dir/vnstat.conf" --json | python3 "$tmp/vnstat.py" "$ia"; }
# One reading of all three counters on a quiet link: "krx ktx nrx ntx vrx vtx".
snapshot() { vnstat_flush; echo "$(kernel) $(ctl since) $(vnstat_total)"; }

port=7000
# TCP from A to B for $1 seconds at $2 bytes/s (0: as fast as it goes), in segments of at most
# 30 s since traffic-peer gives up after 60 s.
load() {
    local end=$((SECONDS + $1)) rate=$2 left seg
    while left=$((end - SECONDS)); [ "$left" -gt 0 ]; do
        seg=$((left < 30 ? left : 30))
        ip netns exec "$b" "$peer" sink "$port" $((1 << 50)) >/dev/null 2>&1 &
        sink_pid=$!
        if [ "$rate" -gt 0 ]; then
            timeout "$seg" ip netns exec "$a" "$peer" send "$addr_b" "$port" $((rate * (seg + 10))) "$rate" || true
        else
            timeout "$seg" ip netns exec "$a" "$peer" send "$addr_b" "$port" $((1 << 50)) || true
        fi
        wait "$sink_pid" 2>/dev/null || true
        sink_pid=''
        port=$((port + 1))
    done
}

rows=()
caps=()
run_pass() {
    local name=$1 extra=$2
    pass_dir=$tmp/$name
    mkdir -p "$pass_dir/netinfo" "$pass_dir/vnstat"
    printf '[devices]\n%s = adsl\n' "$ia" > "$pass_dir/settings.ini"
    # Everything not set here is vnstat's built-in default.
    printf 'DatabaseDir "%s/vnstat"\nInterface "%s"\nUseLogging 0\n%s' "$pass_dir" "$ia" "$extra" > "$pass_dir/vnstat.conf"

    NETINFO_DATA_DIR=$pass_dir/netinfo/ NETINFO_SETTINGS=$pass_dir/settings.ini NETINFO_TRACE=$pass_dir/trace.log \
        ip netns exec "$a" "$build/bin/netinfod" --socket "$pass_dir/ctl.sock" >"$pass_dir/netinfod.out" 2>&1 &
    netinfod_pid=$!
    ip netns exec "$a" vnstatd -n -t --config "$pass_dir/vnstat.conf" >"$pass_dir/vnstatd.log" 2>&1 &
    vnstatd_pid=$!
    for _ in $(seq 100); do [ -S "$pass_dir/ctl.sock" ] && break; sleep 0.1; done
    netinfod_version=$(ctl version)

    # A quiet link: nothing has crossed it yet, so netinfod samples it without a connection.
    echo "$name: quiet link for ${seconds} s" >&2
    local n0 n1 v0 v1 nw0 nw1 vw0 vw1 t0 t1
    sleep 2
    n0=$(cpu_ns "$netinfod_pid"); v0=$(cpu_ns "$vnstatd_pid"); nw0=$(wakeups "$netinfod_pid"); vw0=$(wakeups "$vnstatd_pid"); t0=$(date +%s.%N)
    sleep "$seconds"
    n1=$(cpu_ns "$netinfod_pid"); v1=$(cpu_ns "$vnstatd_pid"); nw1=$(wakeups "$netinfod_pid"); vw1=$(wakeups "$vnstatd_pid"); t1=$(date +%s.%N)
    idle_rows+=("| $name | netinfod | $(cost "$n0" "$n1" "$nw0" "$nw1" "$t0" "$t1") | $(awk '/^VmRSS/ {printf "%.1f MiB", $2 / 1024}' /proc/"$netinfod_pid"/status) |")
    idle_rows+=("| $name | vnstatd | $(cost "$v0" "$v1" "$vw0" "$vw1" "$t0" "$t1") | $(awk '/^VmRSS/ {printf "%.1f MiB", $2 / 1024}' /proc/"$vnstatd_pid"/status) |")
    printf '%s\n' "${idle_rows[@]: -2}" >&2

    # netinfod starts its connection at the first non-zero reading: a few KiB first.
    local start=0
    ip netns exec "$b" "$peer" sink "$port" 8192 >/dev/null &
    sink_pid=$!
    ip netns exec "$a" "$peer" send "$addr_b" "$port" 8192
    wait "$sink_pid"; sink_pid=''; port=$((port + 1))
    for _ in $(seq 100); do start=$(ctl start); [ "$start" != 0 ] && break; sleep 0.2; done
    [ "$start" != 0 ] || { echo "netinfod never saw the connection" >&2; exit 1; }

    sleep "$settle"
    caps+=("$name: vnstatd $(grep -o 'Monitoring.*' "$pass_dir/vnstatd.log" | head -1)")
    local before after label rate
    before=$(snapshot)
    for label in "1 MiB/s (paced)" "100 MiB/s (tc tbf)" "unlimited"; do
        rate=0
        case $label in
            "1 MiB/s"*) rate=1048576 ;;
            100*) tc -n "$a" qdisc add dev "$ia" root tbf rate 100mibps burst 256kb latency 50ms ;;
        esac
        echo "$name: $label for ${seconds} s" >&2
        n0=$(cpu_ns "$netinfod_pid"); v0=$(cpu_ns "$vnstatd_pid"); nw0=$(wakeups "$netinfod_pid"); vw0=$(wakeups "$vnstatd_pid"); t0=$(date +%s.%N)
        load "$seconds" "$rate"
        n1=$(cpu_ns "$netinfod_pid"); v1=$(cpu_ns "$vnstatd_pid"); nw1=$(wakeups "$netinfod_pid"); vw1=$(wakeups "$vnstatd_pid"); t1=$(date +%s.%N)
        case $label in 100*) tc -n "$a" qdisc del dev "$ia" root ;; esac
        sleep "$settle"
        after=$(snapshot)
        rows+=("$(awk -v name="$name" -v label="$label" -v b="$before" -v e="$after" -v t0="$t0" -v t1="$t1" \
            -v ncost="$(cost "$n0" "$n1" "$nw0" "$nw1" "$t0" "$t1")" -v vcost="$(cost "$v0" "$v1" "$vw0" "$vw1" "$t0" "$t1")" -v nh="$(hwm_kib "$netinfod_pid")" -v vh="$(hwm_kib "$vnstatd_pid")" '
            function pct(x, k) { return k == 0 ? "n/a" : sprintf("%+.4f%%", (x - k) * 100 / k) }
            function diff(x, k) { return sprintf("%+.0f B (%s)", x - k, pct(x, k)) }
            BEGIN {
                split(b, s, " "); split(e, f, " ")
                krx = f[1] - s[1]; ktx = f[2] - s[2]; nrx = f[3] - s[3]; ntx = f[4] - s[4]; vrx = f[5] - s[5]; vtx = f[6] - s[6]
                achieved = sprintf("%.2f MiB/s", ktx / (t1 - t0) / 1048576)
                printf "| %s | %s | %s | netinfod | %.0f | %.0f | %s | %s | %s | %.1f MiB |\n", name, label, achieved, krx + ktx, nrx + ntx, diff(nrx + ntx, krx + ktx), pct(ntx, ktx), ncost, nh / 1024
                printf "| %s | %s | %s | vnstatd | %.0f | %.0f | %s | %s | %s | %.1f MiB |", name, label, achieved, krx + ktx, vrx + vtx, diff(vrx + vtx, krx + ktx), pct(vtx, ktx), vcost, vh / 1024
            }')")
        printf '%s\n' "${rows[-1]}" >&2
        before=$after
    done

    kill "$netinfod_pid" "$vnstatd_pid"
    wait "$netinfod_pid" "$vnstatd_pid" 2>/dev/null || true
    netinfod_pid='' vnstatd_pid=''
    wraps+=("$name: netinfod counter went back $(grep -c 'stNewSnapShot.ull[UD]L < stLastSnapShot' "$pass_dir/trace.log" || true) times, counted as a reset (0 bytes) $(grep -c 'stDiff.ull[UD]L=00000000 : 00000000' "$pass_dir/trace.log" || true) times")
    vnstat_rejects+=("$name: vnstatd rejected $(grep -ciE 'maximum|exceed' "$pass_dir/vnstatd.log" || true) updates as above its bandwidth limit")
    sed "s/^/    $name vnstatd: /" "$pass_dir/vnstatd.log" >&2
}

wraps=() vnstat_rejects=() idle_rows=()
run_pass "vnstat defaults" ""
run_pass "vnstat MaxBandwidth 0" $'MaxBandwidth 0\nBandwidthDetection 0\n'

{
    echo "## netinfod and vnstat on the same veth"
    echo
    echo "Machine: $(nproc) CPUs ($(lscpu | sed -n 's/^Model name: *//p' | head -1)), kernel $(uname -r), Debian $(cat /etc/debian_version)."
    echo "netinfod $netinfod_version ($(cd "$root" && git rev-parse --short HEAD 2>/dev/null || echo '?'), build $(stat -c %y "$build/bin/netinfod" | cut -d. -f1)); $(vnstatd --version | head -1 | sed 's/ by .*//') (Debian package $(dpkg-query -W -f '${Version}' vnstat))."
    echo "Each load ran ${seconds} s of TCP from namespace A to B over a veth pair (MTU 1500); readings were taken on a quiet link before and after."
    echo
    echo "A quiet link (${seconds} s before anything crossed it: the link is up, so netinfod samples it every second, with no connection yet; vnstatd monitors it):"
    echo
    echo "| vnstat config | daemon | CPU s | CPU s per hour | wake-ups per second | RSS |"
    echo "|---|---|---|---|---|---|"
    printf '%s\n' "${idle_rows[@]}"
    echo
    echo "| vnstat config | load | achieved (kernel tx) | daemon | kernel Δ rx+tx (bytes) | counted Δ rx+tx (bytes) | difference | tx only | CPU s during load | CPU s per hour | wake-ups per second | peak RSS |"
    echo "|---|---|---|---|---|---|---|---|---|---|---|---|"
    printf '%s\n' "${rows[@]}"
    echo
    printf -- '- %s\n' "${caps[@]}" "${vnstat_rejects[@]}" "${wraps[@]}"
    echo "- Kernel: /sys/class/net/$ia/statistics/{rx,tx}_bytes read inside A. netinfod: {\"op\":\"usage\",\"kind\":4} → periods.since downloaded (rx) + uploaded (tx). vnstat: vnstat --json → interfaces[].traffic.total rx + tx."
    echo "- vnstatd ran with its built-in defaults (UpdateInterval ${vn_update} s, SaveInterval 5 min) plus DatabaseDir and Interface; before each reading it was sent SIGHUP, which writes its cache to the database, after waiting ${settle} s (an update interval, a poll interval and slack) on a quiet link. Without that the database lags up to 5 minutes."
    echo "- \"MaxBandwidth 0\" alone leaves the cap at the veth's reported 10000 Mbit (BandwidthDetection); the second pass also sets BandwidthDetection 0."
    echo "- The 100 MiB/s load is an unpaced traffic-peer behind a tc tbf qdisc (rate 100mibps) on A's veth: traffic-peer's pacing writes at most its 64 KiB buffer per 50 ms step, about 1.25 MiB/s whatever RATE says."
    echo "- CPU: sum of the first field of /proc/PID/task/*/schedstat over the load's ${seconds} s (SIGHUP flushes fall outside it). Wake-ups: the sum of voluntary_ctxt_switches in /proc/PID/task/*/status over the same time. Peak RSS: VmHWM from /proc/PID/status after the load."
} > "$results"
cat "$results"
