// The notebook and desktop HAL of the machine itself: the family check against
// the content service, the notebook keyboard's type, layout and LED list, and
// the keyboard-layout content files named after the machine's keyboard. Their
// results live in the [NBDTHAL] section of versioninfo.ini.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

// The family's kit version lives under this value of the LumoKit key (a
// desktop's "ALL MB" kit rows keep their own value).
inline const std::wstring kFamilyKitValue = L"NBDTHAL";

// Brings the family up to the newest versions the content service offers: the
// content kit, the HAL items, on desktops (includeHtmlAndSdk) the HTML and SDK
// items, on notebooks (AllowFirmwareUpdate) the lid-display firmware, and the
// applications; skipFirmwareAndApps leaves firmware and applications alone.
// Progress goes to the control-centre app; [NBDTHAL] ErrorCode ends as
// UpdateError. Waits for a running check, then holds the content-state lock.
void NBDTHalUpdate(bool includeHtmlAndSdk, bool skipFirmwareAndApps);
// The content-kit step of NBDTHalUpdate (called inside it, under its lock).
void UpdateLayoutContentKit();
// Renames the series layout files of DeviceContent\<SeriesName>\ to the
// generic names, copies the series key table back from the unpacked folders of
// these types (1, 2) and applies the LED list. A name that is the same in
// both forms is only patched.
void RenameAndPatchLayoutFiles(std::vector<int> copyBackFolders);

// The lighting editor's content request: the family's content kit into the
// series folder, progress to the editor (itemCount divides it), then the copy
// request to FileCourier.exe.
void LumoVidodez_UpdateNBDTContent(int32_t itemCount);
// The lighting editor's HAL request: every newer HAL item, installed and its
// registered version written to LocalVersion(i).
void LumoVidodez_UpdateNBDTHal();

// Runs the HAL's registered uninstaller silently (its UninstallString with
// " /norestart", installer label "HAL"); nothing when none is registered.
void ReadHalUninstallString();

// Asks the content service for the newest package of each kind of the family
// (series profile by SeriesName, then its dependency list) and records the
// installed and offered versions in [NBDTHAL]. SeriesName "0" does nothing.
// Holds the content-state lock from its first query to its last write.
void NBDTHalCheckVerion();

// Learns the notebook keyboard's type, layout and LED list over HID and writes
// [NBDTHAL] ContentName, Name and NBKBLayout. Runs only on a "Laptop" whose
// [NBDTHAL] Name still equals [KBFW] Name, so once per rewrite of the record.
void CheckNBKBType();
// The low four bits of KbLedList as '0'/'1', bit 0 first ("1100" for 3).
std::string GetLedListBits();

// The series form of a recorded name "<model>_<layout>_<rest>": the series
// name followed by "_<layout>_<rest>". Any other number of "_" fields gives
// the old name back.
std::wstring ComposeLayoutFileName(std::wstring oldName, std::wstring seriesName);
// Renames the layout csv and png of DeviceContent\<SeriesName>\ from their
// series names to the machine's names (the csv also stays under its series
// name) and switches off the csv rows of LEDs the keyboard lacks. Product line
// "MB" touches nothing.
void RenameLayoutContentFiles(std::string productLine);
