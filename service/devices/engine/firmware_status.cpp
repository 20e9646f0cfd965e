/*
 * Works out from the stored device records whether firmware can be flashed now, and whether one
 * special keyboard model has firmware waiting. checkfwdevicestatus either walks the records,
 * keeping those that are plugged and have a newer version on offer, or picks one device by Name;
 * both routes end in EvaluateDevice, which compares the record's PIDMODE and MODE.
 * CheckSpecialKeyboardFwStatus skips that evaluation and only compares versions. No state is kept
 * here between calls, and a standard exception ends as false or 0 at the two entry points.
 */
#include "service/devices/engine/firmware_status.h"

#include <algorithm>
#include <exception>
#include <optional>
#include <stdexcept>

#include "platform/text.h"
#include "service/host/constants.h"
#include "service/host/ini_records.h"
#include "service/host/log.h"
#include "service/host/state.h"
#include "service/host/text_helpers.h"
#include "service/host/versions.h"
#include "service/records/device_settings.h"
#include "service/records/record_schema.h"

using records::Kind;

namespace {

constexpr const char* kStatusTag = "[checkfwdevicestatus] ";
// The maker's vendor id and the special keyboard's product id.
const std::wstring kSpecialKeyboardVidPid = L"_2D19184D";

std::wstring Read(const std::wstring& section, const wchar_t* key) {
  return ReadIniString(section, key, DeviceInfoIniPath);
}

// Any text other than "1" counts as unplugged.
bool IsPlugged(const std::wstring& section) { return Read(section, L"Plugin") == L"1"; }

// FWCount read as a decimal number; a value that is not one raises, as the
// evaluation of that section must then fail.
int32_t FirmwareCount(const std::wstring& section) {
  const std::wstring text = Read(section, records::KeysOf(Kind::Firmware).countKey);
  const std::optional<int64_t> value = LeadingInteger(text);
  if (!value) throw std::invalid_argument("FWCount is not a number: " + WideToUtf8(text));
  // Clamping in 64 bits before the cast keeps a huge count from wrapping. A count of -1 becomes 0,
  // and one above kMaxPackagesPerKind becomes that limit, which bounds the loop over the rows.
  return static_cast<int32_t>(std::clamp<int64_t>(*value, 0, kMaxPackagesPerKind));
}

// One row behind is enough, and the rest are not read. A count of 0 gives false.
bool HasPendingFirmware(const std::wstring& section) {
  const int32_t count = FirmwareCount(section);
  for (int32_t i = 0; i < count; ++i) {
    if (IsVersionBehind(Read(section, records::ServerKey(Kind::Firmware, i).c_str()),
                       Read(section, records::LocalKey(Kind::Firmware, i).c_str()))) {
      return true;
    }
  }
  return false;
}

enum class FlashState { Ready, NotReady, NeedPlugin };

// Whether the device of `section` is reachable both ways a USB+DG flash needs:
// two plugged records of its Name, or any plugged loader.
bool ReachableForDualModeFlash(const std::wstring& section) {
  const std::wstring name = Read(section, L"Name");
  int32_t plugged = 0;
  bool loaderPresent = false;
  for (const std::wstring& other : ReadIniSectionNames(DeviceInfoIniPath)) {
    if (!IsPlugged(other)) continue;
    // The device's own record is counted as well when plugged, so one further plugged record of
    // the same Name makes the two.
    if (Read(other, L"Name") == name) ++plugged;
    if (Read(other, L"DeviceType") == L"Bootloader") loaderPresent = true;
  }
  return plugged >= 2 || loaderPresent;
}

FlashState EvaluateDevice(const std::wstring& section) {
  WriteLogString(kLogDebug, kStatusTag + WideToUtf8(section));
  const std::wstring pidMode = Read(section, L"PIDMODE");
  const std::wstring mode = Read(section, L"MODE");
  // Equal values settle the matter first, so the loader and "USB+DG" checks matter only when the
  // two differ. For example, PIDMODE "USB" with MODE "USB+DG" goes on to the reachability check,
  // while PIDMODE "DG" with MODE "USB" ends as NotReady.
  if (pidMode == mode) {
    WriteLogString(kLogDebug, std::string(kStatusTag) + (pidMode == L"none" ? "none" : "USB or DG only"));
    return FlashState::Ready;
  }
  if (Read(section, L"DeviceType") == L"Bootloader") {
    WriteLogString(kLogDebug, std::string(kStatusTag) + "Bootloader");
    return FlashState::Ready;
  }
  if (mode == L"USB+DG") {
    WriteLogString(kLogDebug, std::string(kStatusTag) + "USB + DG");
    if (ReachableForDualModeFlash(section)) return FlashState::Ready;
    WriteLogString(kLogDebug, std::string(kStatusTag) + "Need plugin !");
    return FlashState::NeedPlugin;
  }
  return FlashState::NotReady;
}

bool AllDevicesReady() {
  bool result = false;
  for (const std::wstring& section : ReadIniSectionNames(DeviceInfoIniPath)) {
    // The try sits inside the loop so that a record with an unreadable FWCount is logged and the
    // walk goes on to the next section.
    try {
      // The plugged check comes first, so the FWCount of an unplugged record is never parsed and
      // cannot raise. Skipped sections leave the result as it was; if all are skipped it stays
      // false.
      if (!IsPlugged(section) || !HasPendingFirmware(section)) continue;
      const FlashState state = EvaluateDevice(section);
      // One device that needs the other connection decides the whole answer, and later sections
      // are not evaluated.
      if (state == FlashState::NeedPlugin) return false;
      result = state == FlashState::Ready;
    } catch (const std::exception& error) {
      WriteLogString(kLogError, kStatusTag + WideToUtf8(section) + " cannot be evaluated: " + error.what());
      result = false;
    }
  }
  return result;
}

bool OneDeviceReady(const std::wstring& name) {
  // The name stored under KBFW is answered at once, without looking at a device record.
  if (name == ReadIniString(L"KBFW", L"Name", VersionInfoIniPath)) return true;
  // If no record carries this Name, the text itself is used as the section name, so a caller may
  // also pass a section. Pending firmware is not checked on this route.
  std::wstring section = name;
  for (const std::wstring& candidate : ReadIniSectionNames(DeviceInfoIniPath)) {
    if (Read(candidate, L"Name") == name) {
      section = candidate;
      break;
    }
  }
  if (!IsPlugged(section)) return false;
  return EvaluateDevice(section) == FlashState::Ready;
}

bool SpecialKeyboardPending(const std::wstring& section) {
  const std::wstring local = Read(section, records::KeysOf(Kind::Firmware).localKey);
  // An installed version of "0" means none is known, so it is never reported as pending, whatever
  // the server offers.
  return local != L"0" && IsVersionBehind(Read(section, records::KeysOf(Kind::Firmware).serverKey), local);
}


}  // namespace

