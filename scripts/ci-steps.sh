# shellcheck shell=bash
# Sourced by .ci/run (and by the test of these functions): the running of one
# CI step in a temporary folder of its own, and the closing lines of a failed
# one. Sourcing runs nothing.

made=()     # every step's temporary folder, removed however CI ends
step_pid=   # the running step's process group, ended first by a signal
# A step's name to the line that named what it left in its temporary folder.
declare -gA left_behind=()

remove_made() {
  local dir
  for dir in "${made[@]}"; do rm -rf "$dir"; done
}

# on_signal SIGNAL STATUS: ends the running step's whole process group, so
# nothing writes in its folder any more, and exits with STATUS.
on_signal() {
  trap - "$1"
  if [ -n "$step_pid" ]; then
    kill -s "$1" -- "-$step_pid" 2> /dev/null || true
    wait "$step_pid" 2> /dev/null || true
  fi
  exit "$2"
}

# run_step NAME BASE COMMAND...: runs step NAME, COMMAND, with TMPDIR a fresh folder under
# BASE (open to every user, as /tmp is: tests start programs as another user),
# and VYX_MEMORY_TMPDIR a fresh one in memory where the machine has some, for
# the tests whose files see thousands of replaces (tests/support/temp_folder.h);
# its status is COMMAND's, or 1 when COMMAND passed but left something in either.
# What it left is named whether it passed or failed: a failed step's leftovers
# may be what made it fail. COMMAND runs in a process group of its own, waited
# for here.
run_step() {
  local name=$1 base=$2 tmp memory memory_base=/tmp status=0
  shift 2
  if [ -d /dev/shm ] && [ -w /dev/shm ]; then memory_base=/dev/shm; fi
  tmp=$(mktemp -d "$base/vyx-ci.XXXXXX")
  made+=("$tmp")
  memory=$(mktemp -d "$memory_base/vyx-ci-memory.XXXXXX")
  made+=("$memory")
  chmod 1777 "$tmp" "$memory"
  TMPDIR=$tmp VYX_MEMORY_TMPDIR=$memory setsid --wait "$@" &
  step_pid=$!
  wait "$step_pid" || status=$?
  step_pid=
  local left
  left=$(find "$tmp" "$memory" -mindepth 1 -maxdepth 1 -printf '%f\n' | sort | paste -sd' ' -)
  if [ -n "$left" ]; then
    if [ "$status" -eq 0 ]; then
      left_behind[$name]="CI: $name passed but left behind in its temporary folder (TMPDIR or VYX_MEMORY_TMPDIR), which fails it: $left"
      status=1
    else
      left_behind[$name]="CI: $name failed (status $status) and left behind in its temporary folder (TMPDIR or VYX_MEMORY_TMPDIR): $left"
    fi
    echo "${left_behind[$name]}"
  fi
  rm -rf "$tmp" "$memory"
  return "$status"
}

# say_failed NAME STATUS WHY: the closing lines of a failed step. One that
# failed only by what it left says so alone; one that failed by itself says so,
# then names what it left, if anything.
say_failed() {
  local name=$1 status=$2 why=$3 line=${left_behind[$1]:-}
  if [[ "$line" == "CI: $name passed "* ]]; then
    echo "$line"
    return
  fi
  echo "CI: $name failed (status $status$why)"
  [ -z "$line" ] || echo "$line"
}
