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
#include "service/host/state.h"
#include "service/host/versions.h"
#include "service/records/companion_readings.h"
#include "service/records/installed_readings.h"
#include "service/records/offered_entries.h"
#include "service/records/pending_updates.h"
#include "service/records/record_codes.h"

using namespace companion;

namespace {

const std::wstring kCategoryKey = L"category__id__exact";
const std::wstring kApplicationCategory = L"13";
const std::wstring kUpdateClientCategory = L"27";

// The models whose profile names a versioninfo.ini record.
bool IsRecordedModel(const std::wstring& model) {
  // Built on the first call, not at program load, so the two section names are read only then. The
  // test is an exact, case-sensitive match.
  static const std::array<std::wstring, 5> kModels = {L"RampartHouseService", L"LightingService",
                                                      L"RampartHouseServiceLite", kFrameworkServiceRecord.section,
                                                      kMainSdkRecord.section};
  for (const std::wstring& m : kModels) {
    if (m == model) return true;
  }
  return false;
}

// Takes the value the check was asked for, not the model of the profile that came back. True means
// the GUID line of the record is left as it is.
bool WritesNoGuid(const std::wstring& value) {
  return value == L"RampartHouseService" || value == L"FrameworkServiceSetup" || value == L"MainSDK";
}

// A look-up of the check got no answer after all its tries. The device kit's
// two records, named by the value asked for, keep what they had, with the
// line every check logs then.
void KeepRecord(const std::wstring& value) {
  // Any other value returns silently. Nothing is written to a record here, so "kept" holds simply
  // because the caller returns right after.
  if (value == kFrameworkServiceRecord.section || value == kMainSdkRecord.section) {
    LogRecordKept("[AppCheckVerion]", value);
  }
}

}  // namespace

