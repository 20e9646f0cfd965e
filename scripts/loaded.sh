#!/usr/bin/env bash
# Runs a command on a loaded machine, by hand (CI does not run it): four busy
# loops per core beside it, as a shared build machine has, to show that the
# tests judge their events and not a margin of real time. The loops end when
# the command ends, or when this script is stopped by a signal; they never
# outlive it. The load average is reported at the start and at the end.
# Usage: loaded.sh [COMMAND...]   (default: bash scripts/test.sh)
#   LOADED_LOOPS  busy loops per core (default 4)
# Example: scripts/loaded.sh bash scripts/test-threads.sh -R startup_beside -j 2
# Exit status: the command's.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
per_core=${LOADED_LOOPS:-4}
case "$per_core" in ''|*[!0-9]*) echo "loaded: LOADED_LOOPS must be a whole number, not '$per_core'" >&2; exit 2 ;; esac
[ $# -gt 0 ] || set -- bash "$here/scripts/test.sh"

load() { cut -d' ' -f1-3 /proc/loadavg; }

# The loops run in a process group of their own, ended as a whole: a loop is
# a shell spinning on a builtin, so it has no child that could be left over.
loops_pid=
stop_loops() {
  if [ -n "$loops_pid" ]; then
    kill -TERM -- "-$loops_pid" 2> /dev/null || true
    wait "$loops_pid" 2> /dev/null || true
    loops_pid=
  fi
}
# The command runs in the background and is waited for, so that a signal to
# this script is handled at once, not when the command ends; the command is
# stopped by the same signal.
command_pid=
stop_all() {
  if [ -n "$command_pid" ]; then kill -s "$1" "$command_pid" 2> /dev/null || true; fi
  stop_loops
  exit "$2"
}
trap stop_loops EXIT
trap 'stop_all INT 130' INT
trap 'stop_all TERM 143' TERM
trap 'stop_all HUP 129' HUP

count=$(( $(nproc) * per_core ))
# setsid: the loops' own group, so that one kill ends them all. Each loop also
# ends when this script is gone (its parent's pid changes), should the
# script be killed outright.
setsid bash -c '
  me=$1 n=$2
  for _ in $(seq "$n"); do
    ( while [ -d "/proc/$me" ]; do for _ in 1 2 3 4 5 6 7 8 9 10; do :; done; done ) &
  done
  wait' loaded-loops "$$" "$count" &
loops_pid=$!

echo "loaded: $count busy loops ($per_core per core); load at the start: $(load)"
status=0
"$@" &
command_pid=$!
wait "$command_pid" || status=$?
command_pid=
echo "loaded: load at the end: $(load); the command's status: $status"
exit "$status"
