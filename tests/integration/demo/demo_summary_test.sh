#!/usr/bin/env bash
# The demo's summary from what a run leaves: bytes per package from whole and
# ranged answers in the content service's request log, the digest check and
# the installer runs per package, and the records' versions.
# Usage: demo_summary_test.sh SOURCE_DIR
set -uo pipefail
src=$1
dir=$(mktemp -d -t vyx-demo-summary.XXXXXX)
trap 'rm -rf "$dir"' EXIT
mkdir -p "$dir/files" "$dir/root/drive_c/ProgramData/Kova/Vyx Pulse Agent"
head -c 1000 /dev/zero > "$dir/files/a.zip"
head -c 300 /dev/zero > "$dir/files/b.zip"
head -c 10 /dev/zero > "$dir/files/c.zip"
head -c 20 /dev/zero > "$dir/files/kit.zip"
head -c 5 /dev/zero > "$dir/files/app.zip"
head -c 5 /dev/zero > "$dir/files/hal.zip"
# Kits downloaded once per record that has them: whole, and in ranged parts.
head -c 20 /dev/zero > "$dir/files/twice.zip"
head -c 10 /dev/zero > "$dir/files/parts.zip"
# Firmware flashes whose tool exits 0: the device reads the offer afterwards,
# reads its old firmware, or is not back.
for package in fw-back fw-same fw-gone; do head -c 8 /dev/zero > "$dir/files/$package.zip"; done
{
  echo '{"method": "HEAD", "path": "/files/a.zip", "headers": {}, "status": 200}'
  echo '{"method": "GET", "path": "/files/a.zip", "headers": {}, "status": 200}'
  echo '{"method": "GET", "path": "/files/a.zip", "headers": {"range": "bytes=0-399"}, "status": 206}'
  echo '{"method": "GET", "path": "/files/a.zip", "headers": {"range": "bytes=400-"}, "status": 206}'
  echo '{"method": "GET", "path": "/files/b.zip", "headers": {}, "status": 200}'
  echo '{"method": "GET", "path": "/files/b.zip", "headers": {}, "status": 404}'
  echo '{"method": "GET", "path": "/files/kit.zip", "headers": {}, "status": 200}'
  for _ in 1 2; do
    echo '{"method": "GET", "path": "/files/twice.zip", "headers": {}, "status": 200}'
    echo '{"method": "GET", "path": "/files/parts.zip", "headers": {}, "status": 200}'
    echo '{"method": "GET", "path": "/files/parts.zip", "headers": {"range": "bytes=0-4"}, "status": 206}'
    echo '{"method": "GET", "path": "/files/parts.zip", "headers": {"range": "bytes=5-"}, "status": 206}'
  done
  echo 'not json'
} > "$dir/requests.log"
{
  echo '[info] [Initialize] Initialize end'
  echo '[debug] [Download] Path : https://content.vyxpulse.test/files/a.zip'
  echo '[debug] [Download Success] Download Times : 0.1'
  echo '[debug] [CheckFileMD5orSha256MatchOrNot] Sha256'
  echo '[debug] [Update] exit_code : 0'
  echo '[debug] [Download] Path : https://content.vyxpulse.test/files/b.zip'
  echo '[debug] [Download Success] Download Times : 0.1'
  echo '[debug] [checkfilemd5] MDS Incorrect'
  echo '[warning] [UnzipWithShell] the package did not pass its digest check; not unpacked'
  echo '[debug] [Download] Path : https://content.vyxpulse.test/files/kit.zip'
  echo '[debug] [Download Success] Download Times : 0.1'
  for package in twice parts twice parts; do
    echo "[debug] [Download] Path : https://content.vyxpulse.test/files/$package.zip"
    echo '[debug] [Download Success] Download Times : 0.1'
  done
  for flash in "fw-back|reads 1.1.0 after the flash, offered 1.1.0" "fw-same|reads 1.0.0 after the flash, offered 1.1.0" \
    "fw-gone|is not back after its flash"; do
    echo "[debug] [Download] Path : https://content.vyxpulse.test/files/${flash%%|*}.zip"
    echo '[debug] [Download Success] Download Times : 0.1'
    echo '[debug] [Update] exit_code : 0'
    echo '[debug] [Update] DeviceFWUpdateSuccess'
    echo '[debug] [Update] exit_code : 0'
    echo '[debug] [DeviceUpdatebydevicename][FW] Waiting up to 60 s for KM520 VORTEX to come back after its flash'
    echo "[debug] [DeviceUpdatebydevicename][FW] KM520 VORTEX ${flash#*|}"
  done
} > "$dir/agent.log"
printf '%s\n' 'a.zip setup.exe /quiet /norestart' 'app.zip uninstall.bat' 'app.zip install.bat' \
  'hal.zip HalSetup.exe /quiet /norestart' 'hal.zip HalSetup.exe /quiet /uninstall /norestart' \
  'hal.zip HalSetup.exe /quiet /norestart' 'fw-back.zip setup.exe' 'fw-same.zip setup.exe' 'fw-gone.zip setup.exe' \
  > "$dir/installers.log"
