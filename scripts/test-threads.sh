#!/usr/bin/env bash
# Builds the race-hunting build (ThreadSanitizer in place of the address
# sanitizer, in build-tsan) and runs the tests that run threads: the ctest
# label "threads". Extra arguments go to ctest (e.g. -R startup). Only what
# those entries run is built: the target threads_tests (tests/CMakeLists.txt),
# the programs named where each entry gets its label, with what they link and
# start.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
bash "$here/scripts/setup.sh"

build="$here/build-tsan"
jobs=${VYX_JOBS:-$(nproc)}
source "$here/scripts/configure.sh"
configure_build "$here" "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DVYX_TSAN=ON -DVYX_TESTS=ON
cmake --build "$build" -j "$jobs" --target threads_tests

# A report fails the process that made it (exit code 66), the agent's too: the
# tests that start the agent look for "ThreadSanitizer" on its standard error.
# Reports in system libraries are suppressed, each with its reason, in
# tests/tsan.supp.
export TSAN_OPTIONS=${TSAN_OPTIONS:-halt_on_error=1:second_deadlock_stack=1:suppressions=$here/tests/tsan.supp}
cd "$build"
source "$here/scripts/ctest-report.sh"
report_pattern='(: Failure$|^\[  FAILED  \] |WARNING: ThreadSanitizer|ERROR: ThreadSanitizer)'
report_context=12 report_limit=200
status=0
run_ctest_and_report --output-on-failure -j "$jobs" --timeout 900 -L threads "$@" || status=$?
exit "$status"
