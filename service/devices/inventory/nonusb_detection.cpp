// Non-USB device detection through the detection library.
#include "service/devices/inventory/nonusb_detection.h"

#include <tinyxml2.h>

#include <algorithm>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/clock.h"
#include "platform/scm.h"
#include "platform/shared_library.h"
#include "platform/text.h"
#include "service/records/installed_readings.h"
#include "service/records/record_codes.h"
#include "service/records/record_schema.h"
#include "service/host/constants.h"
#include "service/host/ini_records.h"
#include "service/host/log.h"
#include "service/host/registry_helpers.h"
#include "service/host/state.h"

namespace {

using OvxHalDetectFunc = bool (*)(char** ids, int* count, char16_t* xmlText);
using GetDllVersionFunc = bool (*)(char* buffer, int size);

// Counted in 16-bit units. The last one is overwritten with a terminator after detection, so 65534
// remain for text.
constexpr size_t kResultTextUnits = 65535;
constexpr size_t kIdBufferBytes = 1024;
constexpr size_t kVersionBufferBytes = 1024;
constexpr int kDetectionTries = 3;
constexpr uint32_t kDetectionWaitMs = 10000;
// The value Windows uses for a thread that has not ended. It is the starting exit code of a run,
// so a wait that times out reads as non-zero.
constexpr unsigned kStillActive = 259;
constexpr int kMinimumZuvir2Version = 10008;

const std::wstring kDriverService = L"Razovuz3";
const std::wstring kOlderDriverService = L"Zaduriv2";

// Maps a type code from the detection result to a record section and device type. The section is
// held by address, so building the table reads none of those strings.
struct DetectedKind {
  const char* typeCode;
  const std::wstring* section;
  const wchar_t* deviceType;
};
const DetectedKind kDetectedKinds[] = {
    {"0x10000", &MainboardSection, L"Motherboard"},
    {"0x70000", &MemorySection, L"DIMM"},
    {"0x11000", &AddressableHeaderSection, L"AddressableStrip"},
    {"0x63000", &M2SsdSection, L"M2_SSD"},
};

void Debug(const std::string& text) { WriteLogString(kLogDebug, text); }

// Serialises the detection runs: one owner of the library at a time.
std::mutex& DetectionRunLock() {
  static std::mutex lock;
  return lock;
}

// Every non-USB record but the mainboard's and the graphics cards' is absent
// until the detection finds it again.
void MarkNonUsbRecordsAbsent() {
  for (const std::wstring& section : ReadIniSectionNames(DeviceInfoIniPath)) {
    const std::wstring type = ReadIniString(section, L"DeviceType", DeviceInfoIniPath);
    const std::wstring pid = ReadIniString(section, L"PID", DeviceInfoIniPath);
    if (type != L"Motherboard" && type != VgaCardDeviceType && pid == L"none") {
      WriteIniString(section, L"SyncStatus", L"false", DeviceInfoIniPath);
      WriteIniString(section, L"Plugin", L"0", DeviceInfoIniPath);
    }
  }
}

// Turns the values gathered by the walk into one record. A type code outside kDetectedKinds is
// ignored, so an unfamiliar device changes nothing.
void WriteDetectedRecord(const DetectionWalkState& state) {
  const auto kind = std::find_if(std::begin(kDetectedKinds), std::end(kDetectedKinds),
                                 [&](const DetectedKind& k) { return state.type == k.typeCode; });
  if (kind == std::end(kDetectedKinds)) return;
  const std::wstring& section = *kind->section;
  // Done before the lookup below, so the board name is refreshed for an existing record as well as
  // for a new one.
  if (section == MainboardSection) {
    const std::wstring board = Utf8ToWide(state.name);
    WriteIniString(section, L"DisplayName", board, DeviceInfoIniPath);
    MBName = board;
  }
  // A known device only gets its two marks back; its stored versions and page keys stay untouched.
  // The section to mark is taken from CurrentDeviceName after the lookup.
  if (FindDeviceSection(L"Name", section, DeviceInfoIniPath)) {
    const std::wstring found = CurrentDeviceName.Get();
    WriteIniString(found, L"SyncStatus", L"true", DeviceInfoIniPath);
    WriteIniString(found, L"Plugin", L"1", DeviceInfoIniPath);
    return;
  }
  const std::wstring guid = Utf8ToWide(state.guid);
  std::wstring html = InstalledPageVersion(guid);
  // An installed page version of "0" means no page, and the addressable header is given none even
  // if one is installed. Count and version are kept in step: without a page both are "0".
  const bool hasPage = html != L"0" && section != AddressableHeaderSection;
  const std::wstring htmlCount = hasPage ? L"1" : L"0";
  if (!hasPage) html = L"0";
  WriteRecordKeys(section,
                  records::NonUsbRecord(section, kind->deviceType, guid, InstalledHalVersion(guid), htmlCount, html).Keys());
}

std::string LibraryVersion(const platform::SharedLibrary& library) {
  const auto version = library.Export<GetDllVersionFunc>("GetDllVersion");
  if (!version) return "0";
  std::vector<char> buffer(kVersionBufferBytes, '\0');
  version(buffer.data(), static_cast<int>(buffer.size()));
  // Forces a terminator, so reading the buffer as a C string stays within it even if the library
  // filled it completely.
  buffer.back() = '\0';
  return buffer.data();
}

}  // namespace