echo 'app: items updated: 1, failed: 1' > "$dir/app.out"
# Records as the agent writes them: a kind it has no version of holds "0" or
# "none" (the lighting service has no kit; RampartHouseService nothing at all).
printf '%s\r\n' '[LightingService]' 'UpdateMode=VPA' 'APCount=1' 'LocalVersion=5.2.0.0' 'ServerVersion=5.2.0.0' \
  'ContentCount=0' 'ContentLocalVersion=none' 'ContentServerVersion=none' \
  '[RampartHouseService]' 'APCount=0' 'LocalVersion=0' 'ServerVersion=0' \
  'ContentCount=0' 'ContentLocalVersion=none' 'ContentServerVersion=none' \
  > "$dir/root/drive_c/ProgramData/Kova/Vyx Pulse Agent/versioninfo.ini"
printf '%s\r\n' '[ALL MB]' 'DisplayName=KX-Z9 STRATA' 'DeviceType=Motherboard' 'Plugin=1' 'HALCount=1' \
  'LocalVersion=2.3.1.0' 'ServerVersion=2.4.0.0' 'ContentCount=1' 'ContentLocalVersion=0' 'ContentServerVersion=20240301' \
  '[KM520 VORTEX_2D191A61]' 'Name=KM520 VORTEX' 'DeviceType=Mouse' 'Plugin=1' 'FWCount=1' \
  'FWLocalVersion=1.10' 'FWServerVersion=1.20' \
  > "$dir/root/drive_c/ProgramData/Kova/Vyx Pulse Agent/deviceinfo.ini"

# The summary of the records under ROOT ($1) and the agent's log LOG ($2), into $dir/out.
summarise() {
  python3 "$src/tests/peers/demo_summary.py" --machine m --root "$1" --app "$dir/app.out" \
    --requests "$dir/requests.log" --files "$dir/files" --installers "$dir/installers.log" --log "$2" > "$dir/out"
}
errors=0
# Each of the lines given is a whole line of the summary.
expect_lines() {
  local line
  for line in "$@"; do
    grep -qxF -- "$line" "$dir/out" || { echo "FAIL: missing line: $line"; errors=1; }
  done
}
summarise "$dir/root" "$dir/agent.log"
status=$?
[ "$status" -eq 0 ] || { echo "FAIL: status $status"; errors=1; }
expect_lines \
  "summary: m: items updated 1, failed 1" \
  "summary: m: package a.zip: 1000 of 1000 bytes downloaded through netpull in 3 requests (2 ranged parts), digest checked, unpacked, installer ran 1 time (setup.exe /quiet /norestart), exit code 0, installed" \
  "summary: m: package b.zip: 300 of 300 bytes downloaded through netpull in 1 request, digest MISMATCH" \
  "summary: m: package kit.zip: 20 of 20 bytes downloaded through netpull in 1 request, digest checked, unpacked (content, no installer)" \
  "summary: m: package c.zip: 0 of 10 bytes downloaded through netpull in 0 requests, not fetched by the agent" \
  "summary: m: package twice.zip: 20 bytes, downloaded twice (40 bytes) through netpull in 2 requests, digest checked, unpacked (content, no installer)" \
  "summary: m: package parts.zip: 10 bytes, downloaded twice (20 bytes) through netpull in 6 requests (4 ranged parts), digest checked, unpacked (content, no installer)" \
  "summary: m: package fw-back.zip: 0 of 8 bytes downloaded through netpull in 0 requests, digest checked, unpacked, installer ran 1 time (setup.exe), exit code 0 (accepted as the flash tool's success; what the device reads after the flash decides), KM520 VORTEX reads 1.1.0 after the flash: installed" \
  "summary: m: package fw-same.zip: 0 of 8 bytes downloaded through netpull in 0 requests, digest checked, unpacked, installer ran 1 time (setup.exe), exit code 0 (accepted as the flash tool's success; what the device reads after the flash decides), KM520 VORTEX reads 1.0.0 after the flash, offered 1.1.0: not installed (the flash changed nothing)" \
  "summary: m: package fw-gone.zip: 0 of 8 bytes downloaded through netpull in 0 requests, digest checked, unpacked, installer ran 1 time (setup.exe), exit code 0 (accepted as the flash tool's success; what the device reads after the flash decides), KM520 VORTEX is not back after its flash: not installed" \
  "summary: m: versioninfo.ini [LightingService]: version 5.2.0.0" \
  "summary: m: recorded devices: KX-Z9 STRATA (Motherboard), KM520 VORTEX (Mouse)" \
  "summary: m: deviceinfo.ini [KX-Z9 STRATA]: HAL 2.3.1.0 (offered 2.4.0.0), kit not installed (offered 20240301)" \
  "summary: m: deviceinfo.ini [KM520 VORTEX]: firmware 1.10 (offered 1.20)"
