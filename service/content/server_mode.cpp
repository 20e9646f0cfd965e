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

// A host that is not set leaves both endpoints empty: the requests then log
// that the service is not configured and send nothing.
void ApplyEndpoints(const wchar_t* hostSetting, const wchar_t* tokenSetting, bool logMissing) {
  const std::wstring host = GetPackageRegValue(hostSetting);
  if (!IsHostConfigured(host)) {
    if (logMissing) WriteLogString(4, "[Mode] " + WideToUtf8(hostSetting) + " is not configured");
    TokenUrl = L"";
    ProfilesUrl = L"";
  } else {
    TokenUrl = L"https://" + host + TokenUrlPath;
    ProfilesUrl = L"https://" + host + ProfilesUrlPath;
  }
  TokenFormBody = L"Token=" + GetPackageRegValue(tokenSetting);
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
    WriteLog(2, choice->logLine);
    ApplyEndpoints(choice->hostSetting, choice->tokenSetting, true);
    return;
  }
  WriteLog(2, "[Mode] RampartHouseBusinessMode");
  BusinessModeValue = business;
  ApplyEndpoints(kContentHostSetting, kProductionAccessTokenSetting, true);
  ModelListSection = L"Mode" + business;
  WriteLogString(2, "[Mode] ModelList_Section_name : " + WideToUtf8(ModelListSection.Get()));
}

void EnsureContentSettings() {
  std::lock_guard<std::recursive_mutex> hold(SharedStateLock());
  // SelectServerMode always leaves a form body; empty endpoints beside one mean
  // that the chosen host is not configured, which the production host must
  // not paper over.
  if (TokenFormBody.Get().empty()) {
    ApplyEndpoints(kContentHostSetting, kProductionAccessTokenSetting, false);
  }
}

bool IsHostConfigured(const std::wstring& host) { return !host.empty() && host != L"0"; }