void AppCheckVerion(std::wstring key, std::wstring value) {
  // Tested before the lock is taken and before anything is reset, so a check that starts too late
  // changes no record.
  if (content_http::CheckTimeIsUp()) return;
  std::wstring recordName = L"none";
  try {
    // The queries leave their result in CurrentItem rather than returning it. The guard therefore
    // has to span each query and the read that follows it, and it is released on every return
    // below.
    ContentStateGuard hold(ContentStateLock());
    ResetContentItem();
    const bool listed = content_http::LookUp(
        [&] { GetNewestIdbykey2(key, value, kCategoryKey, kApplicationCategory).get(); },
        [&] {
          // Runs after each failed try, so one look-up can log this several times. Zeroing the id
          // keeps a half-filled item from passing as a find.
          Error("[AppCheckVerion][GetID] Get Fail " + Narrow(value));
          CurrentItem.With([](ContentItem& item) { item.id = 0; });
        });
    if (!listed) return KeepRecord(value);
    const int32_t id = CurrentItem.Get().id;
    // Id 0 after an answered look-up means nothing is listed. That is not a failure, so the check
    // ends without the line KeepRecord logs.
    if (id == 0) return;
    const bool loaded = content_http::LookUp(
        [&] { GetProfileJson(id).get(); },
        [&] { Error("[AppCheckVerion][GetJson] Get Fail " + std::to_string(id)); });
    if (!loaded) return KeepRecord(value);

    const ContentItem item = CurrentItem.Get();
    // Set only once the profile has loaded; an exception raised earlier is logged with "none".
    recordName = item.model;
    std::wstring localVersion;

    // The first two branches go by the value asked for, the third by the model in the profile.
    // Their order matters: the Lite value must be caught before IsRecordedModel, which also
    // accepts that model and would pick a section of its own name.
    if (value == L"detectdll" || value == L"vgadetectdll") {
      const IniFile record = OptionRecord(value);
      // An offered version of "0" counts as no offer: "0" gives Count 0, while "1.0.2" gives Count
      // 1.
      record.Write(L"Count", item.version == L"0" ? L"0" : L"1");
      localVersion = RecordInstalled(record);
      record.Write(L"ServerVersion", item.version);
      record.Write(L"ModifyDate", item.modify_date);
      ClearRecordErrorCode(record.path, record.section);
    } else if (value == L"RampartHouseServiceLite") {
      // The Lite variant shares the section of the full service, so both checks write the same
      // lines. This branch touches neither GUID nor the error code.
      const IniFile record = VersionRecord(L"RampartHouseService");
      localVersion = RecordInstalled(record);
      record.Write(L"ServerVersion", item.version);
      record.Write(L"ModifyDate", item.modify_date);
    } else if (IsRecordedModel(recordName)) {
      const IniFile record = VersionRecord(recordName);
      localVersion = RecordInstalled(record);
      if (!WritesNoGuid(value)) record.Write(L"GUID", item.parameters);
      record.Write(L"ServerVersion", item.version);
      record.Write(L"ModifyDate", item.modify_date);
      ClearRecordErrorCode(record.path, record.section);
    } else {
      // A model without a record is only looked up for the two log lines below; nothing is
      // written.
      localVersion = LocalVersionFor(value);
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
      // Each failed try adds to the shared count. If the first query fails twice and then answers,
      // the second gets kLookupAttempts - 2 tries; if the first uses up all its tries, the second
      // still gets one. queryFailed is never cleared, so trouble in either query is enough to keep
      // the record.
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
    // Null for a name that is no known component. The first query has run by then, but the
    // function returns before any record is opened.
    const installed::Component* component = installed::ComponentForChannel(name);
    // The add-on: optioninfo.ini with Count and two registrations.
    const bool addOn = component != nullptr && *component->file == OptionInfoIniPath;
    std::wstring installed = L"0";
    if (component != nullptr) {
      productGuid = component->clientProduct;
      installed = component->read();
    }
    // Clears the application item, so its id cannot be taken for a find of the update client
    // query.
    ResetContentItem();
    // The update client is asked only about a component that is registered here; otherwise
    // clientFound stays false and clientVersion stays "0".
    if (component != nullptr && IsRegistered(installed)) {
      query(component->clientName, kUpdateClientCategory);
      const ContentItem item = CurrentItem.Get();
      if (item.id != 0) {
        clientFound = true;
        clientVersion = item.version;
      }
    }
    // All writes come after this point, once both queries are done, so a record is never left with
    // half of a failed check.
    if (component == nullptr) return;
    if (queryFailed) {
      Error("[AppCheckVersionWtihAppCAndOmahaC] A query failed, the record is kept: " + Narrow(name));
      return;
    }

    const IniFile record = addOn ? OptionRecord(name) : VersionRecord(name);
    const std::wstring countKey = addOn ? L"Count" : L"APCount";
    // The add-on records both registrations, and `installed` ends up with the LocalVersionX64 one.
    // The first call's result is not used.
    const auto writeLocal = [&] {
      if (addOn) RecordInstalled(record);
      installed = RecordInstalled(record, addOn ? L"LocalVersionX64" : L"LocalVersion");
    };
    // Nothing is offered, so the installed version is written as ServerVersion too and the two
    // compare equal. writeLocal must run first, because it refreshes `installed`.
    if (!appFound && !clientFound) {
      Debug("[AppCheckVersionWtihAppCAndOmahaC] Use APP Cagetory");
      record.Write(countKey, L"0");
      record.Write(L"UpdateMode", L"VPA");
      writeLocal();
      // A tie goes to the update client: 1.2 against 1.2 gives OMAHA if the product is registered
      // there, while 1.3 against 1.2 gives VPA. This branch leaves the count and ModifyDate lines
      // as they were.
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
    // Reached only after one of the three branches has rewritten the record; the early returns
    // leave an earlier error code in place.
    ClearRecordErrorCode(record.path, record.section);
  } catch (...) {
    Error("[Server][AppCheckVersionWtihAppCAndOmahaC] no response none");
  }
}

