// The lighting rescan (see lighting_rescan.h).
#include "service/lighting/lighting_rescan.h"

#include <algorithm>
#include <exception>
#include <vector>

#include "service/host/log.h"
#include "service/lighting/lumo_service_helper.h"
#include "service/lighting/vyx_lumo_service.h"

namespace {

// The only document that resets every device of the lighting service.
constexpr char16_t kResetAllDocument[] =
    u"<root><header>KOVA_LUMO</header><version>1.0</version><funcid>8</funcid>"
    u"<device key=\"Mainboard\"><resetall /></device></root>";

// Everything the rescan carries over to the new device set.
struct SavedEffect {
  int32_t mode = 0;
  int32_t effectSpeed = 0;
  std::vector<int32_t> colours;
  std::vector<float> hues, saturations, lightnesses;
};

SavedEffect Save(LumoServiceHelper& helper) {
  SavedEffect saved;
  saved.mode = helper.mode;
  saved.effectSpeed = helper.effectSpeed;
  saved.colours = helper.CollectDeviceValues();
  for (const auto& [name, record] : helper.deviceCaps) {
    (void)name;
    saved.hues.push_back(record.hue);
    saved.saturations.push_back(record.saturation);
    saved.lightnesses.push_back(record.lightness);
  }
  return saved;
}

// By position in name order, not by name: the i-th record takes the i-th saved
// colour, records beyond the saved ones the last of them.
void RestoreColours(LumoServiceHelper& helper, const std::vector<int32_t>& colours) {
  if (colours.empty()) return;
  size_t i = 0;
  for (auto& [name, record] : helper.deviceCaps) {
    (void)name;
    record.colour = colours[std::min(i++, colours.size() - 1)];
  }
}

void Rescan() {
  const LumoServiceHelper::Handle helper = LumoServiceHelper::GetInstance();
  {
    auto own = helper->Lock();
    const SavedEffect saved = Save(*helper);
    WriteLog(kLogDebug, "[LightingService] Rescan start");
    WriteLog(kLogDebug, "[LightingService] reScan()");
    helper->deviceCaps.clear();
    helper->deviceGroupStatus.clear();
    VyxLumoService& service = VyxLumoService::Initialize();
    if (service.SetProfile(u"1", kResetAllDocument)) {
      if (helper->GetDeviceCap()) helper->GetDeviceStatus();
    } else {
      WriteLog(kLogWarning, "[LumoServiceHelper::reScan] Fail to let LS set profile.");
    }
    WriteLog(kLogDebug, "[LightingService] Set Current Mode as Before");
    helper->mode = saved.mode;
    RestoreColours(*helper, saved.colours);
    helper->RestoreDeviceValues(saved.hues, saved.saturations, saved.lightnesses);
    helper->effectSpeed = saved.effectSpeed;
    WriteLog(kLogDebug, "[LightingService] SendXmlToService()");
    helper->SendXmlToService();
  }
  WriteLog(kLogDebug, "[LightingService] Dispose()");
  LumoServiceHelper::Release();
  WriteLog(kLogDebug, "[LightingService] Rescan end");
}

}  // namespace

void LightingService() {
  try {
    Rescan();
  } catch (...) {
    WriteLog(kLogDebug, "[LightingService] Standard Exception: LightingSerivce Fail");
    // A helper left with the emptied maps would send every later profile
    // without devices: the next user gets a fresh one instead.
    try {
      LumoServiceHelper::Release();
    } catch (...) {
    }
  }
}
