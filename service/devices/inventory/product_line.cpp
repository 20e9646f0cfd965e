// Product line and control-centre protocol.
#include "service/devices/inventory/product_line.h"

#include <cstdio>

#include "platform/acpi_wmi.h"
#include "platform/named_lock.h"
#include "platform/text.h"
#include "service/devices/inventory/keyboard_probe.h"
#include "service/host/constants.h"
#include "service/host/ini_records.h"
#include "service/host/log.h"
#include "service/host/registry_helpers.h"
#include "service/host/state.h"
#include "service/host/versions.h"
#include "service/records/entry_readings.h"
#include "service/records/installed_readings.h"

namespace {

const std::wstring kWmiClass = L"KOVAZNTWMI_WMNB";
const std::wstring kInstanceName = L"ACPI\\PNP0C14\\ZNT_0";
constexpr uint32_t kDeviceId = 1245217;  // 0x130021
// Compared as the full 32 bits, before the low word is cut out for the table.
constexpr uint32_t kStatusUnchanged = 0xFFFFFFFE;

// The connection's state; used on the start-up thread only.
struct WmiConnection {
  // CallMethod refuses to run until WMI_Open has set this, which happens as its last step.
  bool connected = false;
  bool namespaceOpen = false;
  std::wstring objectPath;
};
WmiConnection wmi;

// Lines for the debugger, not for the log.
void DebugOutput(const std::string& text) { std::fprintf(stderr, "%s\n", text.c_str()); }

struct ProductLineRow {
  // Matched against the low 16 bits of the firmware's status.
  uint16_t status;
  const char* line;
};
constexpr ProductLineRow kProductLines[] = {
    {1, "Vyx_Desktop"}, {2, "Vyx_Laptop"}, {3, "Ruk_Desktop"},
    {4, "Ruk_Laptop"},  {5, "Vyx_MBDT"},   {6, "Ruk_MBDT"},
};

}  // namespace

bool ZNTWMI::Connect() {
  // The namespace is there whenever the firmware's class can be looked up.
  wmi.namespaceOpen = true;
  return true;
}

// Both failure paths close the connection themselves. GetProductLine closes once more in every
// case, which merely resets the state again.
bool WMI_Open() {
  DebugOutput("[ZNTWMI] WMI_Open");
  DebugOutput("[ZNTWMI] CoInitialize OK");
  DebugOutput("[ZNTWMI] KvWMI_CheckSupport, only for DT/AIO/MB");
  if (!ZNTWMI::Connect()) {
    WMI_Close();
    return false;
  }
  // The name found serves only as proof that the class has an instance; CallMethod addresses the
  // fixed kInstanceName.
  const auto instance = platform::acpi_wmi::FirstInstanceName(kWmiClass);
  if (instance) {
    DebugOutput("ACPIWMI - Has NEW WMI");
    ZNTWMI::Connect();
  }
  // The backslashes are doubled in the text itself, as a quoted value in a WMI object path needs,
  // while kInstanceName holds single ones.
  wmi.objectPath = kWmiClass + L".InstanceName=\"ACPI\\\\PNP0C14\\\\ZNT_0\"";
  DebugOutput("ACPIWMI - NB InstanceName");
  DebugOutput(WideToUtf8(wmi.objectPath));
  if (!instance) {  // no class object to get
    WMI_Close();
    return false;
  }
  DebugOutput("ACPIWMI - Use NB WMI");
  wmi.connected = true;
  return true;
}

bool ZNTWMI::CallMethod(const std::wstring& methodName, uint32_t* result) {
  if (!wmi.connected) {
    DebugOutput("[ZNTWMI] GetMethod Fail !!");
    return false;
  }
  const bool isDevs = platform::EqualsNoCase(methodName, L"DEVS");
  const bool isDsts = platform::EqualsNoCase(methodName, L"DSTS");
  if (isDevs) DebugOutput("[ZNTWMI] device_ctrl");
  if (isDsts) DebugOutput("[ZNTWMI] get_device_status");
  // Names are matched without regard to case, and a name other than these two ends here before the
  // firmware is called.
  if (!isDevs && !isDsts) return false;
  Connect();
  uint32_t status = 0;
  if (!platform::acpi_wmi::ExecMethod(kWmiClass, kInstanceName, isDsts ? L"DSTS" : L"DEVS", kDeviceId, &status)) {
    DebugOutput("[ZNTWMI] ExecMethod Fail");
    return false;
  }
  DebugOutput("[ZNTWMI] ExecMethod Successful.");
  // The caller's value changes only after a successful DSTS, so it keeps its initial value on a
  // failure or after DEVS.
  if (isDsts && result) *result = status;
  return true;
}

void WMI_Close() {
  DebugOutput("[ZNTWMI] WMI_Close");
  if (wmi.connected) DebugOutput("[ZNTWMI] - Uninitialize NEW WMI");
  wmi = WmiConnection{};
}

std::string ProductLineFromStatus(uint32_t status, const std::string& current) {
  if (status == kStatusUnchanged) return current;
  for (const ProductLineRow& row : kProductLines) {
    // The high word is ignored: 0x00010002 & 0xFFFF is 2, which gives "Vyx_Laptop". A low word of
    // 0 or 7 matches no row and keeps `current`.
    if (row.status == (status & 0xFFFF)) return row.line;
  }
  return current;
}

std::string GetProductLine() {
  // "MB" stands when the firmware gives no usable answer and the keyboard probe finds no notebook.
  std::string result = "MB";
  if (WMI_Open()) {
    DebugOutput("[ZNTWMI] WMI_DSTS");
    uint32_t status = 0;
    if (wmi.connected && ZNTWMI::CallMethod(L"DSTS", &status)) result = ProductLineFromStatus(status, result);
  }
  WMI_Close();

  // This comes before the lock because the handle is dereferenced there.
  CreateNBHalMutex();
  {
    // The probe goes on after a time-out as well.
    platform::ScopedNamedLock hold(*NBHalMutexHandle, NBHalMutexWaitMs);
    for (const KbProbeRow& row : KbProbeTable) GetHidDeviceHandle(row);
    // The probe calls' own results are not looked at; the outcome is read from KbStatusType once
    // all rows have been tried, still under the lock.
    const uint32_t status = KbStatusType.load();
    // The keyboard outranks the firmware: one of these values replaces even a desktop line or
    // "Ruk_Laptop".
    if (status == 2 || status == 3 || status == 4) result = "Vyx_Laptop";
  }
  ProductLine = result;
  return result;
}

void ChooseProtocolVersion() {
  const std::wstring installed = installed::ReadInto({VersionInfoIniPath, L"RampartHouseService", L"LocalVersion"});
  // A service that names no version ("0": not installed) is spoken to in V2.
  if (NamesVersion(installed) && !IsVersionAbove(installed, L"2.2.9")) {
    WriteLogString(kLogDebug, "[InitializeService] Use V1 Protocol");
    ControlCenterProtocolV2 = false;
  } else {
    // The flag is not written here, so V2 rests on the value it already has.
    WriteLogString(kLogDebug, "[InitializeService] Use V2 Protocol");
  }
}

bool IsLaptopProductLine(const std::string& productLine) {
  return productLine == "Vyx_Laptop" || productLine == "Ruk_Laptop";
}
