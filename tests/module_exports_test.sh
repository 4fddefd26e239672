#!/usr/bin/env bash
# The module exports CreatePlugin and ReleasePlugin and nothing else, and takes the host
# libraries' functions from the host libraries rather than carrying copies of its own.
set -euo pipefail
module=$1
exports=$(nm -D --defined-only "$module" | awk '{print $3}' | sort | tr '\n' ' ')
if [ "$exports" != "CreatePlugin ReleasePlugin " ]; then
  echo "unexpected exports: $exports"; exit 1
fi
needed=$(readelf -d "$module")
for lib in libhostcommon.so libhosttrace.so libhostdialup.so; do
  grep -q "\[$lib\]" <<<"$needed" || { echo "not linked to $lib"; exit 1; }
done
dynamic=$(readelf -d "$module")
if grep -q SYMBOLIC <<<"$dynamic"; then echo "linked -Bsymbolic"; exit 1; fi
undefined=$(nm -D --undefined-only "$module")
for sym in TraceSrv_Trace QELM_clock QELM_Sleep OS_DIALUP_GetIfTable CGlobalFunction; do
  grep -q "$sym" <<<"$undefined" || { echo "$sym not taken from the host"; exit 1; }
done
# The 64-bit rows are optional in a host's dial-up library: weak references, so the module still
# loads without them.
for sym in OS_DIALUP_GetIfTable2 OS_DIALUP_ReleaseIfTable2; do
  grep -qE "^ +w $sym\$" <<<"$undefined" || { echo "$sym is not a weak reference"; exit 1; }
done
echo "module exports: ok"
