#!/usr/bin/env bash
# The soak of the agent on the demo desktop at real time: the demo's run step
# (scripts/demo-run.sh) stages the root, the peers and the agent in the
# sandbox, and in place of the demo's app tests/integration/soak/soak_driver
# sends both apps' seeded mix of checks and updates, plugs the maker mouse out
# and in, and brings the older installation back now and then, then judges
# the answers, the records and the agent's log (its header lists the rules).
# The same seed sends the same sequence of requests.
# Usage: soak.sh SEED [SECONDS [BIN]]
#   SECONDS  how long requests are sent (default 60)
#   BIN      the build's bin folder (default build-test/bin)
# SOAK_KEEP=1 keeps the root (its path is printed). Exit status 0 when every
# invariant held.
set -uo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
[ $# -ge 1 ] && [ $# -le 3 ] || { echo "usage: soak.sh SEED [SECONDS [BIN]]" >&2; exit 2; }
seed=$1
seconds=${2:-60}
bin=$(cd "${3:-$here/build-test/bin}" && pwd)
out=$(mktemp -d /tmp/vyx-soak.XXXXXX)
if [ "${SOAK_KEEP:-}" = 1 ]; then echo "soak: the root stays at $out/roots/desktop"; else trap 'rm -rf "$out"' EXIT; fi

# The older installation: the versions of the demo desktop's installed set,
# without the agent's settings of its package key.
sed '/^\[HKEY_LOCAL_MACHINE\\SOFTWARE\\Kova\\VyxPulseAgentPackage\]/,$d' \
  "$here/tests/fixtures/content/demo-desktop-installed.reg" > "$out/older.reg"

status=0
DEMO_MACHINE=desktop VYX_TIME_SCALE=1 \
  DEMO_AT_REST="$bin/soak_driver --root $out/roots/desktop --seed $seed --seconds $seconds --older $out/older.reg --vyxreg $bin/vyxreg" \
  bash "$here/scripts/demo-run.sh" "$bin" "$out/roots" > "$out/run.txt" 2>&1 || status=$?
cat "$out/run.txt"
if [ "$status" -ne 0 ]; then
  echo "soak: seed $seed: FAILED (status $status); the agent's request lines:"
  grep -E '\[SocketServer\]\[(RH|Zuvizuz)\]|Connected : ' \
    "$out/roots/desktop/drive_c/ProgramData/Kova/Vyx Pulse Agent/VyxPulseAgent.log" 2> /dev/null | tail -n 300
  exit 1
fi
echo "soak: seed $seed: passed"
