#!/usr/bin/env bash
# The control centre's update of everything on a demo machine whose temporary
# folder cannot hold a package unpacked: the agent's temporary folder is a
# tmpfs of 8 MiB (demo-run.sh's DEMO_TEMP_SIZE, mounted in the sandbox's own
# mount namespace) and every package of the machine's catalogue carries an
# entry of 32 MiB of zeros before its own entries (demo_packages.py's "zeros";
# the catalogue gives the digests of the packages as served, so each passes
# its digest check). No package unpacks whole, and the run must show it:
#   - one "[UnzipWithShell] unpack of ... failed; removed" line per package
#     the agent downloaded (an item's flow stops at its first failed step, so
#     some packages are not downloaded at all);
#   - no program started: no line in the installers' log, no
#     "[Update][CreateProcess]" line in the agent's log (an installer of zeros
#     fails to start with "Create Error!"), no framework start;
#   - no version written: the LumoKit values are none but the installed ones,
#     and the list after the update shows every item outdated exactly as after
#     the check (the same installed and offered versions);
#   - every item told a non-zero code, none told done.
# A case that fails keeps its folder and says where; one that passes removes it.
# Usage: demo_temp_full_test.sh BIN SOURCE_DIR desktop|notebook
set -uo pipefail
[ $# -eq 3 ] || { echo "usage: demo_temp_full_test.sh BIN SOURCE_DIR desktop|notebook" >&2; exit 2; }
bin=$1
src=$2
m=$3
case "$m" in desktop|notebook) ;; *) echo "demo_temp_full_test: no demo machine '$m'" >&2; exit 2 ;; esac
out=$(mktemp -d -t vyx-demo-temp-full.XXXXXX)
keep=0
trap '[ "$keep" = 1 ] || rm -rf "$out"' EXIT
mkdir -p "$out/case"
fixtures="$src/tests/fixtures/content"

# Every package with its zeros first. The updater runtime is installed: the
# recovery worker, which runs its set-up when it is not, starts nothing.
printf '%s\n' "Windows Registry Editor Version 5.00" "" '[HKEY_LOCAL_MACHINE\SOFTWARE\WOW6432Node\Kova\Update]' \
  '"version"="1.3.36.0"' > "$out/case/installed.reg"
python3 - "$fixtures/demo-$m.json" "$out/case/catalogue.json" <<'EOF' || exit 1
import json, sys
with open(sys.argv[1]) as f:
    catalogue = json.load(f)
for recipe in catalogue["packages"].values():
    recipe["zeros"] = 32 << 20
with open(sys.argv[2], "w") as f:
    json.dump(catalogue, f, indent=1)
EOF

status=0
DEMO_MACHINE=$m DEMO_CASE_DIR="$out/case" DEMO_TEMP_SIZE=8m VYX_TIME_SCALE=1 \
  bash "$src/scripts/demo-run.sh" "$bin" "$out/roots" > "$out/run.txt" 2>&1 || status=$?
cat "$out/run.txt"
errors=0
problem() { echo "demo_temp_full_test: FAIL: $m: $*"; errors=$((errors + 1)); }

root="$out/roots/$m"
data="$root/drive_c/ProgramData/Kova/Vyx Pulse Agent"
agent_log="$data/VyxPulseAgent.log"
app_out="$root/demo/app.out"

# The run fails on its items, and on nothing before them.
[ "$status" -ne 0 ] || problem "the run passed although no package could be unpacked"
grep -qxF "$m | app: step 6 (update all) failed: an item failed" "$out/run.txt" ||
  problem "the app's update all did not end with failed items"

# Each package the agent downloaded failed its unpack on its entry of zeros,
# not written whole, and was taken back: once per download.
downloads=$(grep -cE '\[Download\] (CN )?Path : ' "$agent_log")
zeros=$(grep -cE '\[UnzipWithShell\] [^ ]*/zeros\.bin not written whole' "$agent_log")
taken_back=$(grep -cE '\[UnzipWithShell\] unpack of .* failed; removed ' "$agent_log")
[ "$downloads" -gt 0 ] || problem "the agent downloaded no package"
[ "$zeros" -eq "$downloads" ] || problem "$zeros entries of zeros not written whole for $downloads downloads"
[ "$taken_back" -eq "$downloads" ] || problem "$taken_back failed unpacks logged for $downloads downloads"

# No program started.
[ ! -s "$root/demo/installers.log" ] || problem "installers ran: $(tr '\n' ';' < "$root/demo/installers.log")"
! grep -qF "[Update][CreateProcess]" "$agent_log" || problem "the agent started a program"
[ ! -s "$root/drive_c/ProgramData/Kova/RampartDevice/kova_framework.log" ] || problem "the framework program started"

# No version written: every LumoKit value is one the installation had.
VYX_ROOT="$root" "$bin/vyxreg" export 'HKLM\SOFTWARE\Kova\VPAinfo\LumoKit' "$out/lumokit.reg" /y > /dev/null 2>&1 ||
  : > "$out/lumokit.reg"
while read -r value; do
  grep -qxF -- "$value" <(tr -d '\r' < "$fixtures/demo-$m-installed.reg") ||
    problem "a LumoKit value was written: $value"
done < <(tr -d '\r' < "$out/lumokit.reg" | grep '^"')

# Every item told a code other than 0, none told done; the list after the
# update offers every item as the check found it.
results=$(grep -E '^\[[0-9]+/[0-9]+\] .*  (done|failed \(error .*\))$' "$app_out")
[ -n "$results" ] || problem "no item was told a result"
! grep -q '  done$' <<< "$results" || problem "items were told done: $(grep '  done$' <<< "$results" | tr '\n' ';')"
! grep -qE '  failed \(error (0|\?)\)$' <<< "$results" || problem "an item was told failed without a code"
python3 - "$app_out" <<'EOF' || problem "the list after the update does not offer every item as after the check"
import sys
lines = open(sys.argv[1]).read().splitlines()
update = lines.index("app: update all ...")
before = [l for l in lines[:update] if l.startswith("outdated: ")]
after = [l for l in lines[update:] if l.startswith("outdated: ")]
print("demo_temp_full_test: outdated after the check: %d, after the update: %d" % (len(before), len(after)))
sys.exit(0 if before and sorted(before) == sorted(after) else 1)
EOF

if [ "$errors" -ne 0 ]; then
  keep=1
  rm -rf "$root/drive_c/Program Files (x86)" "$root/drive_c/Windows"
  echo "demo_temp_full_test: $m FAILED; the roots, logs and records stay in $out"
  exit 1
fi
echo "demo_temp_full_test: $m passed: $downloads downloads, each unpack failed and taken back; no program started," \
  "no version written, every item told a code and offered again"
