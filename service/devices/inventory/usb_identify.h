// USB plug-in: the device record is found, identified through the content
// service or created, the control centre (value set or binary device message)
// and the lighting editor are told, the lighting service or the control
// centre rescans, and the flow waits for the control centre's answer.
//
// A plug-in holds the content-state lock (ContentStateLock) from the reset of
// the download state through the look-ups and the record writes that use them;
// it lets go before the notices and the rescan wait.
#pragma once
#include <string>

// Plug-in of one present device (VIDPID text). `announce`: a live arrival in
// normal mode; `modelName`/`modelListKey`: the ModelList.ini entry in business
// mode, else "none" and "0".
void addUSBDeviceinfo(std::wstring vidPid, bool announce, std::wstring modelName, std::wstring modelListKey);

// Identification of a new device through the content service.
void IdentifyNewUSBDevice(std::wstring vidPid, bool announce);
