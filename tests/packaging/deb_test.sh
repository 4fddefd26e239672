#!/usr/bin/env bash
# The Debian package as a user gets it: built by CPack from a tree configured for /usr, it
# declares its dependencies, installs (binaries, module, units, sysusers file, manual pages; the
# system user made; a daemon that runs from where it was installed) and removes every file it
# installed. Changes this machine's /usr for its run: root only, and never over an installed netinfo.
set -euo pipefail
source=$1
build=$2/deb-package
[ "$(id -u)" -eq 0 ] || { echo "SKIP: installing a package needs root"; exit 77; }
for tool in dpkg-deb dpkg-shlibdeps cpack; do
  command -v "$tool" >/dev/null || { echo "SKIP: no $tool (Debian packages dpkg-dev, cmake)"; exit 77; }
done
if dpkg-query -W -f='${Status}' netinfo 2>/dev/null | grep -q 'ok installed'; then
  echo "SKIP: a netinfo package is installed here; not replacing it"; exit 77
fi
fail() { echo "FAIL: $*"; exit 1; }

cmake -S "$source" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_INSTALL_PREFIX=/usr -DBUILD_TESTING=OFF \
  -DNETINFO_BENCH=OFF >/dev/null
cmake --build "$build" -j 4 >/dev/null
rm -f "$build"/*.deb
(cd "$build" && cpack -G DEB > cpack.log 2>&1) || fail "cpack: $(cat "$build/cpack.log")"
deb=$(echo "$build"/netinfo_*_*.deb)
[ -f "$deb" ] || fail "cpack made no package"

arch=$(dpkg --print-architecture)
multiarch=$(dpkg-architecture -qDEB_HOST_MULTIARCH)
files=$(LC_ALL=C sort <<EOT
/usr/bin/netinfo
/usr/bin/netinfod
/usr/lib/$multiarch/netinfo/NetInfoSrvPlugin.so
/usr/lib/$multiarch/netinfo/libhostcommon.so
/usr/lib/$multiarch/netinfo/libhostdialup.so
/usr/lib/$multiarch/netinfo/libhosttrace.so
/usr/lib/$multiarch/netinfo/netinfod-http.so
/usr/lib/systemd/system/netinfod-system.service
/usr/lib/systemd/user/netinfod.service
/usr/lib/sysusers.d/netinfo.conf
/usr/share/man/man1/netinfo.1
/usr/share/man/man1/netinfod.1
EOT
)
[ "$(dpkg-deb -c "$deb" | awk '$1 !~ /^d/ {print substr($6, 2)}' | LC_ALL=C sort)" = "$files" ] ||
  fail "the package holds: $(dpkg-deb -c "$deb")"
[ "$(dpkg-deb -f "$deb" Package Architecture | tr '\n' ' ')" = "Package: netinfo Architecture: $arch " ] ||
  fail "$(dpkg-deb -f "$deb" Package Architecture)"
# What the programs and the module link, each from the package that holds it.
depends=$(dpkg-deb -f "$deb" Depends | tr ',' '\n' | sed 's/^ *//; s/ .*//' | LC_ALL=C sort | tr '\n' ' ')
[ "$depends" = "libc6 libcairo2 libcpp-httplib0.11 libfontconfig1 libgcc-s1 libinih1 libnl-3-200 libnl-genl-3-200 libnl-route-3-200 libspdlog1.10-fmt9 libsqlite3-0 libstdc++6 libtinyxml2.6.2v5 " ] ||
  fail "the package depends on: $depends"

# On a machine that had the user already its creation cannot be seen; CI machines are fresh.
user_before=$(getent passwd netinfo || true)
installed=0 daemon='' data=''
cleanup() {
  if [ -n "$daemon" ]; then kill "$daemon" 2>/dev/null || true; fi
  if [ -n "$data" ]; then rm -rf "$data"; fi
  if [ "$installed" = 1 ]; then dpkg -P netinfo >/dev/null 2>&1 || true; fi
}
trap cleanup EXIT
dpkg -i "$deb" > "$build/dpkg.log" 2>&1 || fail "dpkg -i: $(cat "$build/dpkg.log")"
installed=1
while read -r file; do [ -f "$file" ] || fail "$file is not installed"; done <<<"$files"
[ "$(getent passwd netinfo | cut -d: -f6,7)" = "/var/lib/netinfo:/usr/sbin/nologin" ] ||
  fail "the netinfo user is $(getent passwd netinfo)"
getent group netinfo >/dev/null || fail "no netinfo group"
[ -z "$user_before" ] || echo "the netinfo user was there before the install"
grep -qx 'ExecStart=/usr/bin/netinfod' /usr/lib/systemd/user/netinfod.service || fail "the user unit runs another program"
grep -qx 'ExecStart=/usr/bin/netinfod --socket ${RUNTIME_DIRECTORY}/netinfod.sock --group-access' \
  /usr/lib/systemd/system/netinfod-system.service || fail "the system unit runs another program"

# The installed daemon loads the installed module and its HTTP endpoint's library, and answers
# the installed command line.
data=$(mktemp -d)
printf '[http]\nlisten = 127.0.0.1:19477\n' > "$data/settings.ini"
NETINFO_DATA_DIR=$data NETINFO_SETTINGS=$data/settings.ini NETINFO_TRACE=$data/trace.log \
  /usr/bin/netinfod --socket "$data/netinfod.sock" &
daemon=$!
for _ in $(seq 100); do [ -S "$data/netinfod.sock" ] && break; sleep 0.1; done
/usr/bin/netinfo --socket "$data/netinfod.sock" status | grep -q "^netinfod .* running (pid $daemon), data in $data/\$" ||
  fail "the installed programs do not work together: $(/usr/bin/netinfo --socket "$data/netinfod.sock" status 2>&1)"
grep -q "from /usr/bin/../lib/$multiarch/netinfo/NetInfoSrvPlugin.so" "$data/trace.log" ||
  fail "the daemon loaded another module: $(grep module "$data/trace.log")"
/usr/bin/netinfo --socket "$data/netinfod.sock" status | grep -qx "Dashboard and metrics on http://127.0.0.1:19477/" ||
  fail "the installed daemon serves no HTTP: $(/usr/bin/netinfo --socket "$data/netinfod.sock" status 2>&1)"
grep -q "/usr/lib/$multiarch/netinfo/netinfod-http.so" "/proc/$daemon/maps" || fail "the endpoint came from elsewhere"
kill "$daemon"
wait "$daemon" || fail "the installed daemon did not end cleanly"
daemon=''

dpkg -r netinfo > "$build/dpkg.log" 2>&1 || fail "dpkg -r: $(cat "$build/dpkg.log")"
installed=0
while read -r file; do [ ! -e "$file" ] || fail "$file is left after dpkg -r"; done <<<"$files"
[ ! -e "/usr/lib/$multiarch/netinfo" ] || fail "/usr/lib/$multiarch/netinfo is left after dpkg -r"
# Its maintainer scripts stay until a purge, which leaves dpkg knowing nothing of it.
dpkg -P netinfo > "$build/dpkg.log" 2>&1 || fail "dpkg -P: $(cat "$build/dpkg.log")"
! dpkg-query -W netinfo >/dev/null 2>&1 || fail "dpkg still knows netinfo: $(dpkg -l netinfo)"
echo "package $(basename "$deb") ($(stat -c %s "$deb") bytes): installed and removed"
