#!/usr/bin/env bash
# Installs the Debian packages the project needs to build, run its demo and run its tests.
# Safe to run again: apt-get skips what is already there.
set -euo pipefail

packages=(
  build-essential g++ cmake ninja-build pkg-config git
  libgtest-dev libgmock-dev googletest libbenchmark-dev
  libcpprest-dev libcrypto++-dev libboost-log-dev libboost-thread-dev
  libtinyxml2-dev libtinyxml-dev libcurl4-openssl-dev libarchive-dev
  libsystemd-dev libudev-dev libssl-dev
  python3 openssl zip unzip iproute2 util-linux procps
  # The fuzz targets' build (scripts/fuzz.sh, in CI too): clang, and the
  # libFuzzer and sanitizer runtimes, which clang only recommends.
  clang libclang-rt-14-dev
)

# One question to dpkg for all of them; a package it does not know gives no line.
installed=$(dpkg-query -W -f='${Package} ${Status}\n' "${packages[@]}" 2>/dev/null |
  awk '$2 == "install" && $3 == "ok" && $4 == "installed" { print $1 }' || true)
missing=()
for p in "${packages[@]}"; do
  grep -qxF "$p" <<< "$installed" || missing+=("$p")
done

if ((${#missing[@]})); then
  echo "setup: installing ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  sudo_cmd=()
  [ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
  "${sudo_cmd[@]}" apt-get update -qq
  "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
