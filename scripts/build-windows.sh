#!/usr/bin/env bash
# Builds the 32-bit Windows DLLs (NetInfoSrvPlugin.dll, hostcommon.dll, hosttrace.dll,
# hostdialup.dll), netinfo-host.exe and the module's tests into build-windows/, installing what it
# needs first (as root; otherwise it says what to run). Arguments go to CMake's configure step.
# The tests run under Wine: see scripts/test.sh, or `cd build-windows && ctest`.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${NETINFO_WINDOWS_BUILD:-build-windows}
./scripts/install-windows-deps.sh "$PWD/$build/third_party"
cmake -S . -B "$build" -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-i686.cmake -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" >/dev/null
cmake --build "$build" -j "$(nproc)"
