// A new device record's package keys from its dependency list.
#include "service/devices/inventory/new_device_versions.h"

#include <algorithm>
#include <cwctype>
#include <functional>

#include "platform/text.h"
#include "service/content/content_item.h"
#include "service/content/content_state.h"
#include "service/content/profile_queries.h"
#include "service/devices/inventory/firmware_rows.h"
#include "service/host/kit_flow.h"
#include "service/host/constants.h"
#include "service/host/ini_records.h"
#include "service/host/log.h"
#include "service/host/registry_helpers.h"
#include "service/host/versions.h"
#include "service/records/device_settings.h"
#include "service/records/entry_readings.h"
#include "service/records/installed_readings.h"
#include "service/records/record_schema.h"

namespace {

using records::Device;
using records::SetDevice;

void Log(const std::string& text) { WriteLogString(kLogDebug, text); }
std::string U8(const std::wstring& text) { return WideToUtf8(text); }

int FilterKind(const wchar_t* categoryName) {
  FilterDependanceByCategory(GetCategoryId(categoryName));
  return SelectionCount.load();
}

// The dual-mode mouse rule, with the identification's line.
void LogDualModeMouseRule(const std::wstring& sectionName, std::wstring& local, std::wstring& server) {
  const auto rule = ApplyDualModeMouseRule(sectionName, local, server);
  if (!rule) return;
  Log("[addUSBDeviceinfo] " + U8(DualModeMouseModelName()) + " " + U8(rule->way) +
      (rule->stands ? " FW update applies " : " FW update skipped ") + U8(local));
}

using records::Kind;

// The entry 0 of a kind with no rows: local, server version and date "0".
void ZeroEntry(const std::wstring& sectionName, Kind kind) {
  records::WriteEntry(sectionName, kind, 0, L"0", L"0", L"0");
}

// Entry `i` of `kind`: what the machine shows at `where`, written into the
// record by the one door (installed::ReadInto), then its offer and date.
void RecordEntry(const std::wstring& sectionName, Kind kind, int i, const installed::Place& where,
                 const std::wstring& server, const std::wstring& date) {
  installed::ReadInto({DeviceInfoIniPath, sectionName, records::LocalKey(kind, i)}, where);
  SetDevice(sectionName, records::ServerKey(kind, i), server);
  SetDevice(sectionName, records::DateKey(kind, i), date);
}

// The HAL, HTML and SDK steps: the kind's rows of the dependency list, each
// with its installed version; no row zeroes entry 0.
struct PlainStep {
  Kind kind;
  // The count line "<model> <label> count : n", before or after the count is
  // written; none when null.
  const char* countLabel;
  bool countLoggedFirst;
  // Where the machine shows a row's installed version (logging what the step
  // logs).
  installed::Place (*place)(const std::wstring& sectionName, const SelectedDependanceValues& row);
  // Written after each row's entry.
  void (*afterRow)(const std::wstring& sectionName, const SelectedDependanceValues& row);
};

installed::Place HalPlace(const std::wstring&, const SelectedDependanceValues& row) {
  return installed::place::Hal(row.parameters);
}

void RecordHalGuid(const std::wstring& sectionName, const SelectedDependanceValues& row) {
  SetDevice(sectionName, L"GUID", row.parameters);
}

installed::Place HtmlPlace(const std::wstring& sectionName, const SelectedDependanceValues& row) {
  Log("[addUSBDeviceinfo] HTML MS version " +
      U8(InstalledProgramVersion(row.parameters)));
  const std::wstring key =
      DevicePageKey(Device(sectionName, L"PID"), row.advanced_param1, Device(sectionName, L"GUID"));
  return installed::place::Page(key);
}

installed::Place SdkPlace(const std::wstring&, const SelectedDependanceValues& row) {
  return installed::place::Sdk(row.model);
}

constexpr PlainStep kHalStep{Kind::Hal, nullptr, false, &HalPlace, &RecordHalGuid};
constexpr PlainStep kHtmlStep{Kind::Html, "HTML", true, &HtmlPlace, nullptr};
constexpr PlainStep kSdkStep{Kind::Sdk, "SDK", false, &SdkPlace, nullptr};

void WritePlainKind(const PlainStep& step, const std::wstring& sectionName, const std::wstring& model,
                    const std::wstring& contentDate) {
  const records::KindKeys& keys = records::KeysOf(step.kind);
  const int count = FilterKind(keys.category);
  auto logCount = [&]() {
    if (step.countLabel != nullptr) {
      Log("[addUSBDeviceinfo] " + U8(model) + " " + step.countLabel + " count : " + std::to_string(count));
    }
  };
  if (step.countLoggedFirst) logCount();
  SetDevice(sectionName, keys.countKey, std::to_wstring(count));
  if (!step.countLoggedFirst) logCount();
  for (int i = 0; i < count; ++i) {
    ResetContentItem();
    SelectDependance(i);
    const SelectedDependanceValues row = SelectedDependance.Get();
    Log("[addUSBDeviceinfo] id : " + std::to_string(row.id));
    RecordEntry(sectionName, step.kind, i, step.place(sectionName, row), row.version, contentDate);
    if (step.afterRow != nullptr) step.afterRow(sectionName, row);
  }
  if (count == 0) ZeroEntry(sectionName, step.kind);
}

// The lighting-mode rows; true when there are any.
bool WriteLightingMode(const std::wstring& sectionName) {
  const int count = FilterKind(L"Parameters");
  for (int i = 0; i < count; ++i) {
    ResetContentItem();
    SelectDependance(i);
    std::wstring mode = SelectedDependance.Get().model;
    std::transform(mode.begin(), mode.end(), mode.begin(), [](wchar_t c) { return std::towupper(c); });
    Log("[addUSBDeviceinfo] LightingMode : " + U8(mode));
    if (mode == L"NOSUPPORTLUMO" || mode == L"NOLIGHTING" || mode == L"DISABLELINK") {
      SetDevice(sectionName, L"LightingMode", mode);
    }
  }
  return count > 0;
}

// The kit entry `index`, read under the kit value the record is registered
// under, with its offer and date.
void RecordKit(const std::wstring& sectionName, int index, const std::wstring& server, const std::wstring& date) {
  RecordEntry(sectionName, Kind::Content, index, installed::place::Kit(sectionName), server, date);
}

// The content kit: the new kit's rows, the lighting-mode rows' date only, or
// the old kit's single entry.
void WriteContentKit(const std::wstring& sectionName, const std::wstring& model, const std::wstring& contentVersion,
                     const std::wstring& contentDate, bool modeRows) {
  const records::KindKeys& keys = records::KeysOf(Kind::Content);
  const int count = FilterKind(keys.category);
  const bool newKit = KitFlowFor(contentVersion, false) == KitFlow::kKitRows;
  if (newKit && (count > 0 || !modeRows)) {
    Log("[addUSBDeviceinfo] " + U8(model) + " LumoKit count : " + std::to_string(count));
    SetDevice(sectionName, keys.countKey, std::to_wstring(count));
    Log("[addUSBDeviceinfo][LumoKit] " + U8(model) + " New flow");
    for (int i = 0; i < count; ++i) {
      SelectDependance(i);
      const SelectedDependanceValues row = SelectedDependance.Get();
      RecordKit(sectionName, i, row.version, modeRows ? row.modify_date : contentDate);
    }
    if (count == 0) ZeroEntry(sectionName, Kind::Content);
  } else if (modeRows) {
    SetDevice(sectionName, keys.countKey, L"0");
    SetDevice(sectionName, keys.serverKey, L"0");
    SetDevice(sectionName, keys.dateKey, SelectedDependance.Get().modify_date);
  } else {
    Log("[addUSBDeviceinfo][LumoKit] " + U8(model) + " Old flow");
    SetDevice(sectionName, keys.countKey, L"1");
    RecordKit(sectionName, 0, contentVersion, contentDate);
  }
}

// Count and entry 0 of the firmware all "0".
void ZeroFirmware(const std::wstring& sectionName) {
  SetDevice(sectionName, records::KeysOf(Kind::Firmware).countKey, L"0");
  ZeroEntry(sectionName, Kind::Firmware);
}

// The firmware rows that fit the device, only for a device whose SDK is installed.
void WriteFirmware(const std::wstring& sectionName, const std::wstring& model, const std::wstring& contentDate) {
  const records::KindKeys& keys = records::KeysOf(Kind::Firmware);
  if (Device(sectionName, records::KeysOf(Kind::Sdk).localKey) != L"0") {
    ResetContentItem();
    ClearRows(KeyboardCandidateTable);
    const int rows = FilterKind(keys.category);
    Log("[addUSBDeviceinfo] " + U8(model) + " FW count : " + std::to_string(rows));
    const int n = CountFirmwareForLayout(Device(sectionName, L"DeviceType"), Device(sectionName, L"Layout"));
    SetDevice(sectionName, keys.countKey, std::to_wstring(n));
    Log("[addUSBDeviceinfo] " + U8(model) + " FW count : " + std::to_string(n));
    for (int i = 0; i < n; ++i) {
      SelectFirmwareDependance(i);
      const SelectedDependanceValues row = SelectedDependance.Get();
      Log("[addUSBDeviceinfo] id : " + std::to_string(row.id));
      std::wstring local = ReadFirmwareFor(sectionName, i, row);
      std::wstring server = local == L"0" ? L"0" : row.version;
      LogDualModeMouseRule(sectionName, local, server);
      records::WriteEntry(sectionName, Kind::Firmware, i, local, server, contentDate);
    }
    if (n == 0) ZeroFirmware(sectionName);
  }
  if (SelectionCount.load() == 0) ZeroFirmware(sectionName);
}

}  // namespace

void ClearRows(RunShared<DependanceRows>& table) {
  table.With([](DependanceRows& rows) {
    for (DependanceRow& row : rows) row.clear();
  });
}

void WriteNewDevicePackageVersions(const std::wstring& sectionName, const std::wstring& model,
                                   const std::wstring& contentVersion, const std::wstring& contentDate) {
  WritePlainKind(kHalStep, sectionName, model, contentDate);
  const bool modeRows = WriteLightingMode(sectionName);
  WriteContentKit(sectionName, model, contentVersion, contentDate, modeRows);
  WritePlainKind(kHtmlStep, sectionName, model, contentDate);
  WritePlainKind(kSdkStep, sectionName, model, contentDate);
  WriteFirmware(sectionName, model, contentDate);
}
