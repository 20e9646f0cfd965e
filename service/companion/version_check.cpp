// The companion version checks: installed and offered versions of the
// application-category components (AppCheckVerion), of the components the
// maker's update client may own as well (AppCheckVersionWtihAppCAndOmahaC).
#include <array>
#include <exception>
#include <vector>

#include "platform/clock.h"
#include "platform/registry.h"
#include "service/companion/companion.h"
#include "service/companion/companion_internal.h"
#include "service/content/check_bound.h"
#include "service/content/content_item.h"
#include "service/content/content_state.h"
#include "service/content/profile_queries.h"
#include "service/host/log.h"
#include "service/records/installed_readings.h"
#include "service/records/pending_updates.h"
#include "service/host/state.h"
#include "service/host/versions.h"

using namespace companion;

namespace {

const std::wstring kCategoryKey = L"category__id__exact";
const std::wstring kApplicationCategory = L"13";
const std::wstring kUpdateClientCategory = L"27";

// The models whose profile names a versioninfo.ini record.
bool IsRecordedModel(const std::wstring& model) {
  static const std::array<std::wstring, 5> kModels = {L"RampartHouseService", L"LightingService",
                                                      L"RampartHouseServiceLite", L"FrameworkServiceSetup",
                                                      L"MainSDK"};
  for (const std::wstring& m : kModels) {
    if (m == model) return true;
  }
  return false;
}

bool WritesNoGuid(const std::wstring& value) {
  return value == L"RampartHouseService" || value == L"FrameworkServiceSetup" || value == L"MainSDK";
}

// One component of the second table: the update client's product and name,
// where it is recorded and how its installation is told.
struct OmahaComponent {
  const wchar_t* name;
  const wchar_t* productGuid;
  const wchar_t* updateClientName;
  bool addOn;  // optioninfo.ini with Count and two registrations
};
constexpr OmahaComponent kOmahaComponents[] = {
    {L"VyxPulseAgent", L"{2d87bfb6-c184-4a59-9bbe-3e20ce797631}", L"Vyx Pulse Agent", false},
    {L"LightingService", L"{0E536061-3B55-4D45-BF58-0BDA261C94B0}", L"LUMO Service", false},
    {L"LUMO lighting effect add-on", L"{1E2EA04B-FCA7-457E-B6F4-F33E1858E859}", L"LumoLayerManager", true},
};

const OmahaComponent* FindOmahaComponent(const std::wstring& name) {
  for (const OmahaComponent& c : kOmahaComponents) {
    if (name == c.name) return &c;
  }
  return nullptr;
}

std::wstring InstalledVersion(const OmahaComponent& c) {
  const std::wstring n = c.name;
  if (n == L"VyxPulseAgent") return ServiceOwnVersion();
  if (n == L"LightingService") return LightingServiceVersion();
  return EffectAddOn64Version();
}

}  // namespace

void AppCheckVerion(std::wstring key, std::wstring value) {
  if (content_http::CheckTimeIsUp()) return;
  std::wstring recordName = L"none";
  try {
    ContentStateGuard hold(ContentStateLock());
    ResetContentItem();
    content_http::LookUp(
        [&] { GetNewestIdbykey2(key, value, kCategoryKey, kApplicationCategory).get(); },
        [&] {
          Error("[AppCheckVerion][GetID] Get Fail " + Narrow(value));
          CurrentItem.With([](ContentItem& item) { item.id = 0; });
        });
    const int32_t id = CurrentItem.Get().id;
    if (id == 0) return;
    const bool loaded = content_http::LookUp(
        [&] { GetProfileJson(id).get(); },
        [&] { Error("[AppCheckVerion][GetJson] Get Fail " + std::to_string(id)); });
    if (!loaded) return;

    const ContentItem item = CurrentItem.Get();
    recordName = item.model;
    const std::wstring localVersion = LocalVersionFor(value);

    if (value == L"detectdll" || value == L"vgadetectdll") {
      const IniFile record = OptionRecord(value);
      record.Write(L"Count", item.version == L"0" ? L"0" : L"1");
      record.Write(L"LocalVersion", localVersion);
      record.Write(L"ServerVersion", item.version);
      record.Write(L"ModifyDate", item.modify_date);
      ClearErrorCodeWhenInstalled(record);
    } else if (value == L"RampartHouseServiceLite") {
      const IniFile record = VersionRecord(L"RampartHouseService");
      record.Write(L"LocalVersion", localVersion);
      record.Write(L"ServerVersion", item.version);
      record.Write(L"ModifyDate", item.modify_date);
    } else if (IsRecordedModel(recordName)) {
      const IniFile record = VersionRecord(recordName);
      record.Write(L"LocalVersion", localVersion);
      if (!WritesNoGuid(value)) record.Write(L"GUID", item.parameters);
      record.Write(L"ServerVersion", item.version);
      record.Write(L"ModifyDate", item.modify_date);
      ClearErrorCodeWhenInstalled(record);
    }
    Debug("[AppCheckVerion][" + Narrow(recordName) + "] LocalVersion : " + Narrow(localVersion));
    Debug("[AppCheckVerion][" + Narrow(recordName) + "] ServerVersion : " + Narrow(item.version));
  } catch (...) {
    Error("[Server][AppCheckVerion] no response " + Narrow(recordName));
  }
}

