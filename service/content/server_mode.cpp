// Server-mode selection: production or test service, production or test token,
// and business mode of the control centre.
#include "service/content/server_mode.h"

#include "platform/text.h"
#include "service/host/constants.h"
#include "service/host/log.h"
#include "service/host/registry_helpers.h"
#include "service/host/state.h"

namespace {

struct ModeChoice {
  const wchar_t* mode;
  const char* logLine;
  const wchar_t* hostSetting;
  const wchar_t* tokenSetting;
};

constexpr ModeChoice kModeChoices[] = {
    {L"3", "[Mode] Test Server + Formal Token", kContentTestHostSetting, kProductionAccessTokenSetting},
    {L"2", "[Mode] Test Server + Test Token", kContentTestHostSetting, kTestAccessTokenSetting},
    {L"1", "[Mode] Formal Server + Test Token", kContentHostSetting, kTestAccessTokenSetting},
};
constexpr ModeChoice kFormalChoice = {L"", "[Mode] Formal Server + Formal Token", kContentHostSetting,
                                      kProductionAccessTokenSetting};

struct Endpoints {
  std::wstring tokenUrl, profilesUrl, tokenFormBody;
};

// Reads the settings (registry I/O): never under the shared-state lock.
Endpoints ReadEndpoints(const wchar_t* hostSetting, const wchar_t* tokenSetting) {
  const std::wstring host = GetPackageRegValue(hostSetting);
  return {L"https://" + host + TokenUrlPath, L"https://" + host + ProfilesUrlPath,
          L"Token=" + GetPackageRegValue(tokenSetting)};
}

void StoreEndpoints(const Endpoints& endpoints) {
  TokenUrl = endpoints.tokenUrl;
  ProfilesUrl = endpoints.profilesUrl;
  TokenFormBody = endpoints.tokenFormBody;
}

void ApplyEndpoints(const wchar_t* hostSetting, const wchar_t* tokenSetting) {
  StoreEndpoints(ReadEndpoints(hostSetting, tokenSetting));
}

bool EndpointsMissing() { return TokenUrl.Get().empty() || ProfilesUrl.Get().empty() || TokenFormBody.Get().empty(); }

}  // namespace

void SelectServerMode() {
  const std::wstring business = ReadHklmDword(L"SOFTWARE\\", L"Kova", L"RampartHouseBusinessMode");
  if (business == L"0") {
    const std::wstring mode = ReadHklmString(RegKeyKovaSoftware, L"VyxPulseAgentPackage", L"Mode");
    const ModeChoice* choice = &kFormalChoice;
    for (const ModeChoice& c : kModeChoices) {
      if (mode == c.mode) choice = &c;
    }
    WriteLog(kLogDebug, choice->logLine);
    ApplyEndpoints(choice->hostSetting, choice->tokenSetting);
    return;
  }
  WriteLog(kLogDebug, "[Mode] RampartHouseBusinessMode");
  BusinessModeValue = business;
  ApplyEndpoints(kContentHostSetting, kProductionAccessTokenSetting);
  ModelListSection = L"Mode" + business;
  WriteLogString(kLogDebug, "[Mode] ModelList_Section_name : " + WideToUtf8(ModelListSection.Get()));
}

void EnsureContentSettings() {
  {
    std::lock_guard<std::recursive_mutex> hold(SharedStateLock());
    if (!EndpointsMissing()) return;
  }
  // The settings are read without the lock; they are stored only if no one
  // filled the endpoints in the meantime, so a selection made meanwhile stays.
  const Endpoints production = ReadEndpoints(kContentHostSetting, kProductionAccessTokenSetting);
  std::lock_guard<std::recursive_mutex> hold(SharedStateLock());
  if (EndpointsMissing()) StoreEndpoints(production);
}
