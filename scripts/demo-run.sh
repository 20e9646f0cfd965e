#!/usr/bin/env bash
# The demo's run step: on a simulated desktop and then a simulated notebook,
# each in a fresh root under ROOT, the agent in console mode beside its local
# peers (the fake content service on 443 and 2350 serving the demo catalogue
# and its packages, the fake control centre on the pipe, the fake lighting
# service), and a small control-centre app that shows what was found, checks,
# updates everything and lists again. Runs itself inside tests/support/sandbox
# (fixed ports to itself, the settings' host names, a test CA).
#
# Usage: demo-run.sh BIN ROOT
#   BIN   the build's bin folder (VyxPulseAgent, the libraries, the tools,
#         demo_app, demo_peers, the simulated driver)
#   ROOT  where the demo roots go: ROOT/desktop, ROOT/notebook (made afresh)
# Environment:
#   DEMO_MACHINE        desktop or notebook: run only that one (default both)
#   VYX_TIME_SCALE      the agent's time scale (default 0.05: an installer still has 3 s)
#   DEMO_WAIT           bound of every wait for an answer, real seconds (default 60)
#   DEMO_START_WAIT     bound of each peer's start, real seconds (default 60)
#   DEMO_UPDATE_WAIT    bound of the whole update run, real seconds (default 120)
#   DEMO_PENDING_STATUS exit status when a step failed because the agent logs
#                       that a flow it needs is not available yet (default 1)
#   DEMO_NO_UPDATER_SETUP=1  leaves the updater runtime's set-up program out of
#                       the staged root: the recovery worker's install of the
#                       runtime then fails while the app's update runs
#   DEMO_CASE_DIR       a folder that changes the machine for a test case: its
#                       catalogue.json replaces the machine's demo catalogue,
#                       its installed.reg is registered after the machine's,
#                       its machine.scenario is added to the machine's
#   DEMO_TEMP_SIZE      a size of mount's "size=" option (e.g. 8m): the agent's
#                       temporary folder, where it downloads and unpacks
#                       every package, is a tmpfs of that size, mounted in the
#                       sandbox's own mount namespace (gone with the sandbox)
#   DEMO_AT_REST        a command run in place of the app, with the agent's pid
#                       as its last word, once the start-up has ended; the
#                       machine then stops and its status is the command's
#                       (bench/idle.sh measures the agent at rest this way).
#                       A command that runs the app itself writes the app's
#                       output where the demo's goes (ROOT/<machine>/demo/app.out):
#                       the machine's summary then follows, as after the app
# Exit status 0 when every offered item of every machine was updated (with
# DEMO_AT_REST: when the command passed); else the failed step and the file
# that holds what failed are named.
set -euo pipefail

usage() { echo "usage: demo-run.sh BIN ROOT" >&2; exit 2; }
[ $# -eq 2 ] || usage
here=$(cd "$(dirname "$0")/.." && pwd)
settings="$here/scripts/settings.reg"
setting() { sed -n "s/^\"$1\"=\"\\(.*\\)\"\r\?$/\\1/p" "$settings" | head -n 1; }

# Each machine gets a sandbox of its own: a fresh network, so no port of the
# previous machine's agent or peers is still held.
# A machine that fails does not keep the next one from running; the first
# failure's status is the demo's.
if [ "${VYX_SANDBOX:-}" != 1 ]; then
  overall=0
  failed=""
  for m in ${DEMO_MACHINE:-desktop notebook}; do
    rc=0
    DEMO_MACHINE=$m "$here/tests/support/sandbox" --host "$(setting ContentHost)" \
      --host "$(setting ContentTestHost)" --host "$(setting CountryCodeHost)" -- bash "$0" "$@" || rc=$?
    if [ "$rc" -ne 0 ]; then
      failed="$failed $m"
      [ "$overall" -ne 0 ] || overall=$rc
    fi
  done
  [ ! -d "$2" ] || echo "demo: the demo roots are under $(cd "$2" && pwd)"
  if [ "$overall" -eq 0 ] && [ -n "${DEMO_AT_REST:-}" ]; then
    echo "demo: done; the command run in place of the app passed on: ${DEMO_MACHINE:-desktop notebook}"
  elif [ "$overall" -eq 0 ]; then
    echo "demo: done; every offered item was updated on: ${DEMO_MACHINE:-desktop notebook}"
  else
    echo "demo: FAILED on:$failed (the lines above name the failed step and the file that holds what failed)"
  fi
  exit "$overall"
fi

bin=$(cd "$1" && pwd)
mkdir -p "$2"
top=$(cd "$2" && pwd)
export VYX_TIME_SCALE=${VYX_TIME_SCALE:-0.05}
wait_s=${DEMO_WAIT:-60}
start_s=${DEMO_START_WAIT:-60}
update_s=${DEMO_UPDATE_WAIT:-120}
machines=${DEMO_MACHINE:-desktop notebook}
for m in $machines; do
  case "$m" in desktop|notebook) ;; *) echo "demo: DEMO_MACHINE must be desktop or notebook, not '$m'" >&2; exit 2 ;; esac
