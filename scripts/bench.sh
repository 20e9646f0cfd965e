#!/usr/bin/env bash
# Builds the benchmarks (optimised, no sanitizers) and runs the one named, or all.
# Usage: scripts/bench.sh [name]
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
bash "$here/scripts/setup.sh"
cmake -S "$here" -B "$here/build-bench" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVYX_TESTS=OFF -DVYX_BENCH=ON
cmake --build "$here/build-bench" -j "$(nproc)"
for b in "$here"/bench/*; do
  name=$(basename "$b"); name=${name%.*}
  [ -n "${1:-}" ] && [ "$1" != "$name" ] && continue
  case "$b" in
    *.cpp) echo "== $name"; "$here/build-bench/bin/bench_$name" ;;
    *.sh)  echo "== $name"; bash "$b" "$here/build-bench/bin" ;;
  esac
done
