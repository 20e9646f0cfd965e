// Where a lighting kit keeps its content, and the one reading of a kit: a
// LumoKit value counts as installed only with its content folder there.
#pragma once
#include <string>

// The folder a kit registered under `valueName` keeps its content in: the
// family's ("NBDTHAL") under its series name, the mainboard's under
// "ALL MB", a device's under its record's Name.
std::wstring LumoKitContentFolder(const std::wstring& valueName);

// Whether the kit registered under `valueName` has a LumoKit value whose
// content folder is missing.
bool LumoKitFolderMissing(const std::wstring& valueName);

// What the machine shows for the kit registered under `valueName`: its LumoKit
// value, or "0" when none is registered or its content folder is missing (a
// kit without its content is not installed, whatever a record says). Every
// reading of a kit (installed::Shown, a check, an item's start and end, the
// start-up's repair of the kits) is this one.
std::wstring ShownLumoKitVersion(const std::wstring& valueName);
