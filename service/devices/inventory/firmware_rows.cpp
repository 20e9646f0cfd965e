// The firmware rows of a device: which rows of the "Firmware" category filter
// fit the device and its keyboard layout, placed in their slots.
#include "service/devices/inventory/firmware_rows.h"

#include <algorithm>
#include <array>
#include <cwctype>
#include <optional>
#include <utility>
#include <vector>

#include "platform/text.h"
#include "service/content/content_state.h"
#include "service/devices/inventory/present_usb.h"
#include "service/records/device_settings.h"
#include "service/records/entry_readings.h"
#include "service/records/installed_readings.h"
#include "service/records/record_codes.h"
#include "service/records/record_schema.h"
#include "service/host/constants.h"
#include "service/host/ini_records.h"
#include "service/host/log.h"
#include "service/host/registry_helpers.h"
#include "service/host/state.h"
#include "service/host/versions.h"

namespace {

constexpr std::array<const wchar_t*, 5> kMarks = {L"1_", L"2_", L"3_", L"4_", L"5_"};

// The model cell of a dependency row (empty for a row too short to have one).
std::wstring ModelOf(const DependanceRow& row) { return row.size() > 2 ? row[2] : std::wstring(); }

// The mark N (1..5) of a model: the first of "1_".."5_" it contains, in that order.
std::optional<int32_t> MarkOf(const std::wstring& model) {
  for (size_t i = 0; i < kMarks.size(); ++i) {
    if (model.find(kMarks[i]) != std::wstring::npos) return static_cast<int32_t>(i) + 1;
  }
  return std::nullopt;
}

// The slots one call fills, each with the row placed there and how often it
// was written.
class SlotPlan {
 public:
  void Put(size_t slot, const DependanceRow& row) {
    if (slot >= rows_.size()) {
      overflow_ = true;
      return;
    }
    rows_[slot] = row;
    ++writes_[slot];
  }
  // True when slots 0..n-1 were written exactly once each and nothing else was.
  bool FillsExactly(int32_t n) const {
    if (overflow_) return false;
    for (size_t slot = 0; slot < rows_.size(); ++slot) {
      const int expected = static_cast<int32_t>(slot) < n ? 1 : 0;
      if (writes_[slot] != expected) return false;
    }
    return true;
  }
  void StoreInto(DependanceRows& table, int32_t n) const {
    for (int32_t slot = 0; slot < n; ++slot) table[slot] = rows_[slot];
  }

 private:
  DependanceRows rows_{};
  std::array<int, kDependanceRowCount> writes_{};
  bool overflow_ = false;
};

int32_t PlanOtherDevice(const DependanceRows& selection, int32_t count, SlotPlan& plan) {
  if (count <= 0) return 0;
  if (count == 1) {
    plan.Put(0, selection[0]);
    return 1;
  }
  int32_t n = 0;
  for (int32_t j = 0; j < count; ++j) {
    const std::optional<int32_t> mark = MarkOf(ModelOf(selection[j]));
    if (!mark) continue;
    if (count == 2 && (*mark == 1 || *mark == 2)) {
      const bool swap = *mark == 2;
      plan.Put(0, selection[swap ? 1 : 0]);
      plan.Put(1, selection[swap ? 0 : 1]);
      return n + 2;
    }
    plan.Put(static_cast<size_t>(*mark - 1), selection[j]);
    ++n;
  }
  return n;
}

int32_t PlanKeyboard(const DependanceRows& selection, int32_t count, const std::wstring& layout, SlotPlan& plan) {
  const std::wstring pattern = L"_" + layout + L"_";
  const std::wstring special = SpecialKeyboardModelName();
  std::vector<const DependanceRow*> selected;
  for (int32_t j = 0; j < count; ++j) {
    const std::wstring model = ModelOf(selection[j]);
    const bool ofSpecialModel = !special.empty() && model.find(special) != std::wstring::npos;
    if (!ofSpecialModel || model.find(pattern) != std::wstring::npos) selected.push_back(&selection[j]);
  }
  const int32_t n = static_cast<int32_t>(selected.size());
  if (n == 2) {
    // The first row of this layout that carries mark 1 or 2 decides the order.
    bool swap = false;
    for (const DependanceRow* row : selected) {
      const std::wstring model = ModelOf(*row);
      const std::optional<int32_t> mark = MarkOf(model);
      if (model.find(pattern) != std::wstring::npos && mark && (*mark == 1 || *mark == 2)) {
        swap = *mark == 2;
        break;
      }
    }
    plan.Put(0, *selected[swap ? 1 : 0]);
    plan.Put(1, *selected[swap ? 0 : 1]);
    return n;
  }
  // Rows of this layout with a mark go to their mark's slot; every other row
  // keeps the slot it was met in.
  for (int32_t slot = 0; slot < n; ++slot) {
    const std::wstring model = ModelOf(*selected[slot]);
    const std::optional<int32_t> mark = MarkOf(model);
    const bool moves = n > 1 && mark && model.find(pattern) != std::wstring::npos;
    plan.Put(moves ? static_cast<size_t>(*mark - 1) : static_cast<size_t>(slot), *selected[slot]);
  }
  return n;
}
}  // namespace

