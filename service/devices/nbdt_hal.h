// The notebook and desktop HAL of the machine itself: the family check against
// the content service, the notebook keyboard's type, layout and LED list, and
// the keyboard-layout content files named after the machine's keyboard. Their
// results live in the [NBDTHAL] section of versioninfo.ini.
#pragma once
#include <cstdint>
#include <string>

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

// Brings the family's packages up to the newest the content service offers.
// `includeHtmlAndSdk`: on a desktop also the HTML pages and SDKs;
// `skipFirmwareAndApps`: no display firmware and no application items.
void NBDTHalUpdate(bool includeHtmlAndSdk, bool skipFirmwareAndApps);
// The lighting editor's variants: the family's content kit only (`itemCount`
// is the number of items of the editor's run), and its HAL packages only.
void LumoVidodez_UpdateNBDTContent(int32_t itemCount);
void LumoVidodez_UpdateNBDTHal();
