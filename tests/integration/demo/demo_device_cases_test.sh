#!/usr/bin/env bash
# Device cases on the demo desktop, the agent's workers running beside the
# app's update all as on a user's machine (demo-run.sh with the case's changes
# to the machine, its catalogue and its installed versions):
#   firmware     the maker mouse is offered firmware 1.1.0 over its 1.0.0, and
#                its flash tool exits 0 and changes nothing. The read-back waits
#                its 60 s for the offered firmware; the mouse is told failed
#                with the firmware's code, 18; its record keeps the firmware the
#                device shows (1.0.0) and ErrorCode 18. The run fails, as this
#                case expects. It waits out a limit and nothing else, so it runs
#                at the demo's twentieth of real time (the 60 s are 3 s).
# firmware-back tests the mouse's return 20 s after its tool, at real time,
# against the read-back's wait: it runs the agent at half of real time, which
# halves what is only waited out (the installers' pauses, the plug flows'
# settling waits, the queued plug flow after the update) and leaves the
# read-back 30 s for the mouse's real 20 s. two-records runs at real time: the
# workers beside the update as a user's machine runs them.
#   firmware-back  the same offer; the flash tool takes the mouse away and
#                exits 0, and the mouse comes back 20 s later with 1.1.0. The
#                read-back waits for it: the mouse is told done, its record
#                shows 1.1.0 and ErrorCode 0.
#                The app says every 10 s of the mouse's silence that it waits.
#                The tool's unplug is no plug of the user's: the agent drops
#                it (the mouse's profile names no ids for its flash). The
#                mouse's return comes during the read-back's wait and is
#                queued; its plug flow runs after the update, before the demo
#                stops the agent, and the record says the mouse is plugged in.
#   two-records  a second PID of the maker mouse is plugged in beside the
#                first; both offer the newer HAL and a lighting kit. The mouse
#                is listed and updated once, told done, and both records show
#                the offered HAL and kit. The kit is downloaded once per
#                record, and the summary says so.
#   firmware-restart  the same offer; the flash tool takes the mouse away for
#                good (firmware_restart_at_rest.sh, in place of the demo's
#                app). The mouse is told failed with 18; plugged in still
#                showing 1.0.0 it keeps ErrorCode 18. The agent is stopped
#                with the mouse in, the mouse made to show 1.1.0 and the
#                agent started again: its start-up gives the mouse's record
#                1.1.0 and ErrorCode 0, with no check. It waits out the
#                read-back's limit, then forces the order of each step
#                through the agent's lines, so it runs at the demo's
#                twentieth of real time.
# A case run by hand keeps its folder with the logs and records its lines
# name, and says where it is; one that passes removes only the roots' staged
# programs (some 140 MB a root), which no line names. Under ctest
# (DEMO_CASE_KEEP=failed) a case keeps its folder only when it fails: a
# passing one leaves nothing behind.
# Usage: demo_device_cases_test.sh BIN SOURCE_DIR firmware|firmware-back|firmware-restart|two-records
# Environment: DEMO_CASE_KEEP  always (default) or failed
set -uo pipefail
bin=$1
src=$2
case_name=$3
out=$(mktemp -d -t vyx-demo-case.XXXXXX)
keep=0
trap '[ "$keep" = 1 ] || rm -rf "$out"' EXIT
mkdir -p "$out/case"

python3 - "$src/tests/fixtures/content/demo-desktop.json" "$out/case" "$case_name" <<'EOF' || exit 1
import json, sys
fixture, folder, case = sys.argv[1:]
with open(fixture) as f:
    catalogue = json.load(f)
profiles = {p["id"]: p for p in catalogue["profiles"]}
mouse = profiles[701]

def row(id, category, model, version, param1="", param2="", param3=""):
    return {"id": id, "category": category, "model": model, "version": version, "parameters": "",
            "advanced_param1": param1, "advanced_param2": param2, "advanced_param3": param3,
            "modify_date": "2024-03-01T00:00:00Z"}

