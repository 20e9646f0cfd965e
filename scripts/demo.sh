#!/usr/bin/env bash
# The demo: installs what is needed, builds, and then runs the agent's main job
# on a simulated desktop and a simulated notebook (scripts/demo-run.sh): each in
# a fresh root under ./demo-root, with the local peers, inside the sandbox;
# a small control-centre app shows what the agent found, checks the versions,
# updates everything offered, and the run ends with a summary per machine.
# DEMO_MACHINE=desktop or notebook runs one machine; VYX_TIME_SCALE sets the
# agent's time scale (default 0.05). DEMO_BUILD_ONLY=1 stops after the build
# (bench/idle.sh runs the demo's build its own way).
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
bash "$here/scripts/setup.sh"

# The simulated driver and card-maker libraries and the demo's peers live with
# the tests, so the demo build configures them too but builds only what it runs.
build="$here/build"
source "$here/scripts/configure.sh"
configure_build "$here" "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVYX_TESTS=ON
cmake --build "$build" -j "$(nproc)" --target demo_programs

[ "${DEMO_BUILD_ONLY:-}" != 1 ] || exit 0
exec bash "$here/scripts/demo-run.sh" "$build/bin" "${DEMO_ROOT:-$here/demo-root}"
