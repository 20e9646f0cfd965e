#!/usr/bin/env bash
# Lays out an emulated system root as the agent's set-up would leave it: the
# program and libraries installed where the service expects them, the maker's
# helper program FileCourier.exe and the updater runtime's set-up
# KovaUpdateSetup.exe beside it (stand-ins that record their calls; the set-up
# also registers the runtime), the network-isolation tool CheckNetIsolation.exe
# in System32 (a stand-in that answers as the tool does to an added exemption),
# the device framework's program kova_framework.exe in its own folder (a
# stand-in that records its start and runs until it is stopped),
# the category and USB lists beside deviceinfo.ini (from tests/fixtures/content,
# the files the fake content service serves its categories from), the settings
# registered with vyxreg from scripts/settings.reg, and the service installed
# with the service manager (VyxPulseAgent -install). docs/outside-world.md
# describes the stand-ins.
# Usage: stage-root.sh BUILD_BIN_DIR ROOT
set -euo pipefail
bin=$(cd "$1" && pwd)
root=$2
here=$(cd "$(dirname "$0")" && pwd)
mkdir -p "$root/drive_c/ProgramData/Kova/Vyx Pulse Agent" "$root/drive_c/Windows/System32" \
         "$root/registry" "$root/services" "$root/run"
root=$(cd "$root" && pwd)
app="$root/drive_c/Program Files (x86)/Kova/Vyx Pulse Agent"
mkdir -p "$app/vga"
for f in VyxPulseAgent netpull.dll Scoutline.dll FileCourier.exe KovaUpdateSetup.exe; do
  if [ -e "$bin/$f" ]; then cp -f "$bin/$f" "$app/"; fi
done
if [ -e "$bin/CheckNetIsolation.exe" ]; then cp -f "$bin/CheckNetIsolation.exe" "$root/drive_c/Windows/System32/"; fi
if [ -e "$bin/GlowBridge_x64.dll" ]; then cp -f "$bin/GlowBridge_x64.dll" "$app/vga/"; fi
if [ -e "$bin/kova_framework.exe" ]; then
  mkdir -p "$root/drive_c/Program Files (x86)/Kova/RampartDevice"
  cp -f "$bin/kova_framework.exe" "$root/drive_c/Program Files (x86)/Kova/RampartDevice/"
fi

# The lists that come from outside the service, which only reads them.
data="$root/drive_c/ProgramData/Kova/Vyx Pulse Agent"
content="$here/../tests/fixtures/content"
cp -f "$content/categorylist.ini" "$data/categorylist.ini"
cp -f "$content/usblist.ini" "$data/usblist.ini"
# FileCourier runs as the console user and keeps its record here.
mkdir -p "$root/drive_c/ProgramData/Kova/FileCourier"
chmod 1777 "$root/drive_c/ProgramData/Kova/FileCourier"

export VYX_ROOT=$root
# Settings that a Windows build would compile in live in the package key.
if [ -x "$bin/vyxreg" ] && [ -f "$here/settings.reg" ]; then
  "$bin/vyxreg" import "$here/settings.reg"
fi
# The service, registered as the set-up registers it (once).
if [ -x "$app/VyxPulseAgent" ] && [ -x "$bin/vyxsc" ]; then
  if ! "$bin/vyxsc" query "Vyx Pulse Agent" > /dev/null; then
    "$app/VyxPulseAgent" -install
  fi
fi
true
