#!/usr/bin/env bash
# Builds everything and runs the agent in console mode on a demo root: an emulated
# Windows side in ./demo-root with the program and libraries installed where the
# service expects them. Stop it with Ctrl-C (or set DEMO_SECONDS to stop by itself).
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
bash "$here/scripts/build.sh"

export VYX_ROOT=${VYX_ROOT:-$here/demo-root}
export VYX_TIME_SCALE=${VYX_TIME_SCALE:-0.01}
bash "$here/scripts/stage-root.sh" "$here/build/bin" "$VYX_ROOT"

echo "demo: VYX_ROOT=$VYX_ROOT VYX_TIME_SCALE=$VYX_TIME_SCALE"
agent="$here/build/bin/VyxPulseAgent"
if [ -n "${DEMO_SECONDS:-}" ]; then
  timeout --signal=TERM "$DEMO_SECONDS" "$agent" -console || true
else
  "$agent" -console
fi
echo "demo: log at $VYX_ROOT/drive_c/ProgramData/Kova/Vyx Pulse Agent/VyxPulseAgent.log"