// A failure to open the service manager or to query the service also yields false, so false does
// not prove that the service is absent.
bool IsServiceInstalled(const std::wstring& serviceName) {
  platform::scm::Status status;
  return platform::scm::OpenManager() == platform::scm::kSuccess &&
         platform::scm::QueryStatus(serviceName, status) == platform::scm::kSuccess;
}

// Only the running state counts; a service that is still starting gives false.
bool IsServiceStarted(const std::wstring& serviceName) {
  platform::scm::Status status;
  return platform::scm::OpenManager() == platform::scm::kSuccess &&
         platform::scm::QueryStatus(serviceName, status) == platform::scm::kSuccess &&
         status.currentState == platform::scm::kRunning;
}

// Walks the XML depth first and collects type, name and guid in `state`. The "count" element
// triggers the write, so the others must come before it in document order. For example, type
// 0x70000 and a guid followed by "count" give a DIMM record. An element without text stores an
// empty string.
void WriteDetectedDevices(const tinyxml2::XMLElement* element, DetectionWalkState& state) {
  if (!element) return;
  const std::string name = element->Name() ? element->Name() : "";
  const char* text = element->GetText();
  if (name == "device") {
    element->Attribute("key");  // not used
  } else if (name == "lightingdevicetype") {
    state.type = text ? text : "";
  } else if (name == "name") {
    state.name = text ? text : "";
  } else if (name == "guid") {
    state.guid = text ? text : "";
  } else if (name == "count") {
    WriteDetectedRecord(state);
  }
  for (const tinyxml2::XMLElement* child = element->FirstChildElement(); child; child = child->NextSiblingElement()) {
    WriteDetectedDevices(child, state);
  }
}

// Loads the library, asks it twice, for the count and then for the ids and XML, and rewrites the
// records from the XML. Records are marked absent only after a usable answer; a load, call or
// parse failure returns before that point.
void DetectHalDevices() {
  std::vector<char16_t> result(kResultTextUnits, u'\0');
  if (ScoutlineModule.load()) platform::SleepMs(1000);
  platform::SharedLibrary library(ScoutlineLibraryPath);
  ScoutlineModule = library.Handle();
  if (!library.IsLoaded()) {
    Debug("[InitializeService] Get HMODULE fail");
    return;
  }
  Debug("[InitializeService] hModule True");
  const auto detect = library.Export<OvxHalDetectFunc>("OvxHalDetect");
  // Both exports are required, although the version is only logged.
  if (!detect || !library.Symbol("GetDllVersion")) return;
  Debug("[initializeservice] detect dll version : " + LibraryVersion(library));

  // The first call passes no id buffers and serves to learn the count. Its return value is not
  // examined: the count decides whether a second call follows, and that call's result decides
  // whether to go on.
  int count = 1;
  detect(nullptr, &count, result.data());
  if (count > 0) {
    // One 1024-byte buffer per device. The outer vector is not resized after the pointers are
    // taken, so they stay valid through the call.
    std::vector<std::vector<char>> buffers(static_cast<size_t>(count), std::vector<char>(kIdBufferBytes, '\0'));
    std::vector<char*> ids;
    for (auto& buffer : buffers) ids.push_back(buffer.data());
    // A separate copy, so that whatever the library writes back cannot alter the `count` tested
    // below.
    int asked = count;
    const bool answered = detect(ids.data(), &asked, result.data());
    // A failed second call leaves the records as they were.
    if (!answered) return;
  }
  // The library has answered with no device: every non-USB record is absent.
  if (count <= 0) {
    MarkNonUsbRecordsAbsent();
    return;
  }
  // Must precede the string construction, which reads up to the first zero unit.
  result.back() = u'\0';
  const std::u16string text(result.data());
  Debug("[InitializeService] wstr : \n" + WideToUtf8(platform::Utf16ToWide(text)));
  // The result text is read unit by unit as its low bytes, and those as UTF-8.
  std::string narrow;
  // Keeps the low byte of each unit: 0x00C3 and 0x00A9 become the UTF-8 bytes of "é". A unit whose
  // low byte is zero ends the text.
  for (char16_t unit : text) {
    const char byte = static_cast<char>(unit & 0xFF);
    if (byte == '\0') break;
    narrow.push_back(byte);
  }
  tinyxml2::XMLDocument document;
  if (document.Parse(narrow.c_str(), narrow.size()) != tinyxml2::XML_SUCCESS) {
    WriteLogString(kLogWarning, "[InitializeService] detection result is not well-formed XML; no record changed");
    return;
  }
  // The answer has parsed: what it does not report again is absent.
  MarkNonUsbRecordsAbsent();
  DetectionWalkState state;
  // Brings back the marks of the reported devices. A document without elements passes null, which
  // the walk accepts, and the records stay absent.
  WriteDetectedDevices(document.FirstChildElement(), state);
}