def profile(entry, package):
    catalogue["profiles"].append(dict(entry, package="{base}/files/" + package, md5="{md5}",
                                      file_hash_sha256="{sha256}", prerequisites=None, brand=1, status=1))

reg = ["Windows Registry Editor Version 5.00", ""]
scenario = ""
if case in ("firmware", "firmware-back", "firmware-restart"):
    # Firmware is offered to a device whose SDK is installed; the device shows
    # its firmware under the page key of its product id (0x1A61).
    firmware = row(712, "Firmware", "1_KM520 FW", "1.1.0", "0", "2D191A61", "FWVersion")
    sdk = row(714, "SDK", "KM520Sdk", "1.0.0.0")
    catalogue["dependencies"]["701"] += [firmware, sdk]
    profile(firmware, "mouse-fw.zip")
    if case == "firmware":
        catalogue["packages"]["mouse-fw.zip"] = {"program": "setup.exe"}  # a flash tool that registers nothing
    elif case == "firmware-restart":
        # The tool takes the mouse away; it does not come back by itself.
        catalogue["packages"]["mouse-fw.zip"] = {"program": "setup.exe", "away": {"vendor": "2D19", "product": "1A61"}}
    else:
        # The tool takes the mouse away; it comes back 20 s later with 1.1.0.
        catalogue["packages"]["mouse-fw.zip"] = {
            "program": "setup.exe",
            "registry": [["HKLM\\SOFTWARE\\WOW6432Node\\Kova\\RampartHttp\\6753", "FWVersion", "1.1.0"]],
            "away": {"vendor": "2D19", "product": "1A61", "back-after": 20}}
    reg += ["[HKEY_LOCAL_MACHINE\\SOFTWARE\\WOW6432Node\\Kova\\RampartHttp\\6753]", '"FWVersion"="1.0.0"', "",
            "[HKEY_LOCAL_MACHINE\\SOFTWARE\\WOW6432Node\\Kova\\RampartSDK\\KM520Sdk]", '"Version"="1.0.0.0"', ""]
elif case == "two-records":
    kit = row(713, "Lumo Kit", "KM520 VORTEX", "20240301")
    catalogue["dependencies"]["701"].append(kit)
    profile(kit, "mouse-kit.zip")
    catalogue["packages"]["mouse-kit.zip"] = {"content": {"effects.xml": "<effects><effect name=\"pulse\"/></effects>\n"}}
    twin = dict(mouse, id=702, parameters="2D191A62",
                prerequisites="{base}/developer/lumo/v1/dependencies/702")
    catalogue["profiles"].append(twin)
    catalogue["dependencies"]["702"] = list(catalogue["dependencies"]["701"])
    scenario = "# The maker mouse's second PID.\n[usb maker mouse second pid]\nvendor = 2D19\nproduct = 1A62\n"
else:
    sys.exit("demo_device_cases_test: no case " + case)
with open(folder + "/catalogue.json", "w") as f:
    json.dump(catalogue, f, indent=1)
with open(folder + "/installed.reg", "w") as f:
    f.write("\n".join(reg) + "\n")
if scenario:
    with open(folder + "/machine.scenario", "w") as f:
        f.write(scenario)
EOF

at_rest=
case "$case_name" in
  firmware)
    scale=0.05
    echo "demo_device_cases_test: firmware: the run below is expected to FAIL: the flash changes nothing, so" \
      "the mouse is told failed (error 18) and the demo ends 'FAILED on: desktop'"
    ;;
  firmware-restart)
    scale=0.05
    at_rest="bash $src/tests/integration/demo/firmware_restart_at_rest.sh $bin $out/roots/desktop"
    ;;
  # The agent's limit for the mouse's return is 60 s at its scale: 30 s here,
  # for a mouse that is away 20 s of real time.
  firmware-back) scale=0.5 ;;
  *) scale=1 ;;
esac

