#!/usr/bin/env bash
# The one reading of a lighting kit on a demo machine with one app: a kit
# whose content folder is missing is not installed, whatever its LumoKit value
# or its record says (restart_driver.cpp --kit says what each way holds the
# agent to). The machine is the demo's (scripts/demo-run.sh), its own
# catalogue and packages; the driver runs in place of the demo's app once the
# first agent's start-up has ended.
# A case that fails keeps its folder (the roots, logs and records its lines
# name; not the roots' staged programs) and says where; one that passes
# removes it.
# Usage: kit_reading_test.sh BIN SOURCE_DIR desktop|notebook centre|editor restart|removed
set -uo pipefail
[ $# -eq 5 ] || { echo "usage: kit_reading_test.sh BIN SOURCE_DIR desktop|notebook centre|editor restart|removed" >&2; exit 2; }
bin=$1
src=$2
machine=$3
app=$4
way=$5
for program in restart_driver vyxreg VyxPulseAgent demo_peers vyx-simmachine; do
  [ -x "$bin/$program" ] || { echo "kit_reading_test: $bin/$program is missing" >&2; exit 2; }
done
out=$(mktemp -d -t vyx-kit-reading.XXXXXX)
keep=0
trap '[ "$keep" = 1 ] || rm -rf "$out"' EXIT

status=0
driver="$bin/restart_driver --root $out/roots/$machine --machine $machine --app $app --kit $way --bin $bin"
DEMO_MACHINE=$machine DEMO_AT_REST="$driver" bash "$src/scripts/demo-run.sh" "$bin" "$out/roots" > "$out/run.txt" 2>&1 ||
  status=$?
grep -v '^demo: done; ' "$out/run.txt"
if [ "$status" -ne 0 ]; then
  keep=1
  rm -rf "$out/roots/$machine/drive_c/Program Files (x86)"
  echo "kit_reading_test: $machine, $app ($way): FAILED (status $status); the roots, logs and records stay in $out"
  exit 1
fi
echo "kit_reading_test: $machine, $app ($way): passed"
