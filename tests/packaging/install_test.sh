#!/usr/bin/env bash
# `cmake --install` into a fresh prefix as a user would into ~/.local: every file where its
# convention puts it, the user unit where systemd looks for that home and naming the installed
# program, every installed file in the manifest, and the README's uninstall leaving no file.
set -euo pipefail
build=$1
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
prefix=$tmp/.local
# A component's manifest of its own: build/install_manifest.txt stays the developer's.
cmake --install "$build" --prefix "$prefix" --component Unspecified >/dev/null
manifest=$build/install_manifest_Unspecified.txt
fail() { echo "FAIL: $*"; exit 1; }

for file in bin/netinfo bin/netinfod lib/netinfo/NetInfoSrvPlugin.so lib/netinfo/libhostcommon.so \
    lib/netinfo/libhosttrace.so lib/netinfo/libhostdialup.so lib/netinfo/netinfod-http.so share/man/man1/netinfo.1 share/man/man1/netinfod.1 \
    share/systemd/user/netinfod.service lib/systemd/system/netinfod-system.service lib/sysusers.d/netinfo.conf; do
  [ -f "$prefix/$file" ] || fail "$file is not installed"
done
installed=$(cd "$tmp" && find . ! -type d | sed "s|^\.|$tmp|" | sort)
listed=$(sort "$manifest")
[ "$installed" = "$listed" ] || fail "the manifest is not what was installed: $(diff <(echo "$listed") <(echo "$installed"))"

# The programs find their libraries and the module where they were installed, not in the build.
for program in netinfo netinfod; do
  rpath=$(readelf -d "$prefix/bin/$program" | sed -n 's/.*(RUNPATH).*\[\(.*\)\]/\1/p')
  [ "$rpath" = '$ORIGIN/../lib/netinfo' ] || fail "$program's runpath is '$rpath'"
  ldd "$prefix/bin/$program" | grep -q "libhostcommon.so => $prefix/bin/../lib/netinfo/libhostcommon.so" ||
    fail "$program does not find its libraries beside it: $(ldd "$prefix/bin/$program")"
done
ldd "$prefix/lib/netinfo/netinfod-http.so" | grep -q "libhostcommon.so => $prefix/lib/netinfo/libhostcommon.so" ||
  fail "the endpoint's library does not find its libraries beside it: $(ldd "$prefix/lib/netinfo/netinfod-http.so")"
"$prefix/bin/netinfod" --version | grep -qx 'netinfod [0-9.]*' || fail "the installed netinfod does not run"

if command -v systemd-analyze >/dev/null; then
  HOME=$tmp XDG_RUNTIME_DIR=$tmp systemd-analyze --user unit-paths | grep -qx "$prefix/share/systemd/user" ||
    fail "systemd does not look in $prefix/share/systemd/user for the user units"
fi
expected="[Unit]
Description=NetInfo traffic accounting
Documentation=man:netinfod(1)

[Service]
Type=simple
ExecStart=$prefix/bin/netinfod
Restart=on-failure
RestartSec=5

[Install]
WantedBy=default.target"
[ "$(cat "$prefix/share/systemd/user/netinfod.service")" = "$expected" ] ||
  fail "the user unit reads: $(cat "$prefix/share/systemd/user/netinfod.service")"
while read -r line; do
  grep -qxF "$line" "$prefix/lib/systemd/system/netinfod-system.service" || fail "the system unit lacks: $line"
done <<EOT
ExecStart=$prefix/bin/netinfod --socket \${RUNTIME_DIRECTORY}/netinfod.sock --group-access
User=netinfo
Group=netinfo
StateDirectory=netinfo
RuntimeDirectory=netinfo
ConfigurationDirectory=netinfo
Environment=NETINFO_DATA_DIR=%S/netinfo NETINFO_SETTINGS=%E/netinfo/settings.ini
WantedBy=multi-user.target
EOT
[ "$(grep -v '^#' "$prefix/lib/sysusers.d/netinfo.conf")" = 'u netinfo - "NetInfo traffic accounting" /var/lib/netinfo' ] ||
  fail "the sysusers file reads: $(cat "$prefix/lib/sysusers.d/netinfo.conf")"

# The README's uninstall.
xargs -d '\n' rm -f < "$manifest"
left=$(find "$tmp" ! -type d)
[ -z "$left" ] || fail "left behind after the uninstall: $left"
echo "install and uninstall: ok"
