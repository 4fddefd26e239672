#!/usr/bin/env bash
# Long fuzzing runs: every target of tests/fuzz/targets.txt for the same time, side by side, each
# from a copy of its committed corpus (which stays as it is). A crash or a broken oracle does not
# end a run: libFuzzer's fork mode keeps going and keeps each failing input.
# Usage: bench/fuzz.sh [SECONDS_PER_TARGET (default 6 hours)] [RESULTS_DIR]
# JOBS=N runs at most N targets at once (default: the number of cores, at most 6).
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-21600}
results=${2:-bench/fuzz-results/$(date +%Y%m%d-%H%M%S)}
cores=$(nproc)
jobs=${JOBS:-$((cores < 6 ? cores : 6))}

cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14 \
  -DNETINFO_FUZZ=ON -DBUILD_TESTING=OFF -DNETINFO_BENCH=OFF >/dev/null
cmake --build build-fuzz -j "$jobs" --target fuzz_targets >/dev/null
bin=$PWD/build-fuzz/bin
mkdir -p "$results"
results=$(cd "$results" && pwd)

run() {  # target corpus max_len
  local dir=$results/$1
  mkdir -p "$dir/corpus" "$dir/crashes"
  cp tests/fuzz/corpus/"$2"/* "$dir/corpus/"
  (cd "$dir" && "$bin/$1" -fork=1 -ignore_crashes=1 -ignore_timeouts=1 -ignore_ooms=1 -max_total_time="$seconds" \
    -max_len="$3" -artifact_prefix=crashes/ corpus > fuzz.log 2>&1) || true
}

targets=()
while read -r target corpus max_len _; do
  case $target in ''|'#'*) continue ;; esac
  while [ "$(jobs -rp | wc -l)" -ge "$jobs" ]; do sleep 1; done
  run "$target" "$corpus" "$max_len" &
  targets+=("$target")
done < tests/fuzz/targets.txt
wait

# libFuzzer's last status line: "#EXECS: cov: .. ft: .. corp: .. exec/s N oom/timeout/crash: a/b/c time: Ts ..."
printf '%-20s %12s %8s %8s %8s %s\n' target executions exec/s corpus failing "time"
for target in "${targets[@]}"; do
  dir=$results/$target
  line=$(grep -E '^#[0-9]+: cov:' "$dir/fuzz.log" | tail -n 1 || true)
  execs=$(sed -E 's/^#([0-9]+):.*/\1/' <<< "$line")
  took=$(sed -E 's/.* time: ([0-9]+)s.*/\1/' <<< "$line")
  # Over the whole run: the line's own rate is the last job's.
  rate=$([ -n "$execs" ] && [ "${took:-0}" -gt 0 ] && echo $((execs / took)) || echo "?")
  corpus=$(find "$dir/corpus" -type f | wc -l)
  failing=$(find "$dir/crashes" -type f | wc -l)
  printf '%-20s %12s %8s %8s %8s %s\n' "$target" "${execs:-?}" "$rate" "$corpus" "$failing" "${took:-?}s"
done | tee "$results/summary.txt"
echo "failing inputs, corpora and logs: $results/<target>/"