status=0
# The app's wait for each word of the agent outlasts the read-back's 60 s wait
# for a flashed device, in which the run sends no progress.
DEMO_MACHINE=desktop DEMO_CASE_DIR="$out/case" DEMO_NO_UPDATER_SETUP=1 VYX_TIME_SCALE=$scale DEMO_UPDATE_WAIT=300 \
  DEMO_WAIT=120 DEMO_AT_REST="$at_rest" bash "$src/scripts/demo-run.sh" "$bin" "$out/roots" > "$out/run.txt" 2>&1 ||
  status=$?
cat "$out/run.txt"
errors=0
problem() { echo "demo_device_cases_test: FAIL: $*"; errors=$((errors + 1)); }

root="$out/roots/desktop"
data="$root/drive_c/ProgramData/Kova/Vyx Pulse Agent"
agent_log="$data/VyxPulseAgent.log"
# The value of KEY in the deviceinfo.ini section SECTION ("" when absent).
record() {
  python3 - "$data/deviceinfo.ini" "$1" "$2" <<'EOF'
import sys
path, section, key = sys.argv[1:]
raw = open(path, "rb").read()
text = raw.decode("utf-16") if raw[:2] in (b"\xff\xfe", b"\xfe\xff") else raw.decode("utf-8", "replace")
current = None
for line in text.lstrip("\ufeff").splitlines():
    line = line.strip()
    if line.startswith("[") and line.endswith("]"):
        current = line[1:-1]
    elif current == section and "=" in line and line.split("=", 1)[0].strip() == key:
        print(line.split("=", 1)[1].strip())
        break
EOF
}
expect_record() {
  local got
  got=$(record "$1" "$2")
  [ "$got" = "$3" ] || problem "$case_name: [$1] $2 is '$got', not '$3'"
}
mouse_lines() { grep -E "^desktop \| \[[0-9]+/[0-9]+\] KM520 VORTEX .*(done|failed)" "$out/run.txt"; }

case "$case_name" in
  firmware)
    [ "$status" -ne 0 ] || problem "firmware: the run passed although the mouse's firmware is still 1.0.0"
    mouse_lines | grep -q "failed (error 18)" || problem "firmware: the mouse is not told failed with 18"
    grep -qF "[DeviceUpdatebydevicename][FW] KM520 VORTEX reads 1.0.0 after the flash, offered 1.1.0" "$agent_log" ||
      problem "firmware: no read-back of the firmware after the flash"
    grep -qE "mouse-fw\.zip setup\.exe" "$root/demo/installers.log" || problem "firmware: the flash tool did not run"
    # The failed step goes by one name, the app's and the demo's, and the demo
    # points to the agent's log, which holds the mouse's failure; the summary
    # does not take the tool's exit 0 for an installed firmware.
    grep -qxF "desktop | app: step 6 (update all) failed: an item failed" "$out/run.txt" ||
      problem "firmware: the app does not name its failed step 'update all'"
    grep -qxF "demo: desktop: step 'update all' failed; read $agent_log" "$out/run.txt" ||
      problem "firmware: the demo does not name its failed step 'update all' and the agent's log to read"
    [ "$(grep -cE "step ([0-9]+ \(.*\)|'.*') failed" "$out/run.txt")" -eq 2 ] ||
      problem "firmware: the failed step is named other than once by the app and once by the demo"
    grep -qE "^summary: desktop: package mouse-fw\.zip: .*, KM520 VORTEX reads 1\.0\.0 after the flash, offered 1\.1\.0: not installed" \
      "$out/run.txt" || problem "firmware: the summary does not say that the flash installed nothing"
    expect_record "KM520 VORTEX_2D191A61" FWLocalVersion 1.0.0
    expect_record "KM520 VORTEX_2D191A61" FWServerVersion 1.1.0
    expect_record "KM520 VORTEX_2D191A61" ErrorCode 18
    expect_record "KM520 VORTEX_2D191A61" LocalVersion 1.2.0.0
    expect_record "KM520 VORTEX_2D191A61" Plugin 1
    ;;
  firmware-back)
    [ "$status" -eq 0 ] || problem "firmware-back: demo-run.sh ended with status $status"
    mouse_lines | grep -q "done" || problem "firmware-back: the mouse is not told done"
    grep -qF "[DeviceUpdatebydevicename][FW] KM520 VORTEX reads 1.1.0 after the flash, offered 1.1.0" "$agent_log" ||
      problem "firmware-back: the read-back did not wait for the mouse's 1.1.0"
    ! grep -q "is not back after its flash" "$agent_log" || problem "firmware-back: the mouse was judged not back"
    grep -qE "mouse-fw\.zip setup\.exe" "$root/demo/installers.log" || problem "firmware-back: the flash tool did not run"
    # The mouse is silent for its 20 s: the app says that it waits, naming it.
    grep -qF "desktop |   ... waiting for the agent (KM520 VORTEX: nothing for 10 s)" "$out/run.txt" ||
      problem "firmware-back: the app did not say that it waits for the silent mouse"
    # From the tool's exit to the read-back's line: the wait lasted the mouse's 20 s.
    python3 - "$agent_log" <<'EOF' || problem "firmware-back: the read-back came less than 20 s after the flash tool"