done
fixtures="$here/tests/fixtures"
peers="$here/tests/peers"
data_rel="drive_c/ProgramData/Kova/Vyx Pulse Agent"
app_rel="drive_c/Program Files (x86)/Kova/Vyx Pulse Agent"
temp_rel="drive_c/ProgramData/Kova/VyxPulseAgentTemp"
framework_rel="drive_c/Program Files (x86)/Kova/RampartDevice/kova_framework.exe"
# A "[Pending] <name> is not available yet" line in the agent's log names a
# function this build does not have yet; every one counts as needed by the
# demo except these, which the demo does not use (the unattended workers are
# off, no editor is connected, nothing is recovered).
not_needed='Autocheck|AutoUpdate|Recovery|RegNotify|VidodezUpdate|creatorcheckversion|SocketUpdateForVidodez|UpdateOneThread'

# True while process $1 runs (a process that ended but was not reaped yet,
# which the framework's new parent may leave a while, does not run).
running() {
  local stat
  stat=$(cat "/proc/$1/stat" 2> /dev/null) || return 1
  stat=${stat##*) }
  [ "${stat:0:1}" != Z ]
}

# Ends these processes: SIGTERM, up to 5 s, then SIGKILL.
end_processes() {
  local pid
  for pid in "$@"; do kill -TERM "$pid" 2> /dev/null || true; done
  for pid in "$@"; do
    for _ in $(seq 50); do running "$pid" || break; sleep 0.1; done
    kill -KILL "$pid" 2> /dev/null || true
    wait "$pid" 2> /dev/null || true
  done
}

# The machine's framework program (the staged stand-in): the agent starts it
# at the end of an update run that installed the framework or the main SDK,
# in a process group of its own, and it runs until it is stopped. It is found
# by its program file, the copy in the machine's root, so no other root's is
# touched. The shell's own -ef test compares each process's exe link with
# that file: no program is started per process (on a loaded machine one
# readlink per process took seconds).
framework=""
framework_pids() {
  local exe
  [ -n "$framework" ] && [ -e "$framework" ] || return 0
  for exe in /proc/[0-9]*/exe; do
    if [ "$exe" -ef "$framework" ]; then
      exe=${exe#/proc/}
      echo "${exe%/exe}"
    fi
  done 2> /dev/null
}

pids=()
stop_all() {
  local framework_running
  mapfile -t framework_running < <(framework_pids)
  end_processes "${pids[@]}" "${framework_running[@]}"
  pids=()
}
trap stop_all EXIT

# Waits up to $2 seconds for file $1; false when it did not come or process $3 ended.
wait_file() {
  local deadline=$((SECONDS + $2))
  while [ ! -e "$1" ]; do
    if [ -n "${3:-}" ] && ! kill -0 "$3" 2> /dev/null; then return 1; fi
    [ "$SECONDS" -lt "$deadline" ] || return 1
    sleep 0.1
  done
}

# Names the failed step and the file that holds what failed, then ends the demo.
fail() {
  local machine=$1 step=$2 log=$3 status=1
  echo "demo: $machine: step '$step' failed; read $log"
  local agent_log="$top/$machine/$data_rel/VyxPulseAgent.log"
  if [ -f "$agent_log" ]; then
    local pending
    pending=$(grep -oE "\[Pending\] [A-Za-z0-9_:]+ is not available yet" "$agent_log" |
      grep -vE "\[Pending\] ($not_needed) is" | sort -u || true)
    if [ -n "$pending" ]; then
      echo "demo: $machine: this build of the agent cannot run the demo yet:"
      echo "$pending" | sed 's/^/demo:   /'
      status=${DEMO_PENDING_STATUS:-1}
    fi
    [ "$log" = "$agent_log" ] || echo "demo: $machine: the agent's log: $agent_log"
  fi
  stop_all
  exit "$status"
}

# The machine's summary from what its run left (tests/peers/demo_summary.py).
summarise() {
  local m=$1
  local root="$top/$m"
  python3 "$peers/demo_summary.py" --machine "$m" --root "$root" --app "$root/demo/app.out" \
    --requests "$root/demo/requests.log" --files "$root/demo/content/files" \
    --installers "$root/demo/installers.log" --log "$root/$data_rel/VyxPulseAgent.log" || true
}

run_machine() {
  local m=$1
  local root="$top/$m"
  local demo="$root/demo"
  rm -rf "$root"
  mkdir -p "$demo"
  echo "demo: ===== simulated $m: $root ====="

  # The root as the set-up leaves it, plus the older versions a machine of
  # some age has installed.
  bash "$here/scripts/stage-root.sh" "$bin" "$root" > "$demo/stage.log" 2>&1 || fail "$m" "stage the root" "$demo/stage.log"
  VYX_ROOT="$root" "$bin/vyxreg" import "$fixtures/content/demo-$m-installed.reg" >> "$demo/stage.log" 2>&1 ||
    fail "$m" "register the installed versions" "$demo/stage.log"
  local case_dir=${DEMO_CASE_DIR:-}
  if [ -n "$case_dir" ] && [ -f "$case_dir/installed.reg" ]; then
    VYX_ROOT="$root" "$bin/vyxreg" import "$case_dir/installed.reg" >> "$demo/stage.log" 2>&1 ||
      fail "$m" "register the case's installed versions" "$demo/stage.log"
  fi
  if [ "${DEMO_NO_UPDATER_SETUP:-}" = 1 ]; then rm -f "$root/$app_rel/KovaUpdateSetup.exe"; fi
  if [ -n "${DEMO_TEMP_SIZE:-}" ]; then
    mkdir -p "$root/$temp_rel"
    mount -t tmpfs -o "size=$DEMO_TEMP_SIZE" demo-temp "$root/$temp_rel" >> "$demo/stage.log" 2>&1 ||
      fail "$m" "mount the small temporary folder" "$demo/stage.log"
  fi
  framework=$(realpath -m "$root/$framework_rel")

  # The machine.
  local scenario="$demo/$m.scenario"
  if [ "$m" = desktop ]; then
    { cat "$fixtures/machines/demo-desktop.scenario"
      printf '\n# The maker mouse on USB.\n[usb maker mouse]\nvendor = 2D19\nproduct = 1A61\n'; } > "$scenario"
  else
    cp "$fixtures/machines/demo-notebook.scenario" "$scenario"
  fi
  if [ -n "$case_dir" ] && [ -f "$case_dir/machine.scenario" ]; then
    { echo; cat "$case_dir/machine.scenario"; } >> "$scenario"
  fi
  "$bin/vyx-simmachine" build "$scenario" "$root" --driver "$bin/KvIO3.dll" > "$demo/machine.log" 2>&1 ||
    fail "$m" "build the simulated machine" "$demo/machine.log"
  if [ "$m" = desktop ]; then
    cp -f "$bin/GpuPeer_x64.dll" "$bin/Tabulon_x64.dll" "$root/$app_rel/vga/"
  fi
  if [ -x "$bin/scoutline_probe" ]; then
    # The detection library finds the lighting of the board, the memory and
    # the headers; its ids are those devices' hardware ids. The app's
    # "found:" list below is what the agent tells the control centre (the
    # companion software and every device with a version to offer), and the
    # summary's "recorded devices" are deviceinfo.ini's plugged devices.
    local probe count ids
    probe=$(VYX_ROOT="$root" "$bin/scoutline_probe" "$root/$app_rel/Scoutline.dll" 2> /dev/null || true)
    count=$(sed -n 's/^count: true \([0-9][0-9]*\)$/\1/p' <<< "$probe")
    # An id is "0x<kind>_<name>_<GUID>_<n>". Each device goes by the name the
    # agent records it under, as in the summary: the kinds it records are
    # those of service/devices/inventory/nonusb_detection.cpp (the board under
    # the library's name, the memory, an addressable header, an M.2 drive);
    # it keeps no record of the others.
    ids=$(sed -n 's/^id: //p' <<< "$probe" |
      sed 's/^\(0x[0-9A-Fa-f]*\)_\(.*\)_[0-9A-Fa-f-]\{36\}_[0-9]*$/\1 \2/' |
      while read -r kind name; do
        case "$kind" in
          0x10000) echo "$name (Motherboard)" ;;
          0x70000) echo "Memory (DIMM)" ;;
          0x11000) echo "AddressableHeader (AddressableStrip)" ;;
          0x63000) echo "M.2 SSD (M2_SSD)" ;;
          *) echo "$name (not recorded by the agent)" ;;
        esac
      done | paste -sd, - | sed 's/,/, /g')
    if [ -z "$count" ]; then
      echo "demo: $m: the detection library (Scoutline.dll) gave no count of devices"
    elif [ "$count" -eq 0 ]; then
      echo "demo: $m: the detection library (Scoutline.dll) finds no lighting device on the board, memory or headers"
    else
      echo "demo: $m: the detection library (Scoutline.dll) finds $count lighting device(s) on the board, memory and headers: ${ids:-no ids given}"
    fi
    if [[ "$ids" == *"not recorded by the agent"* ]]; then
      echo "demo: $m: a device \"not recorded by the agent\" is of a kind the agent keeps no record of: it records the board, the memory, an addressable header and an M.2 drive only (service/devices/inventory/nonusb_detection.cpp), so it checks and offers nothing for the others"
    fi
    if [ "$m" = desktop ]; then
      echo "demo: $m: the graphics card is not the detection library's to find: the agent asks the graphics-card lighting library (GlowBridge_x64.dll) for it (the summary lists it among the recorded devices)"
    else
      echo "demo: $m: the notebook's keyboard is not the detection library's to find: the agent asks it for its status behind the vendor collections of its HID interface (the app lists it under the notebook's model, as its lighting keyboard)"
    fi
  fi

  # The content service with the demo catalogue and its packages.
  local catalogue="$fixtures/content/demo-$m.json"
  if [ -n "$case_dir" ] && [ -f "$case_dir/catalogue.json" ]; then catalogue="$case_dir/catalogue.json"; fi
  python3 "$peers/demo_packages.py" --catalogue "$catalogue" --out "$demo/content" \
    > "$demo/packages.log" 2>&1 || fail "$m" "build the packages" "$demo/packages.log"
  python3 "$peers/content_service.py" --catalogue "$demo/content/catalogue.json" \
    --categories "$fixtures/content/categorylist.ini" --port 443 --port 2350 \
    --access-token "$(setting ProductionAccessToken)" --access-token "$(setting TestAccessToken)" \
    --files "$demo/content/files" --log "$demo/requests.log" --ready "$demo/content.ready" \
    > "$demo/content.out" 2>&1 &
  pids+=($!)
  wait_file "$demo/content.ready" "$start_s" "$!" || fail "$m" "start the content service" "$demo/content.out"

  # The control centre on the pipe and the lighting service.
  VYX_ROOT="$root" "$bin/demo_peers" --ready "$demo/peers.ready" --log "$demo/peers.log" > "$demo/peers.out" 2>&1 &
  pids+=($!)
  wait_file "$demo/peers.ready" "$start_s" "$!" || fail "$m" "start the control centre and the lighting service" "$demo/peers.out"

  # The notebook's keyboard answers behind its vendor collections.
  if [ "$m" = notebook ]; then
    python3 "$peers/notebook_keyboard.py" --machine "$root/machine" --name keyboard \
      --scenario "$fixtures/machines/notebook-keyboard.json" --log "$demo/keyboard.log" > "$demo/keyboard.out" 2>&1 &
    pids+=($!)
    wait_file "$root/machine/hid/keyboard.dev" "$start_s" "$!" || fail "$m" "plug the keyboard" "$demo/keyboard.out"
  fi

  # The agent in console mode; installers find vyxreg on the PATH.
  local agent_out="$demo/agent.out"
  (cd "$root/$app_rel" && VYX_ROOT="$root" PATH="$bin:$PATH" exec "$root/$app_rel/VyxPulseAgent" -console) \
    < /dev/null > "$agent_out" 2>&1 &
  local agent=$!
  pids+=("$agent")
  local agent_log="$root/$data_rel/VyxPulseAgent.log"
  echo "demo: $m: agent started (VYX_TIME_SCALE=$VYX_TIME_SCALE), log $agent_log"
  echo "demo: $m: both schedules are off (AutoCheckUpdate=\"disable\" in the machine's registry): no daily check and no unattended update run before or beside the app's check and update"

  # The app comes once the start-up sequence has recorded the machine (or the
  # agent says it has no start-up sequence yet, which the app's steps show).
  local deadline=$((SECONDS + start_s))
  until grep -qE '\[Initialize\] Initialize end|\[Pending\] InitializeService ' "$agent_log" 2> /dev/null; do
    kill -0 "$agent" 2> /dev/null || fail "$m" "agent start-up (the agent ended)" "$agent_out"
    [ "$SECONDS" -lt "$deadline" ] || fail "$m" "agent start-up (no end of the start-up within $start_s s)" "$agent_log"
    sleep 0.2
  done

  if [ -n "${DEMO_AT_REST:-}" ]; then
    local rest_status=0
    $DEMO_AT_REST "$agent" || rest_status=$?
    stop_all
    [ ! -f "$demo/app.out" ] || summarise "$m"
    if [ "$rest_status" -eq 0 ]; then
      echo "demo: $m: the command run in place of the app passed"
    else
      echo "demo: $m: the command run in place of the app failed (status $rest_status; its lines above say what)"
    fi
    return "$rest_status"
  fi

  # The control-centre app.
  local app_status=0
  VYX_ROOT="$root" timeout -k 5 $((6 * wait_s + update_s)) "$bin/demo_app" --seconds "$wait_s" \
    --update-seconds "$update_s" > "$demo/app.out" 2>&1 || app_status=$?
  sed "s/^/$m | /" "$demo/app.out"

  # The agent's queued plug flows run before it is stopped: a device the
  # machine reported during the update (a flashed device back after its tool)
  # has its flow after the run, and the records then say what that flow wrote.
  # The agent logs each entry as "[DeviceChange] Queued an arrival" (or "a
  # removal") and, once its flow has ended, as "[DeviceChange] Done with ...".
  local flows_ended=1 queued ended told=0
  deadline=$((SECONDS + wait_s))
  while kill -0 "$agent" 2> /dev/null; do
    queued=$(grep -c '\[DeviceChange\] Queued ' "$agent_log" 2> /dev/null || true)
    ended=$(grep -c '\[DeviceChange\] Done with ' "$agent_log" 2> /dev/null || true)
    [ "${ended:-0}" -lt "${queued:-0}" ] || break
    if [ "$told" = 0 ]; then
      echo "demo: $m: the agent has $((queued - ended)) queued plug flow(s) to run (devices the machine reported during the update); the demo stops it once they have ended"
      told=1
    fi
    if [ "$SECONDS" -ge "$deadline" ]; then
      flows_ended=0
      break
    fi
    sleep 0.2
  done

  # The end: the demo stops the agent with SIGTERM, then the peers.
  local clean=1
  if kill -0 "$agent" 2> /dev/null; then
    kill -TERM "$agent"
    for _ in $(seq 150); do kill -0 "$agent" 2> /dev/null || break; sleep 0.1; done
    if kill -0 "$agent" 2> /dev/null; then
      clean=0
      kill -KILL "$agent" 2> /dev/null || true
    fi
  else
    clean=0
  fi
  wait "$agent" 2> /dev/null || true
  stop_all

  summarise "$m"

  # A failed step goes by the name the app gave it ("app: step 6 (update all)
  # failed: ..."). What failed is in the agent's output when the agent did not
  # answer the app's first requests (it may have ended), and in the agent's log
  # for its check, its update run (each item's failure and its reason) and
  # the list after it.
  local step
  step=$(sed -n 's/^app: step [0-9]* (\(.*\)) failed: .*$/\1/p' "$demo/app.out" | tail -n 1)
  case "$app_status" in
    0) ;;
    2|3|4) fail "$m" "${step:-control-centre app (status $app_status)}" "$agent_out" ;;
    5|6|7) fail "$m" "${step:-control-centre app (status $app_status)}" "$agent_log" ;;
    124|137) fail "$m" "the app's time bound" "$demo/app.out" ;;
    *) fail "$m" "control-centre app (status $app_status)" "$demo/app.out" ;;
  esac
  [ "$flows_ended" = 1 ] || fail "$m" "the agent's queued plug flows (not all ended within $wait_s s)" "$agent_log"
  [ "$clean" = 1 ] || fail "$m" "stop the agent with SIGTERM" "$agent_out"
  echo "demo: $m: every offered item was updated; the demo stopped the agent (SIGTERM) and it ended cleanly"
}

for m in $machines; do run_machine "$m"; done