installed::Place FirmwarePlace(const SelectedDependanceValues& row) {
  return installed::place::Firmware(row.advanced_param2, row.advanced_param3);
}

int32_t CountFirmwareForLayout(const std::wstring& deviceType, const std::wstring& layout) {
  const bool keyboard = deviceType == L"Keyboard";
  if (keyboard && layout == L"0") return 0;
  const ContentStateGuard owner(ContentStateLock());
  const DependanceRows selection = SelectionTable.Get();
  const int32_t count = std::clamp<int32_t>(SelectionCount.load(), 0, static_cast<int32_t>(kDependanceRowCount));
  SlotPlan plan;
  const int32_t n = keyboard ? PlanKeyboard(selection, count, layout, plan) : PlanOtherDevice(selection, count, plan);
  if (n <= 0) return 0;
  if (n > count || !plan.FillsExactly(n)) {
    WriteLogString(kLogError, "[CountFirmwareForLayout] the marks of the " + std::to_string(n) + " firmware rows of " +
                                  WideToUtf8(deviceType) + " (layout " + WideToUtf8(layout) +
                                  ") do not give each slot one row: no firmware row is used");
    return 0;
  }
  KeyboardCandidateTable.With([&](DependanceRows& table) { plan.StoreInto(table, n); });
  return n;
}

std::wstring FlashedDeviceId(const FlashedFirmwareRow& flash, const std::wstring& recordPid) {
  return FirmwareDeviceId(flash.row.advanced_param2, recordPid);
}

std::wstring ReadFirmwareFor(const std::wstring& section, int32_t index, const SelectedDependanceValues& row) {
  return installed::ReadAt({DeviceInfoIniPath, section, records::LocalKey(records::Kind::Firmware, index)},
                           FirmwarePlace(row));
}

void KeepFirmwarePlace(const std::wstring& section, int32_t index, const SelectedDependanceValues& row) {
  installed::KeepPlace({DeviceInfoIniPath, section, records::LocalKey(records::Kind::Firmware, index)},
                       FirmwarePlace(row));
}

void WriteFirmwareOnPlugIn(const std::wstring& section) {
  const std::wstring code = ReadIniString(section, L"ErrorCode", DeviceInfoIniPath);
  if (code != L"17" && code != L"18") return;
  const int32_t count = ReadPackageCount(section, records::KeysOf(records::Kind::Firmware).countKey,
                                         DeviceInfoIniPath, "[addUSBDeviceinfo]");
  bool offersAny = false;
  bool allAtOffer = true;
  for (int32_t i = 0; i < count; ++i) {
    const std::wstring localKey = records::LocalKey(records::Kind::Firmware, i);
    const std::wstring offered = ReadIniString(section, records::ServerKey(records::Kind::Firmware, i), DeviceInfoIniPath);
    const bool offers = NamesVersion(offered);
    offersAny = offersAny || offers;
    const std::optional<std::wstring> shown = installed::Shown({DeviceInfoIniPath, section, localKey});
    if (!shown) {
      WriteLogString(kLogDebug, "[addUSBDeviceinfo] " + WideToUtf8(section) + " " + WideToUtf8(localKey) +
                                    " cannot be read now; offered " + WideToUtf8(offered));
      if (offers) allAtOffer = false;
      continue;
    }
    WriteLogString(kLogDebug, "[addUSBDeviceinfo] " + WideToUtf8(section) + " reads " + WideToUtf8(*shown) +
                                  " after its flash, offered " + WideToUtf8(offered));
    if (ReadIniString(section, localKey, DeviceInfoIniPath) != *shown) {
      WriteIniString(section, localKey, *shown, DeviceInfoIniPath);
    }
    if (offers && !IsVersionInstalled(offered, *shown)) allAtOffer = false;
  }
  // Every firmware entry offered shows its offer: the flash's failure no
  // longer stands. Plug flows and update runs take turns at the check/update
  // gate: no flash of the record came between the read above and this.
  if (offersAny && allAtOffer) ClearRecordErrorCode(DeviceInfoIniPath, section);
}
