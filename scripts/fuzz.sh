#!/usr/bin/env bash
# Builds the libFuzzer targets (clang, build/fuzz) and runs them.
#
#   scripts/fuzz.sh [seconds] [--merge] [target...]   fuzz each target for that long
#                                                      (default 60 s), at most
#                                                      VRX_FUZZ_PARALLEL (3) at a time
#   scripts/fuzz.sh --regress                          run each target over its checked-in
#                                                      corpus once (./test.sh does the same
#                                                      in its sanitizer build: ctest -L fuzz)
#
# New inputs go to build/fuzz/work/<target>/, crashes to build/fuzz/artifacts/<target>/;
# the checked-in corpus fuzz/corpus/<target>/ is only read. With --merge, the new
# inputs that add coverage are merged into the checked-in corpus afterwards (libFuzzer
# -merge=1 keeps the smallest input per feature); review them before committing.
# Prints per target: executions, executions per second, corpus size, crashes.
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=60
merge=0
regress=0
targets=()
for arg in "$@"; do
  case "$arg" in
    --merge) merge=1 ;;
    --regress) regress=1 ;;
    ''|*[!0-9]*) targets+=("$arg") ;;
    *) seconds=$arg ;;
  esac
done
parallel=${VRX_FUZZ_PARALLEL:-3}
jobs=${VRX_FUZZ_BUILD_JOBS:-3}
build=build/fuzz

if ! command -v clang++ >/dev/null 2>&1; then
  echo "fuzz: clang++ not found (install clang and libclang-rt-14-dev)" >&2
  exit 1
fi
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DVRX_FUZZ=ON -DVRX_WERROR=ON >/dev/null
cmake --build "$build" -j "$jobs" --target vrx_fuzz_targets
if [ ${#targets[@]} -eq 0 ]; then
  for dir in fuzz/corpus/*/; do targets+=("$(basename "$dir")"); done
fi

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}

if [ "$regress" = 1 ]; then
  failed=0
  for t in "${targets[@]}"; do
    if ! "$build/fuzz/fuzz_$t" -runs=0 "fuzz/corpus/$t" >"$build/regress-$t.log" 2>&1; then
      echo "fuzz regression: $t FAILED (see $build/regress-$t.log)" >&2
      failed=1
    else
      echo "fuzz regression: $t ok ($(ls "fuzz/corpus/$t" | wc -l) inputs)"
    fi
  done
  exit "$failed"
fi

run_one() {
  local t=$1 work="$build/work/$1" artifacts="$build/artifacts/$1/"
  mkdir -p "$work" "$artifacts"
  "$build/fuzz/fuzz_$t" "$work" "fuzz/corpus/$t" -max_total_time="$seconds" -timeout=5 -rss_limit_mb=2048 \
    -max_len=4096 -print_final_stats=1 -artifact_prefix="$artifacts" >"$build/fuzz-$t.log" 2>&1 || true
}

for t in "${targets[@]}"; do
  while [ "$(jobs -rp | wc -l)" -ge "$parallel" ]; do wait -n || true; done
  echo "fuzz: $t for ${seconds} s"
  run_one "$t" &
done
wait

if [ "$merge" = 1 ]; then
  for t in "${targets[@]}"; do
    "$build/fuzz/fuzz_$t" -merge=1 -max_len=4096 "fuzz/corpus/$t" "$build/work/$t" >"$build/merge-$t.log" 2>&1 || true
  done
fi

printf '%-18s %12s %10s %8s %8s\n' target executions exec/s corpus crashes
status=0
for t in "${targets[@]}"; do
  log="$build/fuzz-$t.log"
  execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
  rate=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log" | tail -1)
  corpus=$(sed -n 's/.*corp: \([0-9]*\)\/.*/\1/p' "$log" | tail -1)
  crashes=$(find "$build/artifacts/$t" -type f | wc -l)
  [ "$crashes" -gt 0 ] && status=1
  printf '%-18s %12s %10s %8s %8s\n' "$t" "${execs:-?}" "${rate:-?}" "${corpus:-?}" "$crashes"
done
exit "$status"
