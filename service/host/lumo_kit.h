// Where a lighting kit keeps its content: the folder the start-up's repair of
// the kits (matchingLumoKit) looks for beside a kit's LumoKit value.
#pragma once
#include <string>

// The folder a kit registered under `valueName` keeps its content in: the
// family's ("NBDTHAL") under its series name, the mainboard's under
// "ALL MB", a device's under its record's Name.
std::wstring LumoKitContentFolder(const std::wstring& valueName);

// Whether the kit registered under `valueName` has a LumoKit value whose
// content folder is missing.
bool LumoKitFolderMissing(const std::wstring& valueName);
