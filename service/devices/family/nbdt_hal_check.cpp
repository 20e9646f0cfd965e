// The version check of the machine's own lighting family (HAL, content kit,
// lid display firmware, desktop HTML and SDK, applications): the series profile
// and its dependency list from the content service against the local
// registrations, recorded in [NBDTHAL] of versioninfo.ini.
#include <exception>
#include <functional>
#include <string>

#include "platform/clock.h"
#include "platform/text.h"
#include "service/content/check_bound.h"
#include "service/content/content_item.h"
#include "service/content/content_state.h"
#include "service/content/profile_queries.h"
#include "service/devices/family/component_records.h"
#include "service/devices/family/nbdt_hal.h"
#include "service/devices/family/nbdt_update_steps.h"
#include "service/host/board_record.h"
#include "service/host/constants.h"
#include "service/host/ini_records.h"
#include "service/host/kit_flow.h"
#include "service/host/log.h"
#include "service/host/registry_helpers.h"
#include "service/host/state.h"
#include "service/host/versions.h"
#include "service/records/entry_readings.h"
#include "service/records/installed_readings.h"
#include "service/records/record_codes.h"
#include "service/records/record_schema.h"

using records::Kind;

namespace {

const std::string kTag = "[Device][NBDTHalCheckVerion]";

// Both helpers are bound to the family's section and ini file, so the checks below pass only a key
// name.
std::wstring Read(const std::wstring& key) { return ReadIniString(NBDTHalSection, key, VersionInfoIniPath); }
void Write(const std::wstring& key, const std::wstring& value) {
  WriteIniString(NBDTHalSection, key, value, VersionInfoIniPath);
}
std::wstring Count(int n) { return std::to_wstring(n); }


// Selects the dependency rows of a named category; their number.
int Select(const wchar_t* categoryName) {
  // The filter leaves its result in shared state: SelectDependance(i) counts within the latest
  // selection. The rows of one category must therefore be finished before the next Select, and the
  // caller must hold ContentStateLock throughout.
  FilterDependanceByCategory(GetCategoryId(categoryName));
  return SelectionCount.load();
}

// Entry 0 is logged without a number and later ones with it: i = 0 gives "LocalVersion : ", i = 2
// gives "LocalVersion(2) : ".
void LogItem(const std::string& tag, int i, const std::wstring& local, const std::wstring& server) {
  const std::string index = i == 0 ? " : " : "(" + std::to_string(i) + ") : ";
  WriteLogString(kLogDebug, tag + " LocalVersion" + index + WideToUtf8(local));
  WriteLogString(kLogDebug, tag + " ServerVersion" + index + WideToUtf8(server));
}

// One item of a package kind as its check writes it when the content lists
// none of it: nothing installed and nothing offered.
void WriteItem(Kind kind, int i, const std::wstring& local, const std::wstring& server, const std::wstring& date) {
  Write(records::LocalKey(kind, i), local);
  Write(records::ServerKey(kind, i), server);
  Write(records::DateKey(kind, i), date);
}

// One item of a package kind read where the machine shows it (`where`) into
// the record, with its offer and date; whether the offer is installed by the
// version rule. `local` gets what was read.
bool CheckedItem(Kind kind, int i, const installed::Place& where, const std::wstring& server,
                 const std::wstring& date, std::wstring& local) {
  // RecordFamilyInstalled both writes the local version and returns it, so only the offer and its
  // date are left to write here. The comparison uses the value just read, not an earlier record.
  local = RecordFamilyInstalled(kind, i, where);
  Write(records::ServerKey(kind, i), server);
  Write(records::DateKey(kind, i), date);
  return IsVersionInstalled(server, local);
}

// Each Check* below returns whether every item it checked is installed.
bool CheckHal(bool notebook, const std::wstring& date) {
  const int n = Select(L"HAL");
  WriteLogString(kLogDebug,
                 std::string(notebook ? "[Device] NBDT Hal count : " : "[Device] DT Hal count : ") + std::to_string(n));
  Write(records::KeysOf(Kind::Hal).countKey, Count(n));
  // With no rows the loop below doesn't run, so entry 0 is set to zeros here; otherwise it would
  // keep the versions of an earlier check.
  if (n == 0) WriteItem(Kind::Hal, 0, L"0", L"0", L"0");
  bool installed = true;
  for (int i = 0; i < n; ++i) {
    SelectDependance(i);
    const SelectedDependanceValues row = SelectedDependance.Get();
    // The key has no index, so with several HAL rows the last row's GUID is the one that stays.
    if (notebook) Write(L"GUID", row.parameters);
    const std::wstring guid = row.parameters;
    std::wstring local;
    // CheckedItem stands on the left of && on purpose. It writes the record as a side effect, and
    // with `installed` first, one item that is behind would short-circuit the rest and leave their
    // entries unwritten. The same order is kept in the other checks.
    installed = CheckedItem(Kind::Hal, i, installed::place::Hal(guid), row.version, date, local) && installed;
    LogItem(kTag + (notebook ? "[Hal]" : "[HAL]"), i, local, row.version);
  }
  return installed;
}

// Checks the kits, then the HAL, then the lid firmware if the machine supports it. For kSingleKit
// neither kit branch is taken, because the caller has already compared the kit with the series
// version. With no kit rows neither is taken either, and the zeros the caller wrote stay.
bool CheckNotebook(const std::wstring& seriesVersion, const std::wstring& date) {
  const int kits = Select(L"Lumo Kit");
  const std::wstring series = Read(L"SeriesName");
  bool installed = true;
  const KitFlow flow = KitFlowFor(seriesVersion, true);
  if (flow == KitFlow::kLayoutKits && kits >= 1) {
    WriteLogString(kLogDebug,
                   "[Device][NBDTHalCheckVerion] NBDT Lumo Kit count (Layout flow) : " + std::to_string(kits));
    // The rows list kits for different layouts, but only the one for this machine's layout is
    // recorded, always as entry 0. The count is thus 1 and not `kits`.
    Write(records::KeysOf(Kind::Content).countKey, L"1");
    // The row's model must equal series and layout joined by an underscore: series "AB1" with
    // layout "US" takes only the row "AB1_US". The comparison is exact, including case.
    const std::wstring target = series + L"_" + Read(L"NBKBLayout");
    for (int i = 0; i < kits; ++i) {
      SelectDependance(i);
      const SelectedDependanceValues row = SelectedDependance.Get();
      if (row.model != target) continue;
      std::wstring local;
      installed =
          CheckedItem(Kind::Content, 0, installed::place::Kit(kFamilyKitValue), row.version, date, local) && installed;
      LogItem(kTag + "[LumoKit]", 0, local, row.version);
    }
  } else if (flow != KitFlow::kSingleKit && kits > 0) {
    WriteLogString(kLogDebug, "[Device][NBDTHalCheckVerion] NBDT Lumo Kit count : " + std::to_string(kits));
    Write(records::KeysOf(Kind::Content).countKey, Count(kits));
    for (int i = 0; i < kits; ++i) {
      SelectDependance(i);
      const std::wstring server = SelectedDependance.Get().version;
      std::wstring local;
      installed =
          CheckedItem(Kind::Content, i, installed::place::Kit(kFamilyKitValue), server, date, local) && installed;
      LogItem(kTag + "[LumoKit]", i, local, server);
    }
  }
  // CheckHal also has to run whatever the kits gave, so its call comes before `installed`.
  installed = CheckHal(true, date) && installed;
  // Any value other than "1" ends the check here and leaves the Mosai keys as they were.
  if (Read(L"SupportMosai") != L"1") return installed;
  const int ec = Select(L"EC");
  WriteLogString(kLogDebug, "[Device] NBDT EC count : " + std::to_string(ec));
  Write(records::KeysOf(Kind::Mosai).countKey, Count(ec));
  if (ec == 0) WriteItem(Kind::Mosai, 0, L"0", L"0", L"0");
  // i walks the EC rows while j numbers the entries written, so rows of other models leave no
  // gaps: if rows 1 and 3 are "Mosai FW", they become entries 0 and 1. NBDTHalUpdate numbers its
  // firmware entries the same way, and the two must stay in step.
  for (int i = 0, j = 0; i < ec; ++i) {
    SelectDependance(i);
    const SelectedDependanceValues row = SelectedDependance.Get();
    if (row.model != L"Mosai FW") continue;
    std::wstring local;
    installed = CheckedItem(Kind::Mosai, j, installed::place::LidFirmware(), row.version, date, local) && installed;
    LogItem(kTag + "[Mosai]", j, local, row.version);
    ++j;
  }
  return installed;
}

// Desktop counterpart of CheckNotebook: kit rows, HAL, then the HTML and SDK packages. The kit
// flow is asked for again with false, and only kKitRows takes the kits from their rows.
bool CheckDesktop(const std::wstring& seriesVersion, const std::wstring& date) {
  const int kits = Select(L"Lumo Kit");
  bool installed = true;
  if (KitFlowFor(seriesVersion, false) == KitFlow::kKitRows && kits > 0) {
    WriteLogString(kLogDebug, "[Device] DT Lumo Kit count : " + std::to_string(kits));
    Write(records::KeysOf(Kind::Content).countKey, Count(kits));
    for (int i = 0; i < kits; ++i) {
      SelectDependance(i);
      const SelectedDependanceValues row = SelectedDependance.Get();
      // A row named after the mainboard section is compared with the kit registered under that
      // name; other rows are compared with the family's own kit.
      const std::wstring kit = row.model == MainboardSection ? MainboardSection : kFamilyKitValue;
      std::wstring local;
      installed = CheckedItem(Kind::Content, i, installed::place::Kit(kit), row.version, date, local) && installed;
      LogItem(kTag + "[LumoKit]", i, local, row.version);
    }
  }
  installed = CheckHal(false, date) && installed;

  const int html = Select(L"HTML");
  WriteLogString(kLogDebug, "[Device] DT HTML count : " + std::to_string(html));
  Write(records::KeysOf(Kind::Html).countKey, Count(html));
  if (html == 0) WriteItem(Kind::Html, 0, L"0", L"0", L"0");
  for (int i = 0; i < html; ++i) {
    SelectDependance(i);
    const SelectedDependanceValues row = SelectedDependance.Get();
    // This version is only logged. The one recorded and compared is read through FamilyPageKey
    // below.
    WriteLogString(kLogDebug,
                   "[NBDTHalCheckVerion] HTML MS version " + WideToUtf8(InstalledProgramVersion(row.parameters)));
    std::wstring local;
    installed =
        CheckedItem(Kind::Html, i, installed::place::Page(FamilyPageKey), row.version, date, local) && installed;
    LogItem(kTag + "[HTML]", i, local, row.version);
  }

  const int sdk = Select(L"SDK");
  WriteLogString(kLogDebug, "[Device] DT SDK count : " + std::to_string(sdk));
  Write(records::KeysOf(Kind::Sdk).countKey, Count(sdk));
  if (sdk == 0) WriteItem(Kind::Sdk, 0, L"0", L"0", L"0");
  for (int i = 0; i < sdk; ++i) {
    SelectDependance(i);
    const SelectedDependanceValues row = SelectedDependance.Get();
    std::wstring local;
    // The place is built from the row's model, so different SDK rows can be read from different
    // registrations, unlike the HTML rows, which share one page key.
    installed = CheckedItem(Kind::Sdk, i, installed::place::Sdk(row.model), row.version, date, local) && installed;
    LogItem(kTag + "[SDK]", i, local, row.version);
  }
  return installed;
}

// Application keys carry the row's model: model "Foo" in row 1 is stored under
// IndexedKey("FooLocalVersion", 1). NBDTHalUpdate builds the same local-version and date keys, so
// a change to the naming has to be made in both places.
void CheckApplications(const std::wstring& date) {
  const int n = Select(L"APP");
  WriteLogString(kLogDebug, "[Device] NBDT APP count : " + std::to_string(n));
  Write(L"APPCount", Count(n));
  for (int i = 0; i < n; ++i) {
    SelectDependance(i);
    const SelectedDependanceValues row = SelectedDependance.Get();
    Write(IndexedKey(L"APPName", i), row.model);
    Write(IndexedKey(L"itemname", i), row.advanced_param1);
    RecordFamilyInstalled(IndexedKey(row.model + L"LocalVersion", i), installed::place::Program(row.parameters));
    Write(IndexedKey(row.model + L"ServerVersion", i), row.version);
    Write(IndexedKey(row.model + L"ModifyDate", i), date);
  }
}

}  // namespace

