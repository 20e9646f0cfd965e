#!/usr/bin/env bash
# Sets up the machine and builds the program, its libraries and tools (no sanitizers).
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
bash "$here/scripts/setup.sh"
cmake -S "$here" -B "$here/build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVYX_TESTS=OFF "$@"
cmake --build "$here/build" -j "$(nproc)"
