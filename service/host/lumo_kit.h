// A lighting kit as the machine shows it: the version its LumoKit value holds,
// while the content folder the kit unpacked into is there. One reading for
// the start-up's repair of the kits (matchingLumoKit), the entries' readings
// and every check.
#pragma once
#include <string>

// The folder a kit registered under `valueName` keeps its content in: the
// family's ("NBDTHAL") under its series name, the mainboard's under
// "ALL MB", a device's under its record's Name.
std::wstring LumoKitContentFolder(const std::wstring& valueName);

// Whether the kit registered under `valueName` has a LumoKit value whose
// content folder is missing: it is not installed whatever the value says.
bool LumoKitFolderMissing(const std::wstring& valueName);

// The kit's installed version: its LumoKit value, "0" when there is none or
// its content folder is missing.
std::wstring ShownLumoKit(const std::wstring& valueName);
