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
# invariant held; the last line names the outcome.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
[ $# -ge 1 ] && [ $# -le 3 ] || { echo "usage: soak.sh SEED [SECONDS [BIN]]" >&2; exit 2; }
seed=$1
seconds=${2:-60}
case "$seed" in ''|*[!0-9]*) echo "soak: SEED must be a whole number, not '$seed'" >&2; exit 2 ;; esac
case "$seconds" in ''|*[!0-9]*) echo "soak: SECONDS must be a whole number, not '$seconds'" >&2; exit 2 ;; esac
bin=${3:-$here/build-test/bin}
for program in soak_driver vyxreg VyxPulseAgent demo_peers vyx-simmachine; do
  if [ ! -x "$bin/$program" ]; then
    echo "soak: $bin/$program is missing: run 'bash scripts/test.sh' first (it builds build-test)," \
      "or pass a build's bin folder as the third argument" >&2
    echo "soak: seed $seed: NOT RUN (no build)"
    exit 2
  fi
done
bin=$(cd "$bin" && pwd)
out=$(mktemp -d -t vyx-soak.XXXXXX)
if [ "${SOAK_KEEP:-}" = 1 ]; then echo "soak: the root stays at $out/roots/desktop"; else trap 'rm -rf "$out"' EXIT; fi

# The older installation: the versions of the demo desktop's installed set,
# without the agent's settings of its package key.
sed '/^\[HKEY_LOCAL_MACHINE\\SOFTWARE\\Kova\\VyxPulseAgentPackage\]/,$d' \
  "$here/tests/fixtures/content/demo-desktop-installed.reg" > "$out/older.reg"
[ -s "$out/older.reg" ] || { echo "soak: seed $seed: FAILED (the older installation's values could not be made)"; exit 1; }

status=0
DEMO_MACHINE=desktop VYX_TIME_SCALE=1 \
  DEMO_AT_REST="$bin/soak_driver --root $out/roots/desktop --seed $seed --seconds $seconds --older $out/older.reg --vyxreg $bin/vyxreg" \
  bash "$here/scripts/demo-run.sh" "$bin" "$out/roots" > "$out/run.txt" 2>&1 || status=$?
# The run's own closing line names the demo; the soak's outcome is said last.
grep -v '^demo: done; ' "$out/run.txt" || true
if [ "$status" -ne 0 ]; then
  echo "soak: the agent's request lines:"
  grep -E '\[SocketServer\]\[(RH|Zuvizuz)\]|Connected : ' \
    "$out/roots/desktop/drive_c/ProgramData/Kova/Vyx Pulse Agent/VyxPulseAgent.log" 2> /dev/null | tail -n 300 || true
  echo "soak: seed $seed: FAILED (status $status; the lines above name the failed step or the broken invariants)"
  exit 1
fi
echo "soak: seed $seed: passed (${seconds} s, every invariant held)"
