// The plug-in and plug-out notices: the control centre's device messages
// (value set or binary) and VPAmsg notices, and the lighting editor's rescan
// and device-list notices. They read the device records and send through the
// pipe and the UI sockets; the inventory's plug flows and the engine's checks
// call them.
#pragma once
#include <cstdint>
#include <string>

// The device message's actions.
inline constexpr int32_t kActionPlugIn = 1;
inline constexpr int32_t kActionPlugOut = 2;

// True when the lighting editor speaks the newer interface (above 1.2.9).
bool EditorIsNew();
// True when the control centre's service (above 2.7.1) answers a rescan.
bool ControlCentreAnswersRescan();
// The editor's rescan state (DeviceRescanState 0..2) on its socket.
void SendEditorRescanState();
// The VPAmsg notice with at most one entry under "0".
void SendNotice(bool withEntry, int32_t code, const std::wstring& msgdata);
// The control centre's device message, value-set form (protocol 2) and binary form.
void SendDeviceValueSet(int32_t action, const std::wstring& deviceType, const std::wstring& name,
                        const std::wstring& vidPid, bool supportVidodez, const std::wstring& section);
void SendBinaryDeviceMessage(uint8_t action, const std::wstring& deviceType, const std::wstring& name,
                             const std::wstring& vidPid);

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
void NotifyEditorOfPlugIn(PlugInForm form, const std::wstring& sectionName, const std::wstring& deviceName);
