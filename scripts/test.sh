#!/usr/bin/env bash
# Installs what is missing, builds, and runs the whole suite: once plainly, once under
# AddressSanitizer + UndefinedBehaviorSanitizer, and the threaded tests under ThreadSanitizer.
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

echo "== AddressSanitizer + UndefinedBehaviorSanitizer"
cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=Debug -DNETINFO_SANITIZE=ON >/dev/null
cmake --build build-asan -j "$jobs"
# The crash test (label crash) kills and restarts the daemon 200 times in the plain run, about
# five minutes; here 40 restarts check the start after a kill for memory errors in a minute.
ASAN_OPTIONS=detect_leaks=1:abort_on_error=0 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 NETINFO_CRASH_KILLS=40 run_suite build-asan

echo "== ThreadSanitizer (threaded tests)"
cmake -S . -B build-tsan -DCMAKE_BUILD_TYPE=Debug -DNETINFO_TSAN=ON >/dev/null
cmake --build build-tsan -j "$jobs" --target threaded_tests
# TSan needs a memory layout that high address-space randomisation breaks; run without it.
TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 setarch "$(uname -m)" -R \
  bash -c "cd build-tsan && ctest --output-on-failure -j $jobs -L threaded"

echo "== Fuzzing (libFuzzer)"
cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14 \
  -DNETINFO_FUZZ=ON -DBUILD_TESTING=OFF -DNETINFO_BENCH=OFF >/dev/null
cmake --build build-fuzz -j "$jobs" --target DataFileGuardFuzz
# New inputs go to a scratch copy; the committed corpus stays as it is. A fixed seed and count
# make the run repeatable (about 30 s); NETINFO_FUZZ_SECONDS=N explores afresh for N seconds.
corpus=$(mktemp -d)
trap 'rm -rf "$corpus"' EXIT
cp tests/fuzz/corpus/data-file/* "$corpus"/
if [ -n "${NETINFO_FUZZ_SECONDS:-}" ]; then
  fuzz_budget=(-max_total_time="$NETINFO_FUZZ_SECONDS")
else
  fuzz_budget=(-seed=1 -runs=800000)
fi
build-fuzz/bin/DataFileGuardFuzz "${fuzz_budget[@]}" -max_len=8192 "$corpus" 2> build-fuzz/DataFileGuardFuzz.log \
  || { tail -n 40 build-fuzz/DataFileGuardFuzz.log; exit 1; }
tail -n 1 build-fuzz/DataFileGuardFuzz.log
