#!/usr/bin/env bash
# The Windows module is a PE32 DLL for i386 that exports CreatePlugin and ReleasePlugin,
# undecorated, and nothing else; it takes the host's functions from the three host DLLs, the rest
# from the system's own DLLs only (the compiler's runtime is built in), and imports none of the
# dial-up library's optional 64-bit calls, which it looks up at run time.
# Usage: module_exports_test.sh NetInfoSrvPlugin.dll
set -euo pipefail
module=${1:?usage: $0 NetInfoSrvPlugin.dll}
dump=$(i686-w64-mingw32-objdump -p "$module")
fail() { echo "FAIL: $*"; exit 1; }
[[ $(i686-w64-mingw32-objdump -f "$module") == *'file format pei-i386'* ]] || fail "not a PE32 i386 file"
grep -qE '^[[:space:]]+DLL$' <<<"$dump" || fail "not a DLL"
# The export table's names: the lines after "[Ordinal/Name Pointer] Table".
exports=$(awk '/\[Ordinal\/Name Pointer\] Table/{on=1; next} on && /^[ \t]*\[/{print $NF; next} on{on=0}' <<<"$dump" | sort | tr '\n' ' ')
[ "$exports" = "CreatePlugin ReleasePlugin " ] || fail "exports: $exports"
imports=$(awk '/DLL Name:/{print $3}' <<<"$dump" | sort | tr '\n' ' ')
[ "$imports" = "KERNEL32.dll hostcommon.dll hostdialup.dll hosttrace.dll msvcrt.dll " ] || fail "imports: $imports"
for sym in TraceSrv_Trace QELM_clock QELM_Sleep OS_DIALUP_GetIfTable; do
  grep -qE "^[[:space:]]+[0-9a-f]+[[:space:]]+[0-9]+[[:space:]]+$sym\$" <<<"$dump" || fail "$sym not taken from a host DLL"
done
for sym in OS_DIALUP_GetIfTable2 OS_DIALUP_ReleaseIfTable2; do
  grep -qE "[[:space:]]$sym\$" <<<"$dump" && fail "$sym is imported: a host library without it could not load the module"
done
echo "module exports: ok"