import re, sys
from datetime import datetime
def stamp(line):
    m = re.match(r"\[(\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}\.\d{6})\]", line)
    return datetime.strptime(m.group(1), "%Y-%m-%d %H:%M:%S.%f") if m else None
lines = open(sys.argv[1], encoding="utf-8", errors="replace").read().splitlines()
tool = [stamp(l) for l in lines if "[Update] DeviceFWUpdateSuccess" in l]
read = [stamp(l) for l in lines if "KM520 VORTEX reads 1.1.0 after the flash" in l]
sys.exit(0 if tool and read and tool[0] and read[0] and (read[0] - tool[0]).total_seconds() >= 19 else 1)
EOF
    grep -qE "^summary: desktop: package mouse-fw\.zip: .*, KM520 VORTEX reads 1\.1\.0 after the flash: installed$" "$out/run.txt" ||
      problem "firmware-back: the summary does not say that the flash installed 1.1.0"
    expect_record "KM520 VORTEX_2D191A61" FWLocalVersion 1.1.0
    expect_record "KM520 VORTEX_2D191A61" FWServerVersion 1.1.0
    expect_record "KM520 VORTEX_2D191A61" ErrorCode 0
    # The flash tool's unplug is dropped, not queued for a plug-out flow; the
    # mouse's return is queued and its flow ran, after the item, before the
    # agent was stopped.
    ! grep -qF "Disconnected : 2D191A61" "$agent_log" ||
      problem "firmware-back: the flash tool's unplug of the mouse ran as a plug-out"
    python3 - "$agent_log" <<'EOF' || problem "firmware-back: the mouse's return had no plug flow after the item"
