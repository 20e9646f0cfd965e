#!/usr/bin/env bash
# Sets up the machine, builds the test build (address, leak and undefined-
# behaviour sanitizers on) and runs every test.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
bash "$here/scripts/setup.sh"

build="$here/build-test"
jobs=$(nproc)
cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DVYX_SANITIZE=ON -DVYX_TESTS=ON
cmake --build "$build" -j "$jobs"

# Leaks are reported (LeakSanitizer is on); a leak fails the test that made it.
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
cd "$build"
status=0
ctest --output-on-failure -j "$jobs" --timeout 600 "$@" || status=$?
if [ "$status" -ne 0 ] && [ -f Testing/Temporary/LastTest.log ]; then
  # A failing test's own lines can be buried in a long log: repeat the
  # assertions that failed, last, where a short view of the output shows them.
  echo
  echo "What failed:"
  grep -a -E -A6 '(: Failure$|^\[  FAILED  \] |ERROR: (Address|Leak|Undefined)Sanitizer|runtime error:)' \
    Testing/Temporary/LastTest.log | grep -a -v '^\[[0-9-]* [0-9:.]*\] \[' | head -n 120 || true
fi
exit "$status"
