// USB plug-in and plug-out: the device record is found, identified through the
// content service or created, the control centre (value set or binary device
// message) and the lighting editor are told, the lighting service or the
// control centre rescans, and the flow waits for the control centre's answer.
//
// A plug-in holds the content-state lock (ContentStateLock) from the reset of
// the download state through the look-ups and the record writes that use them;
// it lets go before the notices and the rescan wait.
#pragma once
#include <string>

// The maker's USB vendor id, and the VIDPID of the platform's own lighting
// device, which gets no record.
inline constexpr const wchar_t* kMakerUsbVendor = L"2D19";
inline constexpr const wchar_t* kPlatformUsbDevice = L"2D191866";

// Plug-in of one present device (VIDPID text). `announce`: a live arrival in
// normal mode; `modelName`/`modelListKey`: the ModelList.ini entry in business
// mode, else "none" and "0".
void addUSBDeviceinfo(std::wstring vidPid, bool announce, std::wstring modelName, std::wstring modelListKey);
// Plug-out of a device with a record.
void removeUSBDevice(std::wstring vidPid);
// Plug-out of a maker device ("2D19") without a record.
void removeUSBDevice2D19(std::wstring vidPid);
// Plug-in counterpart of removeUSBDevice2D19 for a device that gets no record.
void PluginUSBDevice2D19(std::wstring vidPid);

// The control centre's refresh notice (VPAmsg code 10).
void SendVPAmsgNotice();
// The main page of a device's control-centre entry: "none" for every device.
std::wstring DeviceMainPage(const std::wstring& section);

// The steps of the plug-in announcements, by form.
enum class PlugInForm { ExistingRecord, BusinessRecord, Identified, Rescanned, Bootloader, ContentOnly };
void SendRescanStartToEditor();
void SendDevicePlugInNotice(PlugInForm form, const std::wstring& sectionName, const std::wstring& deviceName,
                            const std::wstring& deviceType, const std::wstring& vidPid, bool announce);
// The record's lighting-mode notice to the control centre (VPAmsg code 4, 3,
// 11 or 9; no entry for none), then the end notice (code 255). `pageFirst`:
// code 9 for a record with a device page wins over 11 (the non-USB check).
void SendLightingModeNotice(const std::string& textTag, const std::wstring& sectionName, bool pageFirst = false);
// Polls DeviceRescanPending once a second: 120 s in normal mode, one second in
// test or business mode; no answer gives DeviceRescanState 2 (0 in test mode).
void WaitForControlCentreRescan();
void RescanWithoutControlCentre();
bool RescanForNewDevice(bool checkPlugStatus);
void NotifyEditorOfPlugIn(PlugInForm form, const std::wstring& sectionName, const std::wstring& deviceName);

// Identification of a new device through the content service, and the package
// keys of its record from the dependency list.
void IdentifyNewUSBDevice(std::wstring vidPid, bool announce);
void WriteNewDevicePackageVersions(const std::wstring& sectionName, const std::wstring& model,
                                   const std::wstring& contentVersion, const std::wstring& contentDate);
