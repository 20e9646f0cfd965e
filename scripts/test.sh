#!/usr/bin/env bash
# Sets up the machine, builds the test build (address, leak and undefined-
# behaviour sanitizers on) and runs every test.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
bash "$here/scripts/setup.sh"

build="$here/build-test"
jobs=$(nproc)
source "$here/scripts/configure.sh"
configure_build "$here" "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DVYX_SANITIZE=ON -DVYX_TESTS=ON
cmake --build "$build" -j "$jobs"

# Leaks are reported (LeakSanitizer is on by default); a leak fails the test
# that made it. The registry and service tools leave their own scan out
# (tools/sanitizer_options.h); naming detect_leaks here would put it back.
export ASAN_OPTIONS=${ASAN_OPTIONS:-abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
cd "$build"
# A failing test's own lines can be buried in a long log: the assertions that
# failed and the sanitizers' reports are repeated last.
source "$here/scripts/ctest-report.sh"
report_pattern='(: Failure$|^\[  FAILED  \] |ERROR: (Address|Leak|Undefined)Sanitizer|runtime error:)'
report_context=6 report_limit=200
status=0
run_ctest_and_report --output-on-failure -j "$jobs" --timeout 600 "$@" || status=$?
exit "$status"
