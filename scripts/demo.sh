#!/usr/bin/env bash
# Builds everything and runs the agent in console mode on a demo root: an
# emulated Windows side in ./demo-root, staged as the set-up would leave it
# (program, libraries, settings, the installed service). Stop it with Ctrl-C,
# or set DEMO_SECONDS to stop it by itself.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
bash "$here/scripts/build.sh"

export VYX_ROOT=${VYX_ROOT:-$here/demo-root}
export VYX_TIME_SCALE=${VYX_TIME_SCALE:-0.01}
bash "$here/scripts/stage-root.sh" "$here/build/bin" "$VYX_ROOT"

echo "demo: VYX_ROOT=$VYX_ROOT VYX_TIME_SCALE=$VYX_TIME_SCALE"
"$here/build/bin/vyxsc" query "Vyx Pulse Agent" || true
agent="$VYX_ROOT/drive_c/Program Files (x86)/Kova/Vyx Pulse Agent/VyxPulseAgent"
status=0
if [ -n "${DEMO_SECONDS:-}" ]; then
  timeout --signal=TERM "$DEMO_SECONDS" "$agent" -console || status=$?
else
  "$agent" -console || status=$?
fi
echo "demo: the agent ended with exit status $status"
echo "demo: log at $VYX_ROOT/drive_c/ProgramData/Kova/Vyx Pulse Agent/VyxPulseAgent.log"
