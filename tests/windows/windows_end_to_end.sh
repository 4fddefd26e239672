#!/usr/bin/env bash
# The Windows module counting real traffic under Wine, to the byte, and the Linux build loading
# the data file it saved. A veth pair (nih0 here, nih1 in a namespace of its own) carries known
# UDP traffic both ways while netinfo-host offers only nih0 to the module; the bytes the module
# counted for it and for its kind equal the kernel's counters of nih0 over the run. Root only
# (network namespaces); exit 77 otherwise.
# Usage: windows_end_to_end.sh WINDOWS_BUILD_DIR LINUX_BUILD_DIR
set -euo pipefail
windows=${1:?usage: $0 WINDOWS_BUILD_DIR LINUX_BUILD_DIR}
linux=${2:?usage: $0 WINDOWS_BUILD_DIR LINUX_BUILD_DIR}
[ "$(id -u)" -eq 0 ] || { echo "needs root for a network namespace"; exit 77; }
command -v ip >/dev/null || { echo "needs ip (iproute2)"; exit 77; }
[ -x "$linux/bin/DataFileFromWindowsTest" ] || { echo "no $linux/bin/DataFileFromWindowsTest"; exit 1; }

work=$(mktemp -d)
peer=nih-peer-$$
cleanup() {
  WINEPREFIX=$work/prefix wineserver -k >/dev/null 2>&1 || true
  ip link del nih0 2>/dev/null || true
  ip netns del "$peer" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
export WINEPREFIX=$work/prefix WINEDEBUG=-all
wineboot -i >/dev/null 2>&1

# Without IPv6 the link carries nothing of its own (no neighbour or router messages).
ip netns add "$peer"
ip link add nih0 type veth peer name nih1
ip link set nih1 netns "$peer"
sysctl -qw net.ipv6.conf.nih0.disable_ipv6=1
ip netns exec "$peer" sysctl -qw net.ipv6.conf.nih1.disable_ipv6=1
ip addr add 10.213.7.1/24 dev nih0
ip netns exec "$peer" ip addr add 10.213.7.2/24 dev nih1
ip link set nih0 up
ip netns exec "$peer" ip link set nih1 up
ip netns exec "$peer" ip link set lo up
# The datagrams go to addresses nobody holds, through fixed neighbour entries: each side's
# kernel drops them unanswered (no port-unreachable reply that would stop the sender), and
# neither forwards them.
sysctl -qw net.ipv4.conf.nih0.forwarding=0
ip netns exec "$peer" sysctl -qw net.ipv4.conf.nih1.forwarding=0
ip neigh add 10.213.7.9 lladdr "$(ip netns exec "$peer" cat /sys/class/net/nih1/address)" dev nih0
ip netns exec "$peer" ip neigh add 10.213.7.9 lladdr "$(cat /sys/class/net/nih0/address)" dev nih1
counter() { cat "/sys/class/net/nih0/statistics/$1_bytes"; }
sleep 1
rx0=$(counter rx)
tx0=$(counter tx)

data=$work/data
mkdir -p "$data"
NETINFO_DATA_DIR=$(winepath -w "$data")
export NETINFO_DATA_DIR
wine "$windows/bin/netinfo-host.exe" --device nih0 --bytes --seconds 9 >"$work/out" 2>"$work/err" &
host=$!
# The first connected beat takes the base sample; the traffic comes after it, and the last
# beats find the link quiet again.
sleep 4
send() {  # destination, datagrams of 1400 bytes
  dd if=/dev/zero bs=1400 count="$2" 2>/dev/null >"/dev/udp/$1/9" || true
}
send 10.213.7.9 300
ip netns exec "$peer" bash -c "$(declare -f send); send 10.213.7.9 120"
code=0
wait "$host" || code=$?
rx=$(( $(counter rx) - rx0 ))
tx=$(( $(counter tx) - tx0 ))
tr -d '\r' <"$work/out" >"$work/table"
fail() { echo "FAIL: $*" >&2; echo "--- netinfo-host printed:" >&2; tail -n 12 "$work/table" >&2; cat "$work/err" >&2; exit 1; }
[ "$code" -eq 0 ] || fail "netinfo-host ended with $code"
# 1400 bytes of data, 28 of UDP and IP, 14 of Ethernet a datagram.
[ "$tx" -ge $((300 * 1442)) ] && [ "$rx" -ge $((120 * 1442)) ] || fail "the traffic did not pass nih0 ($rx received, $tx sent)"

# The last frame: nih0's own bytes, then the ADSL kind's today (download, then upload row).
device=$(grep -E '^nih0 ' "$work/table" | tail -n 1)
read -r -a fields <<<"$device"
[ "${fields[-2]}" = "$rx" ] || fail "nih0 received $rx bytes, the module counted ${fields[-2]}"
[ "${fields[-1]}" = "$tx" ] || fail "nih0 sent $tx bytes, the module counted ${fields[-1]}"
down=$(grep -E '^adsl +down ' "$work/table" | tail -n 1 | awk '{print $4}')
up=$(grep -E '^ +up ' "$work/table" | tail -n 1 | awk '{print $3}')
[ "$down" = "$rx" ] && [ "$up" = "$tx" ] || fail "the kind's today is $down/$up, the link's $rx/$tx"
[ -s "$data/NetInfo.dat" ] || fail "no NetInfo.dat saved"

NETINFO_WINDOWS_DATA_FILE=$data/NetInfo.dat NETINFO_WINDOWS_TODAY="4 $rx $tx" NETINFO_TRACE=- \
  "$linux/bin/DataFileFromWindowsTest" --gtest_brief=1 || fail "the Linux build did not load the Windows data file as saved"
echo "nih0: $rx bytes received, $tx sent, counted to the byte under Wine; NetInfo.dat loads on Linux"