void RunHalDetection() { DetectHalDevices(); }

// Runs detection only when a suitable driver service is running, and holds the lock throughout, so
// a second caller waits for the first. It returns 0 on every path, including a skipped or failed
// detection, so 0 means finished, not found.
unsigned GetNonUSBDevices() {
  std::lock_guard<std::mutex> hold(DetectionRunLock());
  try {
    bool detect = false;
    // The first service takes precedence. If it is installed but stopped, detection is skipped and
    // the older one is not tried.
    if (IsServiceInstalled(kDriverService)) {
      Debug("[InitializeService] Kvio3 exist");
      if (IsServiceStarted(kDriverService)) {
        detect = true;
      } else {
        Debug("[InitializeService] Kvio3 is not running");
      }
    } else if (IsServiceInstalled(kOlderDriverService)) {
      Debug("[InitializeService] Kvio2 exist");
      if (!IsServiceStarted(kOlderDriverService)) {
        // The older driver must also be recent enough: version 10007 is refused, 10008 passes.
        Debug("[InitializeService] Kvio2 is not running");
      } else if (OlderPortDriverVersion() < kMinimumZuvir2Version) {
        Debug("[InitializeService] IOD2 version < 10008");
      } else {
        detect = true;
      }
    } else {
      Debug("[InitializeService] Kvio2 and Kvio3 not exist");
    }
    if (detect) {
      Debug("[InitializeService] GetNonUSBDevices");
      RunHalDetection();
    }
    // Runs whether or not detection did, so MBName is filled from the stored record even when no
    // driver is available.
    if (ReadIniString(MainboardSection, L"DeviceType", DeviceInfoIniPath) == L"Motherboard") {
      MBName = ReadIniString(MainboardSection, L"DisplayName", DeviceInfoIniPath);
      Debug("[InitializeService] MBname : " + WideToUtf8(MBName.Get()));
    }
  } catch (const std::exception& e) {
    // Exceptions end here because this function runs as a thread's body, where an escaping one
    // would terminate the process.
    WriteLogString(kLogError, std::string("[InitializeService] GetNonUSBDevices failed: ") + e.what());
  } catch (...) {
    WriteLogString(kLogError, "[InitializeService] GetNonUSBDevices failed");
  }
  return 0;
}

// Does nothing unless the chassis type is 3. Otherwise it makes up to three tries, each waiting up
// to 10 seconds before scaling. Since a finished run gives 0, only a timeout leads to another try.
void RunNonUsbDetection() {
  if (ChassisType.load() != 3) return;
  for (int attempt = 0; attempt < kDetectionTries; ++attempt) {
    struct Outcome {
      std::mutex lock;
      std::condition_variable done;
      bool finished = false;
      unsigned exitCode = kStillActive;
    };
    // Shared ownership keeps the lock and condition alive for a detached run that finishes after
    // this function has moved on or returned.
    auto outcome = std::make_shared<Outcome>();
    // A run that outlives its wait keeps running on its own; the next try
    // waits for it inside GetNonUSBDevices.
    std::thread(InRun([outcome] {
      // Runs before the lock is taken; holding it during detection would keep the waiter from
      // returning at its timeout.
      const unsigned code = GetNonUSBDevices();
      std::lock_guard<std::mutex> hold(outcome->lock);
      outcome->exitCode = code;
      outcome->finished = true;
      outcome->done.notify_all();
    })).detach();
    unsigned exitCode;
    {
      std::unique_lock<std::mutex> hold(outcome->lock);
      // The predicate covers a run that finishes before the wait begins, as well as spurious
      // wake-ups.
      outcome->done.wait_for(hold, std::chrono::milliseconds(platform::ScaledMs(kDetectionWaitMs)),
                             [&] { return outcome->finished; });
      exitCode = outcome->exitCode;
    }
    Debug("[InitializeService] exitCode : " + std::to_string(exitCode));
    if (exitCode == 0) return;
  }
}

// Loads the library just for this query and gives "0" when it or its version export is
// unavailable.
std::wstring GetHalDetectVersion() {
  platform::SharedLibrary library(ScoutlineLibraryPath);
  if (!library.IsLoaded() || !library.Symbol("GetDllVersion")) return L"0";
  return Utf8ToWide(LibraryVersion(library));
}
