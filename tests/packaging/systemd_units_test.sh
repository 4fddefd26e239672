#!/usr/bin/env bash
# Both units as systemd reads them (systemd-analyze verify, installed into a fresh prefix so
# their programs and manual pages exist), and the system unit's exposure as systemd rates it.
set -euo pipefail
build=$1
if ! command -v systemd-analyze >/dev/null; then
  echo "SKIP: no systemd-analyze (Debian package systemd)"; exit 77
fi
version=$(systemd-analyze --version | sed -n '1s/^systemd \([0-9]*\).*/\1/p')
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
prefix=$tmp/usr
cmake --install "$build" --prefix "$prefix" --component Unspecified >/dev/null
mkdir -p "$tmp/run"
fail() { echo "FAIL: $*"; exit 1; }
# verify looks Documentation=man:netinfod(1) up, where man is installed.
export MANPATH=$prefix/share/man
man=()
command -v man >/dev/null || man=(--man=no)

user_unit=$prefix/share/systemd/user/netinfod.service
system_unit=$prefix/lib/systemd/system/netinfod-system.service
out=$(HOME=$tmp XDG_RUNTIME_DIR=$tmp/run systemd-analyze --user verify "${man[@]}" "$user_unit" 2>&1) || fail "user unit: $out"
[ -z "$out" ] || fail "user unit: $out"
out=$(systemd-analyze verify "${man[@]}" "$system_unit" 2>&1) || fail "system unit: $out"
[ -z "$out" ] || fail "system unit: $out"

# Offline rating came with systemd 250; Debian 12 has 252, where the unit rates 0.9.
if [ "${version:-0}" -lt 250 ]; then
  echo "units verified; SKIP the exposure rating: systemd $version has no security --offline"; exit 77
fi
rating=$(systemd-analyze security --offline=yes "$system_unit" 2>&1 | sed -n 's/.*Overall exposure level for netinfod-system.service: \([0-9.]*\).*/\1/p')
[ -n "$rating" ] || fail "no exposure rating"
if [ "$version" -eq 252 ]; then
  [ "$rating" = 0.9 ] || fail "exposure $rating under systemd 252, not 0.9"
else
  awk -v r="$rating" 'BEGIN { exit !(r <= 0.9) }' || fail "exposure $rating under systemd $version, above 0.9"
fi
echo "units verified, exposure $rating: ok"
