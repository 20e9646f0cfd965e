// Lighting kit match and keyboard layout.
#include "service/lighting/lighting_kit.h"

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <vector>

#include "platform/clock.h"
#include "platform/paths.h"
#include "platform/text.h"
#include "service/host/constants.h"
#include "service/host/ini_records.h"
#include "service/host/log.h"
#include "service/host/lumo_kit.h"
#include "service/host/registry_helpers.h"
#include "service/host/text_helpers.h"
#include "service/host/versions.h"
#include "service/lighting/lumo_service_helper.h"

namespace {

const std::wstring kHalFamilySection = L"NBDTHAL";
const std::wstring kContentVersionKey = L"ContentLocalVersion";
constexpr const char* kTag = "[matchingLumoKit] ";
constexpr const char* kFolderMissing = "folder is not existed";

// Forgets the kit of a record whose content folder has gone: its LumoKit value
// goes, and the record's content version says what the kit reading shows now
// where it says otherwise (a record without one gets none).
void ForgetKit(const std::wstring& section, const std::wstring& iniFile) {
  DeleteLumoKitValue(section);
  const std::wstring shown = ShownLumoKitVersion(section);
  if (ReadIniString(section, kContentVersionKey, iniFile) != shown) {
    WriteIniString(section, kContentVersionKey, shown, iniFile);
  }
}

struct LayoutByValue {
  const wchar_t* value;
  const wchar_t* layout;
};
constexpr LayoutByValue kLayouts[] = {{L"1", L"US"}, {L"2", L"EU"}, {L"3", L"JP"}};
constexpr int64_t kJapanNation = 21;

// Two keyboards handled at once must not release the helper under each other.
std::mutex& LayoutLock() {
  static std::mutex lock;
  return lock;
}

}  // namespace

// Every kit value whose content folder is missing goes, whatever its record
// shows: the record may say 0 (a failed install) while the value is there.
void matchingLumoKit() {
  if (LumoKitFolderMissing(kHalFamilySection)) {
    const std::wstring familyKitVersion = ReadIniString(kHalFamilySection, kContentVersionKey, VersionInfoIniPath);
    const bool tagged = IsVersionAbove(familyKitVersion, kLayoutKitsAfter);
    WriteLogString(kLogDebug, tagged ? std::string(kTag) + kFolderMissing : std::string(kFolderMissing));
    ForgetKit(kHalFamilySection, VersionInfoIniPath);
  }

  for (const std::wstring& section : ReadIniSectionNames(DeviceInfoIniPath)) {
    if (!LumoKitFolderMissing(section)) continue;
    WriteLogString(kLogDebug, kTag + WideToUtf8(section) + kFolderMissing);
    ForgetKit(section, DeviceInfoIniPath);
  }
}

void UpdateKeyboardLayout(std::wstring deviceSection) {
  if (ReadIniString(deviceSection, L"DeviceType", DeviceInfoIniPath) != L"Keyboard") return;
  platform::SleepMs(1000);

  std::lock_guard<std::mutex> hold(LayoutLock());
  // The helper is released at the end whatever happens on the way.
  struct ReleaseAtEnd {
    ~ReleaseAtEnd() { LumoServiceHelper::Release(); }
  } release;
  const std::vector<CapabilityPair> pairs = GetOtherInfofromCap(LumoServiceHelper::GetInstance());
  auto writeLayout = [&](const wchar_t* layout) { WriteIniString(deviceSection, L"Layout", layout, DeviceInfoIniPath); };
  if (pairs.empty()) writeLayout(L"US");
  // Each matching pair replaces what an earlier one wrote: the last one decides.
  for (const auto& [name, value] : pairs) {
    if (name == L"kblayout") {
      for (const LayoutByValue& entry : kLayouts) {
        if (value == entry.value) writeLayout(entry.layout);
      }
    } else if (name == L"Nation") {
      // A value that is not a number (or beyond 32 bits) names no nation.
      if (LeadingInteger(value) == kJapanNation) writeLayout(L"JP");
    }
  }
}