void AppCheckVersionWtihAppCAndOmahaC(std::wstring name) {
  if (content_http::CheckTimeIsUp()) return;
  try {
    ContentStateGuard hold(ContentStateLock());
    std::wstring appVersion = L"0";
    std::wstring appDate = L"2020/01/01";
    std::wstring clientVersion = L"0";
    std::wstring productGuid = L"none";
    bool appFound = false;
    bool clientFound = false;
    int failures = 0;
    // A query that failed found nothing to tell "not listed" from: the record
    // keeps the offer it had.
    bool queryFailed = false;
    // Both queries share one failure count; the second always gets its first try.
    const auto query = [&](const std::wstring& queried, const std::wstring& category) {
      const bool answered = content_http::LookUp(
          [&] {
            if (ListQueryFailed([&] { GetNewestIdbykey2(L"model", queried, kCategoryKey, category).get(); })) {
              queryFailed = true;
            }
          },
          [&] {
            Error("[AppCheckVersionWtihAppCAndOmahaC][GetID] Get Fail " + Narrow(queried));
            CurrentItem.With([](ContentItem& item) { item.id = 0; });
            clientVersion = L"0";
            ++failures;
          },
          500, failures < kLookupAttempts ? kLookupAttempts - failures : 1);
      if (!answered) queryFailed = true;
    };

    ResetContentItem();
    query(name, kApplicationCategory);
    {
      const ContentItem item = CurrentItem.Get();
      if (item.id != 0) {
        appFound = true;
        appVersion = item.version;
        appDate = item.modify_date;
      }
    }
    const OmahaComponent* component = FindOmahaComponent(name);
    std::wstring installed = L"0";
    std::wstring installed32 = L"0";
    if (component != nullptr) {
      productGuid = component->productGuid;
      installed = InstalledVersion(*component);
      if (component->addOn) installed32 = EffectAddOn32Version();
    }
    ResetContentItem();
    if (component != nullptr && IsRegistered(installed)) {
      query(component->updateClientName, kUpdateClientCategory);
      const ContentItem item = CurrentItem.Get();
      if (item.id != 0) {
        clientFound = true;
        clientVersion = item.version;
      }
    }
    if (component == nullptr) return;
    if (queryFailed) {
      Error("[AppCheckVersionWtihAppCAndOmahaC] A query failed, the record is kept: " + Narrow(name));
      return;
    }

    const IniFile record = component->addOn ? OptionRecord(name) : VersionRecord(name);
    const std::wstring countKey = component->addOn ? L"Count" : L"APCount";
    const auto writeLocal = [&] {
      if (component->addOn) {
        record.Write(L"LocalVersion", installed32);
        record.Write(L"LocalVersionX64", installed);
      } else {
        record.Write(L"LocalVersion", installed);
      }
    };
    if (!appFound && !clientFound) {
      Debug("[AppCheckVersionWtihAppCAndOmahaC] Use APP Cagetory");
      record.Write(countKey, L"0");
      record.Write(L"UpdateMode", L"VPA");
      writeLocal();
      record.Write(L"ServerVersion", installed);
    } else if (!IsNewerVersion(appVersion, clientVersion) && IsExistedOnOmaha(productGuid)) {
      Debug("[AppCheckVersionWtihAppCAndOmahaC] Use Omaha Cagetory");
      record.Write(L"UpdateMode", L"OMAHA");
      writeLocal();
      record.Write(L"ServerVersion", clientVersion);
    } else {
      Debug("[AppCheckVersionWtihAppCAndOmahaC] Use APP Cagetory");
      record.Write(countKey, L"1");
      record.Write(L"UpdateMode", L"VPA");
      writeLocal();
      record.Write(L"ServerVersion", appVersion);
      record.Write(L"ModifyDate", appDate);
    }
    ClearErrorCodeWhenInstalled(record, component->addOn);
  } catch (...) {
    Error("[Server][AppCheckVersionWtihAppCAndOmahaC] no response none");
  }
}

