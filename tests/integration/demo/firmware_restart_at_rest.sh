#!/usr/bin/env bash
# The firmware-restart case of demo_device_cases_test.sh, run by demo-run.sh as
# DEMO_AT_REST once the first agent's start-up has ended (in the sandbox, on
# the demo desktop, whose mouse is offered firmware 1.1.0 over its 1.0.0 and
# whose flash tool takes the mouse away for good). Each step waits for the
# agent's line of the one before, so the plug flows run with nothing beside
# them:
#   1. the control-centre app (demo_app) checks and updates everything: the
#      mouse is not back within the read-back's limit and is told failed with
#      18; its record keeps 1.0.0 and ErrorCode 18.
#   2. the mouse is plugged in still showing 1.0.0: its record keeps 1.0.0
#      and ErrorCode 18. The agent is stopped (SIGTERM) with the mouse in.
#   3. the mouse shows 1.1.0 where it shows its firmware (the page service's
#      value of its product id) while the agent is down; the agent starts
#      again: once its start-up has read every record from the machine, the
#      mouse's record shows 1.1.0 and ErrorCode 0 before any plug-in or check
#      (what the first list after the start-up shows); unplugged and plugged
#      in again it keeps them, and no check of the mouse ran since that start
#      (no check line in the log, no request to the content service naming
#      the mouse).
# Every agent ends on SIGTERM and its output shows no sanitizer report.
# Usage: firmware_restart_at_rest.sh BIN ROOT AGENT_PID
# Exit status 0 when every step held, 1 otherwise.
set -uo pipefail
bin=$1
root=$2
agent=$3
app_rel="drive_c/Program Files (x86)/Kova/Vyx Pulse Agent"
data="$root/drive_c/ProgramData/Kova/Vyx Pulse Agent"
log="$data/VyxPulseAgent.log"
demo="$root/demo"
out="$demo/agent-restarts.out"
agent_out="$demo/agent.out"  # the running agent's output: the demo's first one's at the start
section="KM520 VORTEX_2D191A61"
wait_s=60
errors=0
problem() { echo "firmware-restart: FAIL: $*"; errors=$((errors + 1)); }
source "$(dirname "$0")/../../support/agent_end.sh"
# Says what a step showed, when it showed no fault since `mark`.
mark() { marked=$errors; }
say() { [ "$errors" -ne "$marked" ] || echo "firmware-restart: $*"; }

