#!/usr/bin/env bash
# An update after a restart of the agent over an older installation, on one
# demo machine with one app (restart_driver.cpp says what it holds the agent
# to). The machine is the demo's (scripts/demo-run.sh, at real time), changed
# for the case:
#   - it starts with the updated installation (fixtures/content/
#     demo-<machine>-updated.reg registered after the demo's own), so that the
#     app's first check records every item as installed;
#   - the desktop is offered the option HAL beside the demo's catalogue (a
#     package whose installer registers OptionHalVersion): a desktop whose
#     option HAL was checked and offered runs no check at its start-up, and
#     the option HAL is one more kind to bring back; and its mouse is offered
#     an SDK, a page and firmware beside its HAL, so that every kind of a
#     device is behind again (its flash tool registers the firmware it
#     flashes and leaves the mouse in its port);
#   - fixtures/content/demo-<machine>-older.reg is the older installation the
#     driver brings back while the agent is down.
# Before the run, the fixtures are held to the catalogue: every value a package
# of it registers is in the updated installation at the package's version and
# in the older one at a version behind it, and the older one changes nothing
# else.
# A case that fails keeps its folder (the roots, logs and records its lines
# name; not the roots' staged programs, some 140 MB a root) and says where;
# one that passes removes it.
# Usage: restart_test.sh BIN SOURCE_DIR desktop|notebook centre|editor WAYS
#   WAYS  the passes after the first check, in order: one, all, or one,all
set -uo pipefail
[ $# -eq 5 ] || { echo "usage: restart_test.sh BIN SOURCE_DIR desktop|notebook centre|editor WAYS" >&2; exit 2; }
bin=$1
src=$2
machine=$3
app=$4
ways=$5
case "$machine" in desktop|notebook) ;; *) echo "restart_test: no demo machine '$machine'" >&2; exit 2 ;; esac
case "$app" in centre|editor) ;; *) echo "restart_test: no app '$app'" >&2; exit 2 ;; esac
for program in restart_driver vyxreg VyxPulseAgent demo_peers vyx-simmachine; do
  [ -x "$bin/$program" ] || { echo "restart_test: $bin/$program is missing" >&2; exit 2; }
done
fixtures="$src/tests/fixtures/content"
updated="$fixtures/demo-$machine-updated.reg"
older="$fixtures/demo-$machine-older.reg"
out=$(mktemp -d -t vyx-restart.XXXXXX)
keep=0
trap '[ "$keep" = 1 ] || rm -rf "$out"' EXIT
mkdir -p "$out/case"
cp "$updated" "$out/case/installed.reg"

python3 - "$fixtures/demo-$machine.json" "$updated" "$older" "$out/case" "$machine" <<'EOF' || exit 1
import json, re, sys
catalogue_file, updated_file, older_file, folder, machine = sys.argv[1:]
with open(catalogue_file) as f:
    catalogue = json.load(f)
def row(id, category, model, version, parameters="", param1="", param2="", param3=""):
    return {"id": id, "category": category, "model": model, "version": version, "parameters": parameters,
            "advanced_param1": param1, "advanced_param2": param2, "advanced_param3": param3,
            "modify_date": "2024-03-01T00:00:00Z"}

def offer(entry, package, registry, dependency_of=None, program="setup.exe"):
    catalogue["profiles"].append(dict(entry, package="{base}/files/" + package, md5="{md5}",
                                      file_hash_sha256="{sha256}", prerequisites=None, brand=1, status=1))
    catalogue["packages"][package] = {"program": program, "registry": [registry]}
    if dependency_of:
        catalogue["dependencies"][dependency_of].append(entry)

if machine == "desktop":
    # The option HAL, and the mouse's SDK, page and firmware (the firmware is
    # offered to a device whose SDK is installed; the mouse shows its page
    # and firmware under the page service's key of its product id, 0x1A61).
    offer(row(905, 13, "OptionHal", "1.1.0.0", "5B0C7E21-94D3-4A6F-8E12-C3D7A9F04B61"), "option-hal.zip",
          ["HKLM\\SOFTWARE\\Kova\\VyxPulseAgentPackage", "OptionHalVersion", "1.1.0.0"])
    page = "HKLM\\SOFTWARE\\WOW6432Node\\Kova\\RampartHttp\\6753"
    offer(row(714, "SDK", "KM520Sdk", "1.1.0.0"), "mouse-sdk.zip",
          ["HKLM\\SOFTWARE\\WOW6432Node\\Kova\\RampartSDK\\KM520Sdk", "Version", "1.1.0.0"], "701",
          "SdkSetup.exe")
    offer(row(715, "HTML", "KM520 Page", "1.1.0.0", "7D3A9B12-6C4E-4F80-9A1D-2E5B8C7F0A36", "null"),
          "mouse-page.zip", [page, "Version", "1.1.0.0"], "701")
    offer(row(712, "Firmware", "1_KM520 FW", "1.1.0", "", "0", "2D191A61", "FWVersion"), "mouse-fw.zip",
          [page, "FWVersion", "1.1.0"], "701")
with open(folder + "/catalogue.json", "w") as f:
    json.dump(catalogue, f, indent=1)

HIVES = {"HKLM": "HKEY_LOCAL_MACHINE", "HKCR": "HKEY_CLASSES_ROOT"}

def values(path):
    found, key = {}, None
    with open(path) as f:
        for line in f:
            line = line.strip()
            if line.startswith("[") and line.endswith("]"):
                key = line[1:-1].lower()
            elif key and line.startswith('"'):
                name, data = re.match(r'"(.*)"="(.*)"$', line).groups()
                found[(key, name.lower())] = data
    return found

def version(text):
    return [int(part) for part in re.findall(r"\d+", text)]

def behind(offered, installed):
    a, b = version(offered), version(installed)
    n = max(len(a), len(b))
    return a + [0] * (n - len(a)) > b + [0] * (n - len(b))

updated, older = values(updated_file), values(older_file)
problems = []
for package, recipe in catalogue["packages"].items():
    for key, name, data in recipe.get("registry", []):
        hive, _, rest = key.partition("\\")
        where = ((HIVES.get(hive, hive) + "\\" + rest).lower(), name.lower())
        if updated.get(where) != data:
            problems.append("%s: the updated installation holds %s for %s \"%s\", not %s"
                            % (package, updated.get(where, "nothing"), key, name, data))
        if where not in older or not behind(data, older[where]):
            problems.append("%s: the older installation does not hold %s \"%s\" behind %s"
                            % (package, key, name, data))
for where, data in older.items():
    if where not in updated or not behind(updated[where], data):
        problems.append("the older installation's %s \"%s\" (%s) is not behind the updated one's"
                        % (where[0], where[1], data))
for problem in problems:
    print("restart_test: fixtures: " + problem)
sys.exit(1 if problems else 0)
EOF

status=0
driver="$bin/restart_driver --root $out/roots/$machine --machine $machine --app $app --ways $ways"
driver="$driver --older $older --updated $updated --bin $bin"
DEMO_MACHINE=$machine VYX_TIME_SCALE=1 DEMO_CASE_DIR="$out/case" DEMO_AT_REST="$driver" \
  bash "$src/scripts/demo-run.sh" "$bin" "$out/roots" > "$out/run.txt" 2>&1 || status=$?
grep -v '^demo: done; ' "$out/run.txt"
if [ "$status" -ne 0 ]; then
  keep=1
  rm -rf "$out/roots/$machine/drive_c/Program Files (x86)"
  echo "restart_test: $machine, $app ($ways): FAILED (status $status); the roots, logs and records stay in $out"
  exit 1
fi
echo "restart_test: $machine, $app ($ways): passed"
