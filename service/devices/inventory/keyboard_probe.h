// The maker's keyboard and LED-matrix interfaces behind vendor-defined HID
// collections (vendor 2D19, usage page 0xFF31): finding an interface by its
// capabilities, identifying the machine to it with a feature report, reading
// the keyboard's status type, layout type and LED list, and checking that the
// LED matrix answers. The results are process-wide values (service/host/state.h
// and the two below). Callers hold "Global\OvxNBHalMutex" around a series of
// probes (CreateNBHalMutex, NBHalMutexWaitMs).
#pragma once
#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/hid.h"

// One interface to probe: GetHidDeviceHandle's arguments.
struct KbProbeRow {
  uint16_t vendorId;
  uint16_t productId;
  uint16_t usage;
  uint16_t usagePage;
  uint32_t kind;
  uint8_t reportId;
};

// The interfaces of the product-line decision and the notebook keyboard check, in order.
extern const std::vector<KbProbeRow> KbProbeTable;

// Kinds of keyboard that a probe accepts.
inline constexpr uint32_t kKindDesktopKeyboard = 0x12000;
inline constexpr uint32_t kKindLedMatrix = 0x13000;  // no rule looks at it
inline constexpr uint32_t kKindNotebookKeyboard = 0x81000;
inline constexpr uint32_t kKindZoneNotebookKeyboard = 0x81001;
inline constexpr uint32_t kKindKeyboard18BC = 0x81002;

inline constexpr uint16_t kMakerVendorId = 0x2D19;
inline constexpr uint16_t kLedMatrixProductId = 0x193B;

// How long the callers wait for "Global\OvxNBHalMutex".
inline constexpr uint32_t NBHalMutexWaitMs = 3000;

// Report id of the probe in progress (byte 0 of every feature report).
extern std::atomic<uint8_t> KbProbeReportId;
// 1 once the LED matrix answered; never reset.
extern std::atomic<int32_t> MosaiMatrixFound;

// The present HID interfaces (one entry per top-level collection, with its
// capabilities). False only when the enumeration cannot start.
bool EnumerateHidInterfaces(std::vector<platform::hid::DeviceInfo>& interfaces);
// Probes the interfaces that match the row's ids and capabilities; true when
// the probe found its device. Callers use the process-wide results.
bool GetHidDeviceHandle(uint16_t vendorId, uint16_t productId, uint16_t usage, uint16_t usagePage, uint32_t kind,
                        uint8_t reportId);
inline bool GetHidDeviceHandle(const KbProbeRow& row) {
  return GetHidDeviceHandle(row.vendorId, row.productId, row.usage, row.usagePage, row.kind, row.reportId);
}
// Identifies the machine to the keyboard at `devicePath` and reads its status;
// false only when the interface cannot be opened.
bool GetRGBKBStatus(const std::string& devicePath);
// Creates (or opens) "Global\OvxNBHalMutex" into NBHalMutexHandle, once.
void CreateNBHalMutex();
// A diagnostic line: "[Lumo3.0][LumoPlugIn]<context> -> <text>\r\n" when
// plain, else "[Lumo]<context> -> <text> error: <code> - <message>".
std::string FormatHidMessage(const std::string& text, const std::string& context, bool plain, uint32_t errorCode);
