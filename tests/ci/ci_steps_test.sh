#!/usr/bin/env bash
# What CI says of a failed step, through the real functions .ci/run uses
# (scripts/ci-steps.sh, scripts/ctest-report.sh): what a step left in its
# temporary folder is named whether it passed or failed, a failed step keeps
# its own status and one that passed fails with 1; the "What failed:" block
# comes from the run's own output, not from Testing/Temporary/LastTest.log,
# which another ctest call in the build folder rewrites.
# Usage: ci_steps_test.sh SOURCE_DIR CMAKE CTEST
set -euo pipefail
src=${1:?usage: ci_steps_test.sh SOURCE_DIR CMAKE CTEST}
cmake=${2:?usage: ci_steps_test.sh SOURCE_DIR CMAKE CTEST}
ctest=${3:?usage: ci_steps_test.sh SOURCE_DIR CMAKE CTEST}
source "$src/scripts/ci-steps.sh"
source "$src/scripts/ctest-report.sh"
work=$(mktemp -d)
trap 'remove_made; rm -rf "$work"' EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
# expect_same WHAT EXPECTED ACTUAL
expect_same() {
  [ "$2" = "$3" ] || fail "$1: expected
$2
got
$3"
}

# A step that leaves a file and a folder behind, or nothing: what it left is
# named as it ends and again in its closing lines, and its folder goes.
#   name | its command's status | leaves | the step's status | the line naming what it left
steps=(
  "failing step|3|yes|3|CI: failing step failed (status 3) and left behind in its temporary folder (TMPDIR or VYX_MEMORY_TMPDIR): a-file b-folder"
  "passing step|0|yes|1|CI: passing step passed but left behind in its temporary folder (TMPDIR or VYX_MEMORY_TMPDIR), which fails it: a-file b-folder"
  "clean failing step|4|no|4|"
)
why="; its report is above"
for row in "${steps[@]}"; do
  IFS='|' read -r name exit leaves expected named <<< "$row"
  command='exit '$exit
  # shellcheck disable=SC2016 # the step's own shell expands its TMPDIR
  [ "$leaves" = no ] || command='touch "$TMPDIR/a-file"; mkdir "$TMPDIR/b-folder"; '$command
  status=0
  run_step "$name" "$work" bash -c "$command" > "$work/step.out" || status=$?
  expect_same "$name: status" "$expected" "$status"
  expect_same "$name: its lines as it ends" "$named" "$(cat "$work/step.out")"
  closing="CI: $name failed (status $status$why)"
  case "$name" in
    "passing step") closing=$named ;;
    "failing step") closing+=$'\n'$named ;;
  esac
  expect_same "$name: its closing lines" "$closing" "$(say_failed "$name" "$status" "$why")"
  left=$(find "$work" -mindepth 1 -maxdepth 1 -name 'vyx-ci.*')
  [ -z "$left" ] || fail "$name: its temporary folder stayed: $left"
done

# A failed entry, then another ctest call in the same build folder, made by
# an entry that waits for the failed one: the report still shows the failure.
mkdir -p "$work/project" "$work/tmp"
cat > "$work/project/CMakeLists.txt" <<PROJECT
cmake_minimum_required(VERSION 3.16)
project(report NONE)
enable_testing()
add_test(NAME fails COMMAND sh -c "echo 'first line'; echo 'checks.cpp:3: Failure'; echo 'Expected: the marker of the failure'; exit 1")
add_test(NAME other_ctest COMMAND "$ctest" -R "^passes\$")
set_tests_properties(other_ctest PROPERTIES DEPENDS fails)
add_test(NAME passes COMMAND true)
PROJECT
"$cmake" -S "$work/project" -B "$work/build" > "$work/configure.log" 2>&1 || { cat "$work/configure.log"; exit 1; }
report_pattern=': Failure$' report_context=6 report_limit=200
status=0
(cd "$work/build" && TMPDIR=$work/tmp run_ctest_and_report --output-on-failure -E '^passes$') > "$work/report.out" 2>&1 ||
  status=$?
[ "$status" -ne 0 ] || fail "the run with a failed entry returned 0"
if grep -q 'the marker of the failure' "$work/build/Testing/Temporary/LastTest.log"; then
  fail "the other ctest call did not rewrite LastTest.log, so the report was not put to the test"
fi
expect_same "the \"What failed:\" block" "What failed:
--- fails
first line
checks.cpp:3: Failure
Expected: the marker of the failure" "$(sed -n '/^What failed:$/,$p' "$work/report.out")"
made_there=$(find "$work/tmp" -mindepth 1)
[ -z "$made_there" ] || fail "the report left its copy of the output: $made_there"

if [ "$failures" -ne 0 ]; then
  echo "The report's run:"
  sed 's/^/  | /' "$work/report.out"
  echo "ci steps: $failures fault(s)"
  exit 1
fi
echo "ci steps: leftovers named and statuses kept for ${#steps[@]} steps; the \"What failed:\" block survives another ctest call"
