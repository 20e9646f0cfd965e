// The board's device record: the one section of deviceinfo.ini that stands
// for the mainboard, whichever of its names an app or the editor sends.
#pragma once
#include <string>

// The board's record in deviceinfo.ini: its section, which is its Name too.
inline const std::wstring MainboardSection = L"ALL MB";

// The record a name the apps use stands for when it is the board's:
// MainboardSection for the detected board's name (MBName) and for its
// record's DisplayName; any other name stands for itself.
std::wstring MainboardRecordName(const std::wstring& name);
