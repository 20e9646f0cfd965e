#!/usr/bin/env bash
# The agent's cost at rest (run by hand: bash scripts/bench.sh idle).
#
# The demo stages the simulated desktop (scripts/demo-run.sh, inside
# tests/support/sandbox: the fake content service, the fake control centre on
# the pipe and the lighting service) and starts the agent at real time
# (VYX_TIME_SCALE=1). Once its start-up has ended and the control centre is
# connected, and after a settling pause, the agent is watched for an interval:
# wake-ups per second (the voluntary and involuntary context switches of all
# its threads, from /proc/<pid>/task/*/status), its threads (most seen), the
# CPU it used (share of one core) and its resident memory. The threads that
# woke most follow. Goals: at most 3 wake-ups a second and at
# most 16 threads.
#
# Usage: idle.sh [BIN_DIR]   a bin folder with the demo's programs (as for
#   scripts/demo-run.sh); without them there (scripts/bench.sh passes its own
#   build), the demo's build is made with scripts/demo.sh and used.
# Environment:
#   IDLE_SETTLE    real seconds between the connected control centre and the
#                  interval (default 20)
#   IDLE_SECONDS   length of the interval, real seconds (default 30)
#   IDLE_ROOT      where the demo root goes (default a fresh temporary folder)
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)

if [ "${1:-}" = --probe ]; then
  # Inside the demo's sandbox, in place of its app; $2 the agent's pid.
  out=$IDLE_RESULT log=$IDLE_LOG pid=$2
  settle=${IDLE_SETTLE:-20} seconds=${IDLE_SECONDS:-30}
  deadline=$((SECONDS + 120))
  until grep -q "The named pipe is connected" "$log" 2> /dev/null; do
    if [ "$SECONDS" -ge "$deadline" ] || ! kill -0 "$pid" 2> /dev/null; then
      echo "idle: the control centre was not connected within 120 s; read $log" > "$out"
      exit 1
    fi
    sleep 0.5
  done
  sleep "$settle"
  # Per thread "tid name switches"; a thread that ends in the interval drops out.
  switches() {
    local t
    for t in /proc/"$pid"/task/*; do
      awk -v tid="${t##*/}" -v name="$(tr ' ' '_' < "$t/comm" 2> /dev/null)" \
        '/^(voluntary|nonvoluntary)_ctxt_switches:/ { n += $2 } END { if (n != "") print tid, name, n }' \
        "$t/status" 2> /dev/null || true
    done
  }
  cpu() { awk '{ sub(/^.*\) /, ""); print $12 + $13 }' "/proc/$pid/stat"; }
  threads() { find "/proc/$pid/task" -mindepth 1 -maxdepth 1 | wc -l; }
  before=$(switches) cpu0=$(cpu) t0=$(date +%s.%N) most=$(threads)
  for _ in $(seq "$seconds"); do
    sleep 1
    kill -0 "$pid" 2> /dev/null || { echo "idle: the agent ended during the interval" > "$out"; exit 1; }
    now=$(threads)
    [ "$now" -le "$most" ] || most=$now
  done
  after=$(switches) cpu1=$(cpu) t1=$(date +%s.%N)
  rss=$(awk '/^VmRSS:/ { print $2 }' "/proc/$pid/status")
  hz=$(getconf CLK_TCK)
  {
    awk -v a="$t0" -v b="$t1" -v c0="$cpu0" -v c1="$cpu1" -v hz="$hz" -v most="$most" -v rss="$rss" \
        -v before="$before" -v after="$after" 'BEGIN {
      n = split(before, lines, "\n"); for (i = 1; i <= n; i++) { split(lines[i], f, " "); start[f[1]] = f[3] }
      n = split(after, lines, "\n")
      for (i = 1; i <= n; i++) {
        split(lines[i], f, " "); d = f[3] - ((f[1] in start) ? start[f[1]] : 0); total += d
        if (d > 0) woke[f[2] " (thread " f[1] ")"] = d
      }
      t = b - a
      printf "interval        %8.1f s\n", t
      printf "wake-ups        %8.2f /s   (goal <= 3)\n", total / t
      printf "threads         %8d      (goal <= 16, most seen)\n", most
      printf "cpu             %8.2f %% of one core\n", (c1 - c0) / hz / t * 100
      printf "rss             %8.1f MiB\n", rss / 1024
      for (name in woke) printf "  %8.2f /s  %s\n", woke[name] / t, name | "sort -rn | head -n 8"
    }'
  } > "$out"
  exit 0
fi

bin=${1:-}
if [ -z "$bin" ] || [ ! -x "$bin/VyxPulseAgent" ] || [ ! -x "$bin/demo_peers" ]; then
  DEMO_BUILD_ONLY=1 bash "$here/scripts/demo.sh"
  bin=$here/build/bin
fi
bin=$(cd "$bin" && pwd)
root=${IDLE_ROOT:-$(mktemp -d -t vyx-idle.XXXXXX)}
mkdir -p "$root"
root=$(cd "$root" && pwd)
result="$root/idle.txt"
rm -f "$result"
log="$root/desktop/drive_c/ProgramData/Kova/Vyx Pulse Agent/VyxPulseAgent.log"
echo "idle: the simulated desktop in $root; the agent at real time"
status=0
IDLE_RESULT=$result IDLE_LOG=$log DEMO_MACHINE=desktop VYX_TIME_SCALE=1 \
  DEMO_START_WAIT=${DEMO_START_WAIT:-180} DEMO_AT_REST="bash $here/bench/idle.sh --probe" \
  bash "$here/scripts/demo-run.sh" "$bin" "$root" > "$root/demo.out" 2>&1 || status=$?
if [ -f "$result" ]; then
  cat "$result"
else
  echo "idle: no result; the demo's lines:"
  cat "$root/demo.out"
fi
exit "$status"
