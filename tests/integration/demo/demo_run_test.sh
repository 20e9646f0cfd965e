#!/usr/bin/env bash
# The demo's run step against a build: scripts/demo-run.sh on one simulated
# machine, the desktop or the notebook, must end with status 0, every offered
# item updated and none failed, each package fetched, checked and installed,
# the new versions registered in the demo root, and an update run that needs
# no restart: the framework program started once and stopped with the
# machine. The agent's log holds no warning or error but the app's own
# disconnect. It runs at real time with the updater runtime's set-up program
# left out, as the agent meets it on a user's machine: the recovery worker's
# failing install of the runtime runs while the app's update does, and its
# outcome must stay its own.
# Skipped (77) only when the run failed and the agent logged that a flow the
# demo needs is not available yet ("[Pending] ..."); demo-run.sh decides that.
# Usage: demo_run_test.sh BIN SOURCE_DIR desktop|notebook
set -uo pipefail
bin=$1
src=$2
m=$3
out=$(mktemp -d -t vyx-demo-test.XXXXXX)
trap 'rm -rf "$out"' EXIT

status=0
DEMO_MACHINE=$m DEMO_PENDING_STATUS=77 DEMO_NO_UPDATER_SETUP=1 VYX_TIME_SCALE=1 bash "$src/scripts/demo-run.sh" "$bin" "$out/roots" > "$out/run.txt" 2>&1 || status=$?
cat "$out/run.txt"
if [ "$status" -eq 77 ]; then
  echo "demo_run_test: skipped: the agent logs that a flow the demo needs is not available yet"
  exit 77
fi
errors=0
problem() { echo "demo_run_test: FAIL: $*"; errors=$((errors + 1)); }
[ "$status" -eq 0 ] || problem "demo-run.sh ended with status $status"

# Registry values as the installers left them in a demo root.
registered() { VYX_ROOT="$out/roots/$1" "$bin/vyxreg" query "$2" /v "$3" 2> /dev/null | grep -q -- "$4"; }

grep -qE "^summary: $m: items updated [1-9][0-9]*, failed 0$" "$out/run.txt" ||
  problem "$m: no summary line with updated items and none failed"
grep -qxF "demo: $m: every offered item was updated; the demo stopped the agent (SIGTERM) and it ended cleanly" "$out/run.txt" ||
  problem "$m: no end line"
grep -qE "^summary: $m: package .*installed$" "$out/run.txt" || problem "$m: no package installed"
if grep -E "^summary: $m: package " "$out/run.txt" | grep -q "digest MISMATCH"; then
  problem "$m: a package failed its digest check"
fi
if grep -E "^summary: $m: (versioninfo|optioninfo|deviceinfo)\.ini " "$out/run.txt" | grep -q "offered"; then
  problem "$m: a record still shows a newer version offered"
fi
registered "$m" 'HKLM\SOFTWARE\WOW6432Node\Kova\KvVyxLumoService' Version 5.2.0.0 ||
  problem "$m: the lighting service's new version is not registered"
registered "$m" 'HKLM\SOFTWARE\Kova\LUMO lighting effect add-on x64' Version 2.1.0.0 ||
  problem "$m: the add-on's new version is not registered"
agent_log="$out/roots/$m/drive_c/ProgramData/Kova/Vyx Pulse Agent/VyxPulseAgent.log"
# The recovery worker's install of the runtime ran, and failed, in this run.
grep -qF "[KovaUpdateVersion] Version :0" "$agent_log" ||
  problem "$m: the recovery worker did not try the absent updater runtime set-up"

# The update run ended without asking for a restart: the framework program
# started once, and no process of it is left once the demo has ended.
grep -qxF "$m | app: update all ended" "$out/run.txt" || problem "$m: the update run did not end without a restart"
# The README quotes the desktop board's last progress line.
if [ "$m" = desktop ]; then
  grep -qxF "desktop | [3/4] KX-Z9 STRATA (KX-7E01)  100%  done" "$out/run.txt" ||
    problem "desktop: the board's progress line is not the one the README quotes"
