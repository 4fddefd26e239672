#!/usr/bin/env bash
# Installs what the Windows build and its tests need: the mingw-w64 cross compiler (i686, posix
# threads), Wine with its 32-bit side, and the Debian sources of the two libraries Debian ships no
# Windows build of (TinyXML with Debian's patches, inih), unpacked into $1 (default
# build-windows/third_party). As root it runs apt-get; as another user it says what to run.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
third_party=${1:-$here/../build-windows/third_party}
packages=(g++-mingw-w64-i686-posix wine wine32:i386 dpkg-dev googletest libspdlog-dev libfmt-dev libtinyxml-dev libinih-dev)

installed() { dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q 'install ok installed'; }
missing=()
for package in "${packages[@]}"; do installed "$package" || missing+=("$package"); done
have_sources() { apt-cache showsrc tinyxml 2>/dev/null | grep -q '^Package: tinyxml'; }

if [ ${#missing[@]} -gt 0 ] || ! have_sources; then
  if [ "$(id -u)" -ne 0 ]; then
    echo "Missing packages or source entries. As root, run $0" >&2
    exit 1
  fi
  export DEBIAN_FRONTEND=noninteractive
  # wine32 is an i386 package.
  dpkg --print-foreign-architectures | grep -qx i386 || dpkg --add-architecture i386
  # Source entries for the archives the machine already uses, so `apt-get source` takes the very
  # versions (and security patches) of the binary packages.
  if ! have_sources; then
    list=/etc/apt/sources.list.d/netinfo-deb-src
    if compgen -G '/etc/apt/sources.list.d/*.sources' >/dev/null; then
      for f in /etc/apt/sources.list.d/*.sources; do
        [ "$f" = "$list.sources" ] && continue
        sed -e 's/^Types:.*/Types: deb-src/' "$f"
        echo
      done > "$list.sources"
    fi
    if [ -f /etc/apt/sources.list ]; then
      sed -n 's/^deb \(.*\)/deb-src \1/p' /etc/apt/sources.list > "$list.list"
    fi
  fi
  apt-get update -qq
  if [ ${#missing[@]} -gt 0 ]; then apt-get install -y -qq --no-install-recommends "${missing[@]}"; fi
fi

fetch_source() {  # Debian source package, a file its unpacked tree must hold
  local package=$1 marker=$2
  if ! compgen -G "$third_party/$package-*/$marker" >/dev/null; then
    mkdir -p "$third_party"
    (cd "$third_party" && apt-get source -qq "$package" >/dev/null)
  fi
}
fetch_source tinyxml tinyxmlparser.cpp
fetch_source libinih ini.c
