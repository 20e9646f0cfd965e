// The plug-in and plug-out flows of USB devices.
#pragma once
#include <string>

// Brings the record of the present, known device `vidPid` in line with it.
// `announce`: a live arrival in normal mode, announced to the apps.
// `modelName`, `modelListKey`: business mode's model-list name and entry
// number; "none" and "0" otherwise.
void addUSBDeviceinfo(std::wstring vidPid, bool announce, std::wstring modelName, std::wstring modelListKey);
// A device with a record was pulled out.
void removeUSBDevice(std::wstring vidpid);
// A device of the maker's vendor id without a record was pulled out.
void removeUSBDevice2D19(std::wstring vidpid);
