#!/usr/bin/env bash
# Installs what is missing, builds, and starts `netinfo monitor`: a netinfod of its own runs the
# module against the machine's network interfaces, with a live view of each connected kind's
# speeds and the period totals. Ctrl-C saves and quits.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/install-deps.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j "$(nproc)" --target netinfo netinfod NetInfoSrvPlugin
exec ./build/bin/netinfo monitor "$@"
