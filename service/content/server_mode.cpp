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

// Reads the settings (registry I/O): never under the shared-state lock. A host
// that is not set leaves both endpoints empty: the requests then log that the
// service is not configured and send nothing.
Endpoints ReadEndpoints(const wchar_t* hostSetting, const wchar_t* tokenSetting, bool logMissing) {
  Endpoints endpoints;
  const std::wstring host = GetPackageRegValue(hostSetting);
  if (!IsHostConfigured(host)) {
    if (logMissing) WriteLogString(kLogWarning, "[Mode] " + WideToUtf8(hostSetting) + " is not configured");
  } else {
    endpoints.tokenUrl = L"https://" + host + TokenUrlPath;
    endpoints.profilesUrl = L"https://" + host + ProfilesUrlPath;
  }
  endpoints.tokenFormBody = L"Token=" + GetPackageRegValue(tokenSetting);
  return endpoints;
}

void StoreEndpoints(const Endpoints& endpoints) {
  TokenUrl = endpoints.tokenUrl;
  ProfilesUrl = endpoints.profilesUrl;
  TokenFormBody = endpoints.tokenFormBody;
}

void ApplyEndpoints(const wchar_t* hostSetting, const wchar_t* tokenSetting, bool logMissing) {
  StoreEndpoints(ReadEndpoints(hostSetting, tokenSetting, logMissing));
}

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
    ApplyEndpoints(choice->hostSetting, choice->tokenSetting, true);
    return;
  }
  WriteLog(kLogDebug, "[Mode] RampartHouseBusinessMode");
  BusinessModeValue = business;
  ApplyEndpoints(kContentHostSetting, kProductionAccessTokenSetting, true);
  ModelListSection = L"Mode" + business;
  WriteLogString(kLogDebug, "[Mode] ModelList_Section_name : " + WideToUtf8(ModelListSection.Get()));
}

void EnsureContentSettings() {
  // SelectServerMode always leaves a form body; empty endpoints beside one mean
  // that the chosen host is not configured, which the production host must
  // not paper over.
  if (!TokenFormBody.Get().empty()) return;
  // The settings are read without the shared-state lock; they are stored only
  // if no one filled the endpoints in the meantime, so a selection made
  // meanwhile stays.
  const Endpoints production = ReadEndpoints(kContentHostSetting, kProductionAccessTokenSetting, false);
  std::lock_guard<std::recursive_mutex> hold(SharedStateLock());
  if (TokenFormBody.Get().empty()) StoreEndpoints(production);
}

bool IsHostConfigured(const std::wstring& host) { return !host.empty() && host != L"0"; }