import sys
log = open(sys.argv[1], encoding="utf-8", errors="replace").read()
done = log.find("KM520 VORTEX reads 1.1.0 after the flash")
plug = log.find("Connected : 2D191A61", done)
sys.exit(0 if done >= 0 and plug >= 0 and log.find("[addUSBDeviceinfo] End", plug) >= 0 else 1)
EOF
    expect_record "KM520 VORTEX_2D191A61" Plugin 1
    grep -qE "^summary: desktop: recorded devices: .*KM520 VORTEX \(Mouse\)" "$out/run.txt" ||
      problem "firmware-back: the summary's recorded devices leave out the plugged mouse"
    ;;
  firmware-restart)
    # The steps and what each must show are firmware_restart_at_rest.sh's;
    # its lines are in the run's output above.
    [ "$status" -eq 0 ] || problem "firmware-restart: demo-run.sh ended with status $status"
    grep -q "^firmware-restart: FAIL" "$out/run.txt" && problem "firmware-restart: a step failed (its lines above)"
    # The run ends with the machine's summary: the app's count, the flash that
    # installed nothing before the restart, the record as the restarted agent
    # left it; and it does not claim that every offered item was updated.
    grep -qE "^summary: desktop: items updated [0-9]+, failed 1$" "$out/run.txt" ||
      problem "firmware-restart: no summary of the app's update (one item failed)"
    grep -qE "^summary: desktop: package mouse-fw\.zip: .*, KM520 VORTEX is not back after its flash: not installed \(at the flash, before the agent's restart\)$" \
      "$out/run.txt" ||
      problem "firmware-restart: the summary does not say that the mouse was not back after its flash, before the restart"
    grep -qxF "summary: desktop: the records below are as the agent left them after its restart (its log shows 2 start-ups)" \
      "$out/run.txt" || problem "firmware-restart: the summary does not say that its records are the restarted agent's"
    grep -qE "^summary: desktop: deviceinfo\.ini \[KM520 VORTEX\]: .*firmware 1\.1\.0" "$out/run.txt" ||
      problem "firmware-restart: the summary does not show the mouse's record with 1.1.0"
    ! grep -q "every offered item was updated" "$out/run.txt" ||
      problem "firmware-restart: the run says every offered item was updated"
    [ "$(tail -n 1 "$out/run.txt")" = "demo: done; the command run in place of the app passed on: desktop" ] ||
      problem "firmware-restart: the run's last line is not that its steps passed"
    expect_record "KM520 VORTEX_2D191A61" FWLocalVersion 1.1.0
    expect_record "KM520 VORTEX_2D191A61" ErrorCode 0
    ;;
  two-records)
    [ "$status" -eq 0 ] || problem "two-records: demo-run.sh ended with status $status"
    [ "$(mouse_lines | grep -c .)" -eq 1 ] || problem "two-records: the mouse is not updated exactly once"
    mouse_lines | grep -q "done" || problem "two-records: the mouse is not told done"
    for section in "KM520 VORTEX_2D191A61" "KM520 VORTEX_2D191A62"; do
      expect_record "$section" Plugin 1
      expect_record "$section" LocalVersion 1.2.0.0
      expect_record "$section" ContentLocalVersion 20240301
      expect_record "$section" ErrorCode 0
    done
    # One kit package for both records, downloaded once per record.
    grep -qE "^summary: desktop: package mouse-kit\.zip: [0-9]+ bytes, downloaded twice \([0-9]+ bytes\) through netpull " \
      "$out/run.txt" || problem "two-records: the summary does not say that the kit was downloaded twice"
    ;;
esac
keep=1
if [ "$errors" -ne 0 ]; then
  echo "demo_device_cases_test: $case_name FAILED; its roots and the logs its lines name are kept under $out"
  exit 1
fi
if [ "${DEMO_CASE_KEEP:-always}" = failed ]; then
  keep=0
  kept="its folder $out is removed (a case run by hand keeps it)"
else
  rm -rf "$out"/roots/*/"drive_c/Program Files (x86)" "$out"/roots/*/drive_c/Windows
  kept="the logs and records its lines name are kept under $out (the staged programs removed)"
fi
# The last line says what the case showed.
declare -A showed=(
  [firmware]="the flash changed nothing: the mouse was told failed with 18 and its record keeps 1.0.0 and ErrorCode 18 (the run failed on it, as this case expects)"
  [firmware-back]="the mouse came back with 1.1.0 20 s after its flash tool, within the read-back's wait: it was told done, and its record shows 1.1.0, ErrorCode 0 and the mouse plugged in"
  [firmware-restart]="the mouse, away for good after its flash, was told failed with 18 and kept 18 plugged in with 1.0.0; after a restart it showed 1.1.0, and the restarted agent's start-up, reading every record, gave its record 1.1.0 and ErrorCode 0 before any plug-in, with no check"
  [two-records]="the mouse with two PIDs was updated once and told done; both records show the offered HAL and kit, the kit downloaded once per record"
)
echo "demo_device_cases_test: $case_name: $kept"
echo "demo_device_cases_test: $case_name passed: ${showed[$case_name]}"
