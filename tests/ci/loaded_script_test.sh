#!/usr/bin/env bash
# scripts/loaded.sh as a developer runs it: the command runs beside the busy
# loops, its status is the script's, and no loop outlives the script, whether
# the command ends or the script is stopped by a signal.
# Usage: loaded_script_test.sh SOURCE_DIR
set -euo pipefail
source_dir=${1:?usage: loaded_script_test.sh SOURCE_DIR}
script=$source_dir/scripts/loaded.sh
work=$(mktemp -d "${TMPDIR:-/tmp}/vyx-loaded.XXXXXX")
trap 'rm -rf "$work"' EXIT
failed=0
fail() { echo "FAILED: $*"; failed=1; }

# The loops of the script whose process id is $1: shells titled
# "loaded-loops <pid> <count>".
loops_of() { pgrep -f "loaded-loops $1 " > /dev/null; }
# Waits up to 10 s for the loops of script $1 to be there ("up") or gone.
wait_loops() {
  local tries=0
  while { [ "$2" = up ] && ! loops_of "$1"; } || { [ "$2" = gone ] && loops_of "$1"; }; do
    tries=$((tries + 1))
    [ "$tries" -le 100 ] || return 1
    sleep 0.1
  done
}

# The command runs beside the loops (they are there while it runs) and its
# status comes back; the loops end with the script.
LOADED_LOOPS=1 bash "$script" bash -c 'pgrep -f "loaded-loops $PPID " > /dev/null || exit 9; exit 3' \
  > "$work/out" 2>&1 &
pid=$!
status=0
wait "$pid" || status=$?
out=$(cat "$work/out")
[ "$status" -eq 3 ] || fail "the command's status 3 came back as $status: $out"
grep -q '^loaded: .* busy loops (1 per core); load at the start: ' "$work/out" || fail "no start line: $out"
grep -q "^loaded: load at the end: .*; the command's status: 3$" "$work/out" || fail "no end line: $out"
wait_loops "$pid" gone || fail "busy loops outlived the script after its command ended"

# Stopped by a signal while its command runs: the script ends at once, and
# the loops and the command go with it.
command_title=vyx-loaded-command-$$
LOADED_LOOPS=1 bash "$script" bash -c 'exec -a "$0" sleep 300' "$command_title" > /dev/null 2>&1 &
pid=$!
wait_loops "$pid" up || fail "the loops never started"
kill -TERM "$pid"
status=0
wait "$pid" || status=$?
[ "$status" -eq 143 ] || fail "stopped by TERM, the script ended with $status"
wait_loops "$pid" gone || fail "busy loops outlived the script stopped by a signal"
if pgrep -f "$command_title" > /dev/null; then fail "the command outlived the script"; fi

# A bad count is refused before anything starts.
status=0
LOADED_LOOPS=x bash "$script" true > /dev/null 2>&1 || status=$?
[ "$status" -eq 2 ] || fail "LOADED_LOOPS=x gave $status, not 2"

[ "$failed" -eq 0 ] || exit 1
echo "loaded.sh: 3 passed, 0 failed"
