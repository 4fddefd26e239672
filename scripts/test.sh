#!/usr/bin/env bash
# Installs what is missing, builds, and runs the whole suite: once plainly, once built by clang
# (bar the crash test), once under AddressSanitizer + UndefinedBehaviorSanitizer, the threaded
# tests under ThreadSanitizer, the fuzz targets, and the 32-bit Windows build's suite under Wine.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/install-deps.sh

jobs=$(nproc)
run_suite() {  # build-dir, ctest arguments...
  local dir=$1; shift
  (cd "$dir" && ctest --output-on-failure -j "$jobs" "$@")
}

echo "== build and test"
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j "$jobs"
run_suite build

echo "== clang (warnings and the lock annotations' thread-safety analysis)"
cmake -S . -B build-clang -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14 >/dev/null
cmake --build build-clang -j "$jobs"
# The build is the point; the suite runs to catch what the other compiler changes, all but the
# slow crash test and the packaging tests (label package), which the plain run covers.
run_suite build-clang -LE 'crash|package'

echo "== AddressSanitizer + UndefinedBehaviorSanitizer"
cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=Debug -DNETINFO_SANITIZE=ON >/dev/null
cmake --build build-asan -j "$jobs"
# The crash test (label crash) kills and restarts the daemon 200 times in the plain run, about
# five minutes; here 40 restarts check the start after a kill for memory errors in a minute. The
# packaging tests install and package files that are no different here.
ASAN_OPTIONS=detect_leaks=1:abort_on_error=0 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 NETINFO_CRASH_KILLS=40 \
  run_suite build-asan -LE package

echo "== ThreadSanitizer (threaded tests)"
cmake -S . -B build-tsan -DCMAKE_BUILD_TYPE=Debug -DNETINFO_TSAN=ON >/dev/null
cmake --build build-tsan -j "$jobs" --target threaded_tests
# TSan needs a memory layout that high address-space randomisation breaks; run without it. The
# suppressions are for libraries built without it (tests/tsan.supp says which and why).
TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1:suppressions=$PWD/tests/tsan.supp setarch "$(uname -m)" -R \
  bash -c "cd build-tsan && ctest --output-on-failure -j $jobs -L threaded"

echo "== Fuzzing (libFuzzer)"
cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14 \
  -DNETINFO_FUZZ=ON -DBUILD_TESTING=OFF -DNETINFO_BENCH=OFF >/dev/null
cmake --build build-fuzz -j "$jobs" --target fuzz_targets
# Every target of tests/fuzz/targets.txt, side by side. New inputs go to scratch copies; the
# committed corpora stay as they are. A fixed seed and count make each run repeatable (all of
# them about two minutes on 15 cores, the settings target the longest); NETINFO_FUZZ_SECONDS=N
# explores each afresh for N seconds.
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
fuzz_bin=$PWD/build-fuzz/bin
fuzz_one() {  # target corpus max_len runs; leaves its exit status in $scratch/target.rc
  local target=$1 corpus=$2 max_len=$3 runs=$4 budget
  mkdir -p "$scratch/$target"
  cp tests/fuzz/corpus/"$corpus"/* "$scratch/$target"/
  if [ -n "${NETINFO_FUZZ_SECONDS:-}" ]; then
    budget=(-max_total_time="$NETINFO_FUZZ_SECONDS")
  else
    budget=(-seed=1 -runs="$runs")
  fi
  local rc=0
  (cd "$scratch" && "$fuzz_bin/$target" "${budget[@]}" -max_len="$max_len" -artifact_prefix="$target-" "$target") \
    2> "build-fuzz/$target.log" || rc=$?
  echo "$rc" > "$scratch/$target.rc"
}
targets=()
while read -r target corpus max_len runs; do
  case $target in ''|'#'*) continue ;; esac
  # No more runs at once than there are cores.
  while [ "$(jobs -rp | wc -l)" -ge "$jobs" ]; do sleep 0.2; done
  fuzz_one "$target" "$corpus" "$max_len" "$runs" &
  targets+=("$target")
done < tests/fuzz/targets.txt
wait
failed=0
for target in "${targets[@]}"; do
  if [ "$(cat "$scratch/$target.rc")" = 0 ]; then
    echo "$target: $(tail -n 1 "build-fuzz/$target.log")"
  else
    echo "$target FAILED (the input is kept in build-fuzz/):"
    tail -n 40 "build-fuzz/$target.log"
    cp "$scratch/$target"-* build-fuzz/ 2>/dev/null || true
    failed=1
  fi
done

echo "== Windows (the 32-bit DLLs and their tests under Wine)"
./scripts/build-windows.sh -DNETINFO_LINUX_BUILD="$PWD/build"
# One Wine server for the whole suite: started once (a few seconds), each test then costs
# milliseconds. The scripts among the tests start prefixes of their own.
export WINEPREFIX=$PWD/build-windows/wineprefix WINEDEBUG=-all
mkdir -p "$WINEPREFIX"
trap 'rm -rf "$scratch"; wineserver -k >/dev/null 2>&1 || true' EXIT
wineserver -p
wineboot -i >/dev/null 2>&1
run_suite build-windows || failed=1
exit "$failed"