bool checkfwdevicestatus(const std::string& name) {
  try {
    if (name.empty() || name == "ALL") return AllDevicesReady();
    return OneDeviceReady(Utf8ToWide(name));
  } catch (const std::exception& error) {
    WriteLogString(kLogError, std::string(kStatusTag) + "failed: " + error.what());
    return false;
  }
}

int32_t CheckSpecialKeyboardFwStatus(const std::string& name) {
  try {
    const std::wstring special = SpecialKeyboardModelName();
    // Without this exit an empty model name would match records whose Name reads as empty.
    if (special.empty()) return 0;
    if (name.empty() || name == "ALL") {
      for (const std::wstring& section : ReadIniSectionNames(DeviceInfoIniPath)) {
        // The first plugged record of the model decides; later ones are not looked at.
        if (Read(section, L"Name") == special && IsPlugged(section)) return SpecialKeyboardPending(section) ? 1 : 0;
      }
      return 0;
    }
    // Asked for by name, the record is addressed directly and need not be plugged: a model called
    // "K1" leads to section "K1_2D19184D".
    if (Utf8ToWide(name) == special) return SpecialKeyboardPending(special + kSpecialKeyboardVidPid) ? 1 : 0;
    return 0;
  } catch (const std::exception& error) {
    WriteLogString(kLogError, std::string("[CheckSpecialKeyboardFwStatus] failed: ") + error.what());
    return 0;
  }
}