running() {
  local stat
  stat=$(cat "/proc/$1/stat" 2> /dev/null) || return 1
  stat=${stat##*) }
  [ "${stat:0:1}" != Z ]
}
# Lines of the agent's log holding $1.
count() { grep -cF -- "$1" "$log" 2> /dev/null || true; }
# Waits up to $wait_s real seconds until more than $2 lines of the log hold $1.
wait_line() {
  local deadline=$((SECONDS + wait_s))
  until [ "$(count "$1")" -gt "$2" ]; do
    [ "$SECONDS" -lt "$deadline" ] || return 1
    sleep 0.1
  done
}
# The value of KEY $1 in the mouse's record ("" when absent): UTF-8, an
# optional BOM, names matched case-blind, the first of a name wins (awk, not a
# python per read: each read is one step of the case).
record() {
  awk -v section="$section" -v key="$1" '
    function trim(t) { gsub(/^[ \t]+|[ \t]+$/, "", t); return t }
    { sub(/\r$/, ""); if (NR == 1) sub(/^\xef\xbb\xbf/, ""); line = trim($0) }
    line ~ /^\[.*\]$/ { if (here) exit; here = tolower(substr(line, 2, length(line) - 2)) == tolower(section); next }
    here && index(line, "=") > 0 && tolower(trim(substr(line, 1, index(line, "=") - 1))) == tolower(key) {
      print trim(substr(line, index(line, "=") + 1)); exit
    }' "$data/deviceinfo.ini"
}
expect_record() {
  local got
  got=$(record "$2")
  [ "$got" = "$3" ] || problem "$1: [$section] $2 is '$got', not '$3'"
}
# Stops the agent with SIGTERM (up to 15 s, then SIGKILL and a fault).
stop_agent() {
  running "$agent" || agent_end_report "$agent" "$agent_out" "$log"
  kill -TERM "$agent" 2> /dev/null || true
  for _ in $(seq 150); do running "$agent" || break; sleep 0.1; done
  if running "$agent"; then
    problem "$1: the agent did not end on SIGTERM"
    kill -KILL "$agent" 2> /dev/null || true
  fi
  wait "$agent" 2> /dev/null || true
}
trap 'running "$agent" && kill -KILL "$agent" 2> /dev/null' EXIT
start_agent() {
  local starts
  starts=$(count "[Initialize] Initialize end")
  (cd "$root/$app_rel" && VYX_ROOT="$root" PATH="$bin:$PATH" exec "$root/$app_rel/VyxPulseAgent" -console) \
    < /dev/null >> "$out" 2>&1 &
  agent=$!
  agent_out=$out
  if ! wait_line "[Initialize] Initialize end" "$starts"; then
    problem "$1: the agent's start-up did not end"
    running "$agent" || agent_end_report "$agent" "$agent_out" "$log"
  fi
}
# Plugs the mouse in (plug) or out (unplug) and waits for its flow to end.
mouse() {
  local ended
  ended=$(count "[DeviceChange] Done with ")
  VYX_ROOT="$root" "$bin/vyx-simmachine" usb "$2" "$root" 2D19 1A61 > /dev/null || problem "$1: no $2 of the mouse"
  wait_line "[DeviceChange] Done with " "$ended" || problem "$1: the mouse's $2 flow did not end"
}

# 1. The flash; the mouse does not come back.
mark
# The app's output goes where the demo's app writes it: demo-run.sh then ends
# the machine with its summary.
VYX_ROOT="$root" timeout -k 5 300 "$bin/demo_app" --seconds "$wait_s" --update-seconds 120 > "$demo/app.out" 2>&1
sed "s/^/desktop | /" "$demo/app.out"
grep -E "KM520 VORTEX .*failed \(error 18\)" "$demo/app.out" > /dev/null ||
  problem "flash: the mouse is not told failed with 18 ($demo/app.out)"
grep -F "[DeviceUpdatebydevicename][FW] KM520 VORTEX is not back after its flash" "$log" > /dev/null ||
  problem "flash: no line that the mouse is not back after its flash"
expect_record flash FWLocalVersion 1.0.0
expect_record flash FWServerVersion 1.1.0
expect_record flash ErrorCode 18

# 2. Back still showing 1.0.0: its failure stands.
mouse older plug
expect_record older Plugin 1
expect_record older FWLocalVersion 1.0.0
expect_record older ErrorCode 18
stop_agent older
say "the mouse was told failed with 18 (the app's update all fails on it, as this case expects); plugged in with 1.0.0 it kept ErrorCode 18; the agent was stopped with the mouse in"

# 3. The mouse shows the offered 1.1.0 while the agent is down.
mark
VYX_ROOT="$root" "$bin/vyxreg" add 'HKLM\SOFTWARE\WOW6432Node\Kova\RampartHttp\6753' /v FWVersion /d 1.1.0 /f \
  > /dev/null || problem "offered: the mouse's firmware could not be registered"
requests=$(wc -l < "$demo/requests.log")
from=$(wc -c < "$log")
start_agent offered
expect_record offered FWLocalVersion 1.1.0
expect_record offered ErrorCode 0
since=$(tail -c +"$((from + 1))" "$log")
grep -F "[Records] $section ErrorCode 18 is cleared: the machine shows installed what it was written for" \
  <<< "$since" > /dev/null || problem "offered: no line of the start-up clearing the mouse's 18"
mouse offered unplug
mouse offered plug
expect_record offered Plugin 1
expect_record offered FWLocalVersion 1.1.0
expect_record offered ErrorCode 0
since=$(tail -c +"$((from + 1))" "$log")
! grep -F "[DeviceCheckVerion]" <<< "$since" > /dev/null || problem "offered: a check of the devices ran after the restart"
! tail -n +"$((requests + 1))" "$demo/requests.log" | grep -iE "2D191A61|/701" > /dev/null ||
  problem "offered: the content service was asked about the mouse after the restart"
stop_agent offered
say "with 1.1.0 shown while the agent was down, the mouse's record shows 1.1.0 and ErrorCode 0 from the restart's start-up on, with no check"

for output in "$demo/agent.out" "$out"; do
  if grep -qE "AddressSanitizer|runtime error:|LeakSanitizer|ThreadSanitizer" "$output"; then
    problem "an agent's output shows a sanitizer report ($output)"
  fi
done
[ "$errors" -eq 0 ]