fi
# What the run prints for a reader: the detection library's finding in
# words, the roots line once, each installer run with its program, no raw
# wire marker.
library=$(grep -E "^demo: $m: the detection library \(Scoutline\.dll\) finds " "$out/run.txt")
[ -n "$library" ] || problem "$m: no line that says what the detection library found"
if grep -qE "^$m \| (count|ids|id):" "$out/run.txt"; then problem "$m: the detection library's raw lines are printed"; fi
if grep -qF "[CHECKEND]" "$out/run.txt"; then problem "$m: a raw wire marker ([CHECKEND]) is printed"; fi
# One name per device: a device the library finds and the agent records goes
# by the name and type of the summary's recorded devices; the library finds no
# graphics card, and the line says so.
recorded=$(grep -E "^summary: $m: recorded devices: " "$out/run.txt")
while read -r device; do
  [ -n "$device" ] || continue
  case "$device" in *"(not recorded by the agent)") continue ;; esac
  grep -qF -- "$device" <<< "$recorded" ||
    problem "$m: the detection library's \"$device\" is not a name of the summary's recorded devices ($recorded)"
done < <(sed -n 's/^.* on the board, memory and headers: //p' <<< "$library" | sed 's/), /)\n/g')
if grep -qi "graphics card:" <<< "$library"; then problem "$m: the detection library's line claims the graphics card"; fi
if [ "$m" = desktop ]; then
  grep -qF "demo: desktop: the graphics card is not the detection library's to find" "$out/run.txt" ||
    problem "desktop: the graphics card's finding is not explained"
  grep -qE "^summary: desktop: recorded devices: .*\(VGA card\)" "$out/run.txt" ||
    problem "desktop: no graphics card among the recorded devices"
  grep -qF "Memory (DIMM)" <<< "$library" || problem "desktop: the library's memory is not named as the agent records it"
fi
if [ "$m" = notebook ]; then
  grep -qF "demo: notebook: the notebook's keyboard is not the detection library's to find" "$out/run.txt" ||
    problem "notebook: the keyboard's finding is not explained"
  grep -qE "^notebook \| found: [^ ]+ \(Laptop: the notebook's lighting keyboard\)$" "$out/run.txt" ||
    problem "notebook: the keyboard's entry does not say it is the keyboard"
fi
roots=$(grep -c "^demo: the demo roots are under " "$out/run.txt")
[ "$roots" -eq 1 ] || problem "the roots line is printed $roots times, not once"
if grep -E "^summary: $m: package .*installer ran" "$out/run.txt" | grep -vqE "installer ran [0-9]+ times? \([^ ;()]+\.(exe|bat)"; then
  problem "$m: an installer run does not name its program"
fi
# One name per device: never a record's section name with the USB ids, and
# the effect add-on's item is an add-on.
if grep -E "^(summary: $m:|$m \|) " "$out/run.txt" | grep -qE "_[0-9A-F]{8}([^0-9A-Za-z]|$)"; then
  problem "$m: a device named by its record section"
fi
if grep -A1 -E "^$m \| found: LUMO lighting effect add-on " "$out/run.txt" | grep -qE "^$m \| found:     (Service|service program) "; then
  problem "$m: the effect add-on's item is called a service"
fi
# The lighting service's own item says what it is.
grep -A1 -xF "$m | found: LUMO Service (companion software)" "$out/run.txt" |
  grep -qE "^$m \| found:     service program installed " || problem "$m: the lighting service's item does not say it is the program"
starts=$(grep -c . "$out/roots/$m/drive_c/ProgramData/Kova/RampartDevice/kova_framework.log" 2> /dev/null)
[ "${starts:-0}" -eq 1 ] || problem "$m: the framework program started ${starts:-0} times, not once"
framework=$(realpath -m "$out/roots/$m/drive_c/Program Files (x86)/Kova/RampartDevice/kova_framework.exe")
for exe in /proc/[0-9]*/exe; do
  ! [ "$exe" -ef "$framework" ] 2> /dev/null || problem "$m: the framework program still runs (${exe%/exe})"
done

# Nothing went wrong in the agent's eyes: the one error is the app's leaving
# (the log's lines end with CR LF).
unexpected=$(grep -E '\[(warning|error)\]' "$agent_log" | tr -d '\r' |
  grep -vE '\[error\]'$'\t''\[SocketServer\] The connection has been gracefully closed: RampartHouse$' || true)
[ -z "$unexpected" ] || problem "$m: warnings or errors in the agent's log:"$'\n'"$unexpected"
[ "$errors" -eq 0 ] || exit 1
echo "demo_run_test: passed"
