#!/usr/bin/env bash
# Runs the fuzz targets (tests/fuzz/) under libFuzzer with AddressSanitizer and
# UndefinedBehaviorSanitizer, by hand:
#
#     bash scripts/fuzz.sh [target|all] [seconds]     (default: all, 60 s each)
#
# CI fuzzes nothing; it runs
#
#     bash scripts/fuzz.sh --replay
#
# which builds every fuzz target as below (with clang: a change that only
# clang refuses fails here) and runs each once over its seeds and recorded
# crash inputs, without fuzzing. Its last line is its outcome.
#
# FUZZ_JOBS targets run side by side (default 2). Each run starts from the
# target's seeds (tests/fuzz/corpus/<target>/) and grows a working corpus in
# build-fuzz/corpus/<target>/. A crash input lands in build-fuzz/crashes/<target>/;
# once the fault is mended, copy it to tests/fuzz/crashes/<target>/ and ctest
# replays it from then on. Prints per target its executions and any crash.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
replay=0
if [ "${1:-}" = --replay ]; then
  replay=1
  shift
  [ $# -eq 0 ] || { echo "fuzz: --replay takes no other argument" >&2; exit 2; }
fi
target=${1:-all}
seconds=${2:-60}
jobs=${FUZZ_JOBS:-2}
build="$here/build-fuzz"

if ! command -v clang++ >/dev/null; then
  echo "fuzz: clang++ is needed (bash scripts/setup.sh installs it)" >&2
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

mkdir -p "$build"
if ! CC=clang CXX=clang++ cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DVYX_SANITIZE=ON -DVYX_FUZZ=ON -DVYX_TESTS=ON >"$build/configure.log" 2>&1; then
  cat "$build/configure.log" >&2
  echo "fuzz: configuring the clang build ($build) FAILED (cmake's output is above)" >&2
  exit 1
fi
if ! cmake --build "$build" -j "${FUZZ_BUILD_JOBS:-4}" -t "${targets[@]/#/fuzz_}"; then
  echo "fuzz: the clang build of the fuzz targets FAILED (the compiler's errors are above)" >&2
  exit 1
fi

# Scratch roots of the targets go to memory where there is some, unless the
# caller named the place (CI gives each suite a folder of its own and checks
# that a passing one leaves it empty).
if [ -z "${TMPDIR:-}" ] && [ -d /dev/shm ] && [ -w /dev/shm ]; then export TMPDIR=/dev/shm; fi
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=0:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}

# Each target once over every file of its seeds and recorded crashes: given
# files, not folders, libFuzzer runs each input once and writes nothing. The
# targets replay side by side.
replay_one() {
  local name=$1 log="$build/replay-$1.log" inputs
  mapfile -t inputs < <(find "$here/tests/fuzz/corpus/$name" "$here/tests/fuzz/crashes/$name" -type f 2>/dev/null | sort)
  if ((${#inputs[@]} == 0)); then
    echo "fuzz: $name: no seed to replay (tests/fuzz/corpus/$name/ is empty or missing)"
    return 1
  fi
  mkdir -p "$build/crashes/$name"
  if ! "$build/bin/fuzz_$name" -timeout=10 -close_fd_mask=3 -artifact_prefix="$build/crashes/$name/" \
    "${inputs[@]}" >"$log" 2>&1; then
    echo "fuzz: $name: replaying its ${#inputs[@]} seeds and crash inputs FAILED; the end of its log ($log):"
    tail -n 40 "$log"
    return 1
  fi
  echo "${#inputs[@]}" >"$log.inputs"
}

if [ "$replay" = 1 ]; then
  for name in "${targets[@]}"; do
    rm -f "$build/replay-$name.log.inputs"
    replay_one "$name" &
    while [ "$(jobs -rp | wc -l)" -ge "$(nproc)" ]; do wait -n || true; done
  done
  wait
  failed=() inputs_total=0
  for name in "${targets[@]}"; do
    if [ -e "$build/replay-$name.log.inputs" ]; then
      inputs_total=$((inputs_total + $(cat "$build/replay-$name.log.inputs")))
    else
      failed+=("$name")
    fi
  done
  if ((${#failed[@]})); then
    echo "fuzz: replay FAILED for: ${failed[*]}"
    exit 1
  fi
  echo "fuzz: built the ${#targets[@]} fuzz targets with clang; each ran its seeds and recorded crashes once ($inputs_total inputs), no crash"
  exit 0
fi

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
