#!/usr/bin/env bash
# Installs what is missing, builds, and runs netinfod in the foreground on this machine's
# network interfaces, with its trace on standard error. Ctrl-C saves and stops it.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/install-deps.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j "$(nproc)" --target netinfod NetInfoSrvPlugin
exec ./build/bin/netinfod --verbose "$@"
