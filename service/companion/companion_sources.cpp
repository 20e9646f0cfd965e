// Where the companion flows find the installed versions, and their small
// shared helpers.
#include <exception>

#include "platform/clock.h"
#include "platform/com.h"
#include "platform/text.h"
#include "service/companion/companion.h"
#include "service/companion/companion_internal.h"
#include "service/content/check_bound.h"
#include "service/content/digest_check.h"
#include "service/content/package_download.h"
#include "service/content/package_fetch.h"
#include "service/content/profile_queries.h"
#include "service/content/unpack.h"
#include "service/devices/inventory/graphics_detection.h"
#include "service/devices/inventory/nonusb_detection.h"
#include "service/host/files.h"
#include "service/host/log.h"
#include "service/host/registry_helpers.h"
#include "service/records/companion_readings.h"
#include "service/records/entry_readings.h"
#include "service/records/installed_readings.h"

namespace companion {

// These helpers give the companion checks and updates a shared way to look up a package, fetch it
// and read what is installed. LookUpNewest leaves its answer in the global CurrentItem, and
// LoadProfile takes the id from there and adds the package, so the two must run in that order
// under one hold of the content-state lock. NamesAskedItem compares such an answer with the
// request, and FetchPackage turns the result of download, check and unpacking into a
// DownloadOutcome. LocalVersionFor only returns an installed version, while RecordInstalled also
// writes it to the record.
void Debug(const std::string& text) { WriteLogString(kLogDebug, text); }
void Error(const std::string& text) { WriteLogString(kLogError, text); }
std::string Narrow(const std::wstring& text) { return WideToUtf8(text); }

std::wstring DetectionLibraryVersion() { return GetHalDetectVersion(); }
std::wstring GraphicsAdapterLibraryVersion() { return GetGraphicsAdapterVersion(); }

namespace {

// The loading that reads a detection library's version.
using LoadedReading = std::wstring (*)();
// Returns the function, not its result, so no library is loaded until the caller invokes it.
LoadedReading LoadingOf(installed::LoadedLibrary library) {
  return library == installed::LoadedLibrary::kDetection ? DetectionLibraryVersion : GraphicsAdapterLibraryVersion;
}

}  // namespace

std::wstring LocalVersionFor(const std::wstring& value) {
  const installed::Component& component = installed::ComponentForListValue(value);
  // A component without a read function of its own is a detection library, whose version is found
  // by loading it.
  if (component.read != nullptr) return component.read();
  return LoadingOf(component.library)();
}

std::wstring RecordInstalled(const IniFile& record, const std::wstring& key) {
  // A record key that belongs to no known component gives null here, and ReadInto then gets no
  // loading function.
  const installed::Component* component = installed::ComponentOf(record.path, record.section, key);
  return installed::ReadInto({record.path, record.section, key},
                             component != nullptr ? LoadingOf(component->library) : nullptr);
}

}  // namespace companion

namespace companion {

bool LookUpNewest(const std::wstring& key, const std::wstring& value, const std::string& failText,
                  const std::string& beforeTry, int32_t failCode, bool* answeredOut) {
  const bool answered = content_http::LookUp(
      [&] {
        if (!beforeTry.empty()) Debug(beforeTry);
        GetNewestIdbykey(key, value).get();
      },
      [&] {
        Error(failText);
        // Clearing the id keeps an earlier item from passing as this query's result in the return
        // below.
        CurrentItem.With([](ContentItem& item) { item.id = 0; });
      });
  if (!answered && failCode != 0) UpdateError = failCode;
  if (answeredOut != nullptr) *answeredOut = answered;
  // Success depends on the id, not on being answered: a reply that leaves the id at 0 returns
  // false without setting UpdateError, and `answered` lets the caller tell the two apart.
  return CurrentItem.Get().id != 0;
}

bool LoadProfile(const std::string& failText, int32_t failCode) {
  // Read once, so every try asks for the same id whatever happens to CurrentItem in between. An id
  // of 0 is not filtered out here, so a look-up must have found an item first.
  const int32_t id = CurrentItem.Get().id;
  const bool answered = content_http::LookUp(
      [id] { GetProfileJson(id).get(); },
      [&] {
        Error(failText);
        CurrentItem.With([](ContentItem& item) { item.package = L"null"; });
      });
  if (!answered && failCode != 0) UpdateError = failCode;
  return CurrentItem.Get().package != L"null";
}

bool NamesAskedItem(const std::string& tag, const std::wstring& key, const std::wstring& value,
                    const ContentItem& answer, const ContentItem* listed) {
  // A key other than "model" or "parameters" is not compared with `value`, so only the list entry,
  // when given, can then reject the answer.
  bool names = true;
  if (key == L"model") {
    names = answer.model == value;
  } else if (key == L"parameters") {
    names = platform::com::SameGuid(answer.parameters, value);
  }
  if (listed != nullptr) names = names && answer.model == listed->model && answer.package == listed->package;
  if (!names) {
    // The service's texts, cut to a readable length.
    const auto shown = [](const std::wstring& text) {
      const std::string narrow = Narrow(text);
      // The limit counts UTF-8 bytes after conversion: 120 bytes are shown whole, while 121 become
      // the first 120 and three dots.
      return narrow.size() > 120 ? narrow.substr(0, 120) + "..." : narrow;
    };
    Error(tag + " The answer names another item, not used: id " + std::to_string(answer.id) + ", model \"" +
          shown(answer.model) + "\", package \"" + shown(answer.package) + "\" (asked for " + Narrow(key) + " \"" +
          Narrow(value) + "\")");
  }
  return names;
}


DownloadOutcome FetchPackage(const ContentItem& item, const std::function<void()>& downloaded) {
  switch (DownloadAndUnpack(item.package, item.md5, item.file_hash_sha256, downloaded)) {
    case PackageFetch::kUnpacked:
      return DownloadOutcome::kDone;
    // Kept apart from the other failures so that the caller can tell trouble with the local file
    // from a failed package.
    case PackageFetch::kDownloadFileUnwritable:
      return DownloadOutcome::kFailedByItsFile;
    case PackageFetch::kDownloadFailed:
    case PackageFetch::kDigestMismatch:
    case PackageFetch::kUnpackFailed:
      break;
  }
  // The three failures above end here, as would a value without a case, so only kUnpacked can
  // report kDone.
  return DownloadOutcome::kFailed;
}

}  // namespace companion