void NBDTHalCheckVerion() {
  const std::wstring series = Read(L"SeriesName");
  // Leaves before the lock is taken and before anything is written.
  if (series == L"0" || content_http::CheckTimeIsUp()) return;
  // From the first query to the last record write no other flow may change the
  // current item or the dependency tables.
  ContentStateGuard hold(ContentStateLock());
  try {
    // Clears the shared item so that no id or profile field of an earlier query can be taken for
    // this family's.
    ResetContentItem();
    // A look-up that got no answer after all its tries keeps the record.
    const auto keep = [] { LogRecordKept(kTag, NBDTHalSection); };
    const bool listed =
        content_http::LookUp([&] { GetNewestIdbyModelname(series, L"parameters", NBDTHalGuid).wait(); }, [] {
          WriteLog(kLogError, "[Device][NBDTHalCheckVerion][GetID] Get Fail");
          ContentItem item = CurrentItem.Get();
          item.id = 0;
          CurrentItem = item;
        });
    if (!listed) return keep();
    const int32_t id = CurrentItem.Get().id;
    // An id of 0 means there is no profile to load; the record stays untouched.
    if (id == 0) return;
    const bool loaded = content_http::LookUp([&] { GetProfileJson(id).wait(); }, [] {
      WriteLog(kLogError, "[Device][NBDTHalCheckVerion][GetJson] Get Fail");
      ContentItem item = CurrentItem.Get();
      item.prerequisites = L"null";
      CurrentItem = item;
    });
    if (!loaded) return keep();
    // A copy is taken because CurrentItem is shared and changes with later queries. Its version
    // and date serve the whole check: the series' modify date goes into the items' date keys, not
    // a date of their own.
    const ContentItem profile = CurrentItem.Get();
    if (profile.prerequisites == L"null") return;
    const std::wstring version = profile.version;
    const std::wstring date = profile.modify_date;
    // The rows are read before anything is written: a list not read leaves
    // the whole record as it was.
    const std::wstring url = profile.prerequisites + L"/";
    WriteLogString(kLogDebug, kTag + "[Prerequisites] " + WideToUtf8(url));
    const bool fetched =
        content_http::LookUp([&] { return nbdt::FetchDependanceRows(url); },
                             [] { WriteLog(kLogError, "[Device][NBDTHalCheckVerion][GetDep.] Get Fail"); });
    if (!fetched) return keep();

    // Whether every item the check finds is installed: then the family's
    // ErrorCode is 0, whatever its last update left.
    bool installed = true;
    // Either newer flow leaves the kits to their rows; only the log line
    // names the layout, whatever the machine.
    const KitFlow flow = KitFlowFor(version, true);
    const bool newLayoutFlow = flow == KitFlow::kLayoutKits;
    if (flow != KitFlow::kSingleKit) {
      WriteLogString(kLogDebug, kTag + "[LumoKit] " + (newLayoutFlow ? "New flow for NB Keyboard layout" : "New flow"));
      Write(records::KeysOf(Kind::Content).countKey, L"0");
      // Starting values for the newer flows: kit rows found below overwrite them, and without any
      // the record shows nothing installed and nothing offered.
      WriteItem(Kind::Content, 0, L"0", L"0", date);
    } else {
      WriteLogString(kLogDebug, kTag + "[LumoKit] Old flow");
      Write(records::KeysOf(Kind::Content).countKey, L"1");
      std::wstring local;
      // In the old flow the kit has no row of its own; the series version itself is the offered
      // kit version.
      installed = CheckedItem(Kind::Content, 0, installed::place::Kit(kFamilyKitValue), version, date, local);
      LogItem(kTag + "[LumoKit]", 0, local, version);
    }
    // Must come before DeviceType is read back below, since that value picks the branch. Any
    // category other than 5 or 6 keeps the type already recorded.
    if (profile.category == 5) Write(L"DeviceType", L"Laptop");
    if (profile.category == 6) Write(L"DeviceType", L"Desktop");

    if (Read(L"DeviceType") == L"Laptop")
      installed = CheckNotebook(version, date) && installed;
    else
      installed = CheckDesktop(version, date) && installed;
    CheckApplications(date);
    if (installed) {
      ClearRecordErrorCode(VersionInfoIniPath, NBDTHalSection);
    } else {
      ClearSettledFailure(VersionInfoIniPath, NBDTHalSection);
    }
  } catch (const std::exception&) {
    // Entries written before the exception stay, while the ErrorCode step at the end of the try
    // block is not reached.
    WriteLog(kLogError, "[Device][NBDTHalCheckVerion][Server] no response");
  }
}
