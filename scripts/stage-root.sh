#!/usr/bin/env bash
# Lays out an emulated system root: installs the built program and libraries where
# the service expects them and registers the settings a real set-up would.
# Usage: stage-root.sh BUILD_BIN_DIR ROOT
set -euo pipefail
bin=$1
root=$2
mkdir -p "$root/drive_c/ProgramData/Kova/Vyx Pulse Agent" "$root/drive_c/Windows/System32" \
         "$root/registry" "$root/services" "$root/run"
app="$root/drive_c/Program Files (x86)/Kova/Vyx Pulse Agent"
mkdir -p "$app/vga"
for f in VyxPulseAgent netpull.dll Scoutline.dll; do
  [ -e "$bin/$f" ] && cp -f "$bin/$f" "$app/"
done
[ -e "$bin/GlowBridge_x64.dll" ] && cp -f "$bin/GlowBridge_x64.dll" "$app/vga/"

# Settings that a Windows build would compile in live in the package key.
if [ -x "$bin/vyxreg" ]; then
  export VYX_ROOT=$root
  settings=$(dirname "$0")/settings.reg
  [ -f "$settings" ] && "$bin/vyxreg" import "$settings"
fi
true
