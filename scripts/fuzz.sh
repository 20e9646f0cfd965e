#!/usr/bin/env bash
# Runs the fuzz targets (tests/fuzz/) under libFuzzer with AddressSanitizer and
# UndefinedBehaviorSanitizer, by hand, never in CI:
#
#     bash scripts/fuzz.sh [target|all] [seconds]     (default: all, 60 s each)
#
# FUZZ_JOBS targets run side by side (default 2). Each run starts from the
# target's seeds (tests/fuzz/corpus/<target>/) and grows a working corpus in
# build-fuzz/corpus/<target>/. A crash input lands in build-fuzz/crashes/<target>/;
# once the fault is mended, copy it to tests/fuzz/crashes/<target>/ and ctest
# replays it from then on. Prints per target its executions and any crash.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
target=${1:-all}
seconds=${2:-60}
jobs=${FUZZ_JOBS:-2}
build="$here/build-fuzz"

if ! command -v clang++ >/dev/null; then
  echo "fuzz: clang++ is needed (apt-get install clang)" >&2
  exit 2
fi

all=()
for body in "$here"/tests/fuzz/fuzz_*.cpp; do
  name=$(basename "$body" .cpp)
  all+=("${name#fuzz_}")
done
if [ "$target" = all ]; then
  targets=("${all[@]}")
elif [ -f "$here/tests/fuzz/fuzz_$target.cpp" ]; then
  targets=("$target")
else
  echo "fuzz: no target '$target'; targets: ${all[*]}" >&2
  exit 2
fi

CC=clang CXX=clang++ cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DVYX_SANITIZE=ON -DVYX_FUZZ=ON -DVYX_TESTS=ON >/dev/null
cmake --build "$build" -j "${FUZZ_BUILD_JOBS:-4}" -t "${targets[@]/#/fuzz_}"

# Scratch roots of the targets go to memory where there is some.
if [ -d /dev/shm ] && [ -w /dev/shm ]; then export TMPDIR=/dev/shm; fi
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=0:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}

run_one() {
  local name=$1 log="$build/fuzz-$1.log"
  mkdir -p "$build/corpus/$name" "$build/crashes/$name"
  local status=0
  # The targets' own output (the service's log lines) is closed; libFuzzer
  # and the sanitizers still report into the log.
  "$build/bin/fuzz_$name" -max_total_time="$seconds" -timeout=10 -close_fd_mask=3 -print_final_stats=1 \
    -artifact_prefix="$build/crashes/$name/" "$build/corpus/$name" "$here/tests/fuzz/corpus/$name" \
    >"$log" 2>&1 || status=$?
  local runs corpus crashes
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
  corpus=$(find "$build/corpus/$name" -type f | wc -l)
  crashes=$(find "$build/crashes/$name" -type f -newer "$log.start" | sort)
  if [ "$status" -eq 0 ] && [ -z "$crashes" ]; then
    printf '%-16s %10s executions in %s s, corpus %s, no crash\n' "$name" "${runs:-?}" "$seconds" "$corpus"
  else
    printf '%-16s %10s executions, CRASH (exit %s), see %s\n' "$name" "${runs:-?}" "$status" "$log"
    for file in $crashes; do
      printf '%-16s   input %s (replay: %s %s)\n' "" "$file" "$build/bin/fuzz_$name" "$file"
    done
    return 1
  fi
}

for name in "${targets[@]}"; do
  touch "$build/fuzz-$name.log.start"
  rm -f "$build/fuzz-$name.failed"
  { run_one "$name" || touch "$build/fuzz-$name.failed"; } &
  while [ "$(jobs -rp | wc -l)" -ge "$jobs" ]; do wait -n || true; done
done
wait
failed=0
for name in "${targets[@]}"; do
  [ ! -e "$build/fuzz-$name.failed" ] || failed=1
done
exit "$failed"
