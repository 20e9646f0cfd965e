#!/usr/bin/env bash
# Builds everything and runs the agent in console mode on a demo root: an
# emulated Windows side in ./demo-root, staged as the set-up would leave it
# (program, libraries, settings, the installed service) on a simulated desktop
# machine (tests/fixtures/machines/demo-desktop.scenario). Stop it with Ctrl-C,
# or set DEMO_SECONDS to stop it by itself.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
bash "$here/scripts/setup.sh"

# The simulated driver and card-maker libraries live with the tests, so the
# demo build configures them too but builds only what it runs.
build="$here/build"
cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVYX_TESTS=ON
cmake --build "$build" -j "$(nproc)" --target \
  VyxPulseAgent vyxreg vyxsc file_courier netpull scoutline glowbridge \
  sim_kvio vyx-simmachine sim_gpupeer sim_tabulon scoutline_probe
bin="$build/bin"

export VYX_ROOT=${VYX_ROOT:-$here/demo-root}
export VYX_TIME_SCALE=${VYX_TIME_SCALE:-0.01}
bash "$here/scripts/stage-root.sh" "$bin" "$VYX_ROOT"
"$bin/vyx-simmachine" build "$here/tests/fixtures/machines/demo-desktop.scenario" "$VYX_ROOT" --driver "$bin/KvIO3.dll"
app="$VYX_ROOT/drive_c/Program Files (x86)/Kova/Vyx Pulse Agent"
cp -f "$bin/GpuPeer_x64.dll" "$bin/Tabulon_x64.dll" "$app/vga/"

echo "demo: VYX_ROOT=$VYX_ROOT VYX_TIME_SCALE=$VYX_TIME_SCALE"
"$bin/vyxsc" query "Vyx Pulse Agent" || true
echo "demo: the port and memory driver's service:"
"$bin/vyxsc" query Razovuz3 || true
echo "demo: what the detection library finds on this machine:"
"$bin/scoutline_probe" "$app/Scoutline.dll" | grep -E '^(version|count|ids|id):' || true

status=0
if [ -n "${DEMO_SECONDS:-}" ]; then
  timeout --signal=TERM "$DEMO_SECONDS" "$app/VyxPulseAgent" -console || status=$?
else
  "$app/VyxPulseAgent" -console || status=$?
fi
if [ -n "${DEMO_SECONDS:-}" ] && [ "$status" -eq 124 ]; then
  echo "demo: the agent ran until stopped after $DEMO_SECONDS s"
else
  echo "demo: the agent ended with exit status $status"
fi
echo "demo: log at $VYX_ROOT/drive_c/ProgramData/Kova/Vyx Pulse Agent/VyxPulseAgent.log"
