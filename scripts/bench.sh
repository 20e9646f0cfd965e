#!/usr/bin/env bash
# Builds the benchmarks (optimised, no sanitizers) and runs the one named, or all.
# Usage: scripts/bench.sh [name]
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)

# The benchmarks are bench/<name>.cpp (a program of the build) and
# bench/<name>.sh (a script given the build's bin folder).
names=()
for b in "$here"/bench/*.cpp "$here"/bench/*.sh; do
  [ -e "$b" ] || continue
  name=$(basename "$b"); names+=("${name%.*}")
done
usage() { echo "usage: scripts/bench.sh [name]   (no name: all of them; names: ${names[*]})"; }
case "${1:-}" in
  -h|--help) usage; exit 0 ;;
esac
# A name it does not know is refused before anything is built.
if [ $# -gt 1 ] || { [ -n "${1:-}" ] && ! printf '%s\n' "${names[@]}" | grep -qxF -- "$1"; }; then
  [ $# -gt 1 ] || echo "bench: no benchmark named '$1'" >&2
  usage >&2
  exit 2
fi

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