# Each run names the program it started.
grep -qF "package app.zip: 0 of 5 bytes downloaded through netpull in 0 requests, not fetched by the agent, unpacked, installer ran 2 times (uninstall.bat; install.bat)" "$dir/out" ||
  { echo "FAIL: the installer runs of app.zip do not name their programs"; errors=1; }
# A HAL installed, removed and installed again says why.
grep -qF "installer ran 3 times (HalSetup.exe /quiet /norestart; HalSetup.exe /quiet /uninstall /norestart; HalSetup.exe /quiet /norestart), installed, removed and installed again: the HAL flow does so when the installed HAL is older than 2.3.0 or none" "$dir/out" ||
  { echo "FAIL: the HAL's second install is not explained"; errors=1; }
if grep -F "package app.zip" "$dir/out" | grep -qF "installed again"; then
  echo "FAIL: an uninstall then install is taken for the HAL's reinstall"; errors=1
fi
# A device goes by one name: never its record's section name (unless another
# record goes by the same name, below).
if grep -E "ALL MB|_2D191A61" "$dir/out"; then echo "FAIL: a device named by its record section"; errors=1; fi
# A record section without any version gets no line.
if grep -F "[RampartHouseService]" "$dir/out"; then echo "FAIL: a line for a section without versions"; errors=1; fi
# One start-up: nothing is said of a restart.
if grep -F "agent's restart" "$dir/out"; then echo "FAIL: a restart named where the agent started once"; errors=1; fi
[ "$errors" -eq 0 ] || { cat "$dir/out"; exit 1; }

# The agent restarted after the flashes: each flash's outcome is said to be the
# one before the restart, and the records the restarted agent's.
{ cat "$dir/agent.log"; echo '[info] [Initialize] Initialize end'; } > "$dir/restarted.log"
summarise "$dir/root" "$dir/restarted.log"
expect_lines \
  "summary: m: package fw-gone.zip: 0 of 8 bytes downloaded through netpull in 0 requests, digest checked, unpacked, installer ran 1 time (setup.exe), exit code 0 (accepted as the flash tool's success; what the device reads after the flash decides), KM520 VORTEX is not back after its flash: not installed (at the flash, before the agent's restart)" \
  "summary: m: the records below are as the agent left them after its restart (its log shows 2 start-ups)"
grep -qE "^summary: m: package fw-back\.zip: .*installed \(at the flash, before the agent's restart\)$" "$dir/out" ||
  { echo "FAIL: the installed flash is not said to be before the restart"; errors=1; }
python3 - "$dir/out" <<'EOF2' || { echo "FAIL: the restart's line does not come before the records' lines"; errors=1; }
import sys
lines = open(sys.argv[1]).read().splitlines()
note = [i for i, l in enumerate(lines) if "after its restart" in l]
records = [i for i, l in enumerate(lines) if l.startswith("summary: m: deviceinfo.ini [")]
sys.exit(0 if note and records and note[0] < min(records) else 1)
EOF2
[ "$errors" -eq 0 ] || { cat "$dir/out"; exit 1; }

# Two records of one model (two PIDs) go by the same name: each record's lines
# are labelled by its section, so the two are told apart.
twin="$dir/twin/drive_c/ProgramData/Kova/Vyx Pulse Agent"
mkdir -p "$twin"
for pid in 2D191A61 2D191A62; do
  printf '%s\r\n' "[KM520 VORTEX_$pid]" 'Name=KM520 VORTEX' 'DeviceType=Mouse' 'Plugin=1' "PID=$pid" 'HALCount=1' \
    'LocalVersion=1.2.0.0' 'ServerVersion=1.2.0.0' 'ContentCount=1' 'ContentLocalVersion=20240301' \
    'ContentServerVersion=20240301'
done > "$twin/deviceinfo.ini"
summarise "$dir/twin" "$dir/agent.log"
expect_lines \
  "summary: m: recorded devices: KM520 VORTEX_2D191A61 (Mouse), KM520 VORTEX_2D191A62 (Mouse)" \
  "summary: m: deviceinfo.ini [KM520 VORTEX_2D191A61]: HAL 1.2.0.0, kit 20240301" \
  "summary: m: deviceinfo.ini [KM520 VORTEX_2D191A62]: HAL 1.2.0.0, kit 20240301"
if grep -qF "[KM520 VORTEX]" "$dir/out"; then echo "FAIL: two records under one label"; errors=1; fi
[ "$errors" -eq 0 ] || { cat "$dir/out"; exit 1; }
echo "demo_summary_test: passed"
