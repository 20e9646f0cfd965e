// The exports of the detection library and the detection pipeline behind
// them. Each export sets up everything it needs (its log, the driver, the
// named mutexes) and undoes it before it returns; only the answers computed
// once per loaded library outlive a call.
#include "scoutline/scoutline.h"

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/named_lock.h"
#include "platform/paths.h"
#include "platform/text.h"
#include "scoutline/access/kvio.h"
#include "scoutline/callerbuffers.h"
#include "scoutline/components/third_party_components.h"
#include "scoutline/firmware/smbios.h"
#include "scoutline/folders.h"
#include "scoutline/hallog.h"
#include "scoutline/mainboard/mbdetect.h"
#include "scoutline/memory/dramlighting.h"
#include "scoutline/memory/vendortables.h"
#include "scoutline/resultxml.h"

namespace {

constexpr const char* kVersion = "0.0.8.11";
constexpr int kVersionBytes = 9;  // with its terminating zero

// A holder that hangs must not hang the caller: waits end after 30 s.
constexpr uint32_t kMutexWaitMs = 30000;

constexpr const wchar_t* kMainboardMutex = L"Global\\kovalumousb";
constexpr const wchar_t* kMemoryMutex = L"Global\\kovadramdetect";

const Guid kMainboardGuid = {0xE7C8DA76, 0xC9B9, 0x4297, {0x86, 0x81, 0xDD, 0x87, 0x83, 0x30, 0xAF, 0xE7}};
const Guid kMemoryGuid = {0x4BBABBFE, 0x17CA, 0x4AFA, {0x89, 0x59, 0x3B, 0x1D, 0xEF, 0xC4, 0x42, 0x1D}};
const Guid kExtCard2Guid = {0x662181CB, 0xF1F8, 0x4AD8, {0xAB, 0xDD, 0x36, 0x61, 0xA5, 0x1A, 0x85, 0xC7}};

// One row per device kind: XML record type, type code, and the name when it is fixed.
struct DeviceKind {
  const char* type;
  const char* typeCode;
  const char* fixedName;
};
constexpr DeviceKind kMainboard = {"MB", "0x10000", nullptr};
constexpr DeviceKind kMemory = {"DRAM", "0x70000", nullptr};
constexpr DeviceKind kM2 = {"HDD", "0x63000", nullptr};
constexpr DeviceKind kExtCard2 = {"EXT_HEADER", "0xF0000", "Extension Card2"};
constexpr DeviceKind kRgb = {"RGB", "0x00000", "RGB HEADER"};
constexpr DeviceKind kArgb = {"ARGB", "0x11000", "ARGB HEADER"};

// `HalDeviceId`: type code, name, GUID and count joined by underscores.
std::string HalDeviceId(const char* typeCode, const std::string& name, const std::string& guid, int count) {
  return std::string(typeCode) + "_" + name + "_" + guid + "_" + std::to_string(count);
}

std::string logPath() {
  const std::wstring profile = userProfileFolder();
  if (profile.empty()) return {};
  std::error_code ec;
  std::filesystem::create_directories(platform::MapWindowsPath(profile), ec);
  if (!std::filesystem::is_directory(platform::MapWindowsPath(profile), ec)) return {};
  return WideToUtf8(profile) + "\\scoutline.log";
}

// Step 1 of every export: the log.
void openLog(const char* function) {
  auto& log = HalLog::instance();
  const std::string path = logPath();
  if (!path.empty()) log.open(platform::MapWindowsPath(path).string());
  HAL_LOG(HalLog::kDebug, function, "path_log_file = %s", path.c_str());
  HAL_LOG(HalLog::kDebug, function, "Start logging...");
}

void closeLog(const char* function) {
  HAL_LOG(HalLog::kDebug, function, "End logging...");
  HalLog::instance().close();
}

// The ARGB answer can only go from true to false while the library is loaded.
bool& argbFlag() {
  static bool flag = MbHalDetect();
  return flag;
}

void printStep(const char* step) {
  std::printf("%s .... \n", step);
  std::fflush(stdout);
}

// What one run of the pipeline found.
struct Detection {
  bool mainboard = false;
  bool memory = false;
  bool extCard2 = false;
  bool rgb = false;
  bool argb = false;
  int32_t argbHeaders = 0;
  ArgbHeaderList headers;
  ThirdPartyList memoryComponents;
  ThirdPartyList m2Components;

  int count() const {
    return (mainboard ? 1 : 0) + (memory ? 1 : 0) + static_cast<int>(memoryComponents.size()) +
           static_cast<int>(m2Components.size()) + (extCard2 ? 1 : 0) + (rgb ? 1 : 0) + (argb ? 1 : 0);
  }
};

// One export call's set-up, undone in reverse when it ends.
class ExportCall {
 public:
  ExportCall(const char* function, const char* comLabel) : function_(function) {
    openLog(function_);
    HAL_STEP_BEGIN(comLabel, function_);
    // COM has no meaning here; initialisation always succeeds.
    HAL_STEP_END(comLabel, function_);
    HAL_STEP_BEGIN("kvio::Initialize()", function_);
    kvio::Initialize();
    HAL_STEP_END("kvio::Initialize()", function_);
    HAL_STEP_BEGIN("gInitMutex()", function_);
    mainboardMutex_.emplace(kMainboardMutex);
    memoryMutex_.emplace(kMemoryMutex);
    HAL_STEP_END("gInitMutex()", function_);
  }

  ~ExportCall() { finish(); }
  ExportCall(const ExportCall&) = delete;
  ExportCall& operator=(const ExportCall&) = delete;

  // The tail of every export: driver, COM, log.
  void finish() {
    if (finished_) return;
    finished_ = true;
    kvio::Uninitialize();
    HAL_STEP_BEGIN("CoUninitialize()", function_);
    HAL_STEP_END("CoUninitialize()", function_);
    mainboardMutex_.reset();
    memoryMutex_.reset();
    closeLog(function_);
  }

  // Runs `step` holding a named mutex, within a bounded wait; false when the
  // mutex could not be had (the step then finds nothing this call).
  template <typename Step>
  bool underMutex(platform::NamedLock& mutex, const char* enter, const char* leave, Step step) {
    HAL_LOG(HalLog::kDebug, function_, "%s", enter);
    bool result = false;
    {
      platform::ScopedNamedLock held(mutex, kMutexWaitMs);
      if (!held.Held()) {
        HAL_LOG(HalLog::kDebug, function_, "%s no answer within %u ms: step skipped", enter,
                static_cast<unsigned>(kMutexWaitMs));
        return false;
      }
      result = step();
    }
    HAL_LOG(HalLog::kDebug, function_, "%s", leave);
    return result;
  }

  // One step of the pipeline, logged as "<name>()" with its duration and,
  // when `print` is set, announced on standard output.
  template <typename Work>
  auto pipelineStep(bool print, const char* name, Work work) {
    if (print) printStep(name);
    const std::string label = std::string(name) + "()";
    HAL_STEP_BEGIN(label.c_str(), function_);
    auto result = work();
    HAL_STEP_END(label.c_str(), function_);
    return result;
  }

  // A mainboard step: a pipeline step under the mainboard mutex.
  template <typename Work>
  bool mainboardStep(bool print, const char* name, Work work) {
    return pipelineStep(print, name,
                        [&] { return underMutex(*mainboardMutex_, "gEnterMBMutex...", "gLeaveMBMutex...", work); });
  }

  // Steps 5 to 10 of the pipeline; nullopt for a board of another maker.
  std::optional<Detection> detect(bool print) {
    if (!pipelineStep(false, "IsKovaModel", [] { return IsKovaModel(); })) {
      kvio::Uninitialize();
      if (print) {
        std::printf("Non KOVA ....\n");
        std::fflush(stdout);
      }
      return std::nullopt;
    }
    Detection found;
    found.mainboard = mainboardStep(print, "MbHalDetect", [] { return MbHalDetect(); });
    found.memory = pipelineStep(print, "DramHalDetect", [this] {
      return underMutex(*memoryMutex_, "gEnterDRAMMutex...", "gLeaveDRAMMutex...", [] { return DramHalDetect(); });
    });
    found.memoryComponents = pipelineStep(false, "checkDramHalDetectFor3rdSolutionSupport",
                                          [] { return checkDramHalDetectFor3rdSolution(); });
    found.m2Components =
        pipelineStep(false, "checkM2HalDetectFor3rdSolutionSupport", [] { return checkM2HalDetectFor3rdSolution(); });
    if (found.mainboard) {
      found.extCard2 = pipelineStep(print, "ExtCard2HalDetect", [] { return ExtCard2HalDetect(); });
      found.rgb = mainboardStep(print, "RgbHeaderDetect", [] { return RgbHeaderDetect(); });
      found.argb = mainboardStep(print, "ArgbHeaderDetect", [&found] {
        bool& flag = argbFlag();
        if (flag) flag = checkARGBHeaderFromUsbSolution(&found.argbHeaders, &found.headers);
        return flag;
      });
    }
    return found;
  }

  const char* function() const { return function_; }

 private:
  const char* function_;
  bool finished_ = false;
  std::optional<platform::NamedLock> mainboardMutex_;
  std::optional<platform::NamedLock> memoryMutex_;
};

std::string readModelName(const char* function) {
  HAL_STEP_BEGIN("getModelName()", function);
  std::string name = getModelName();
  HAL_STEP_END("getModelName()", function);
  return name;
}

// The pipeline and the two-call protocol: the detection when the caller's
// buffers are to be written now; otherwise nothing, with `answer` set to what
// the export returns (true with the count on the first call, false for
// another maker's board or a count that changed since).
std::optional<Detection> detectForCaller(ExportCall& call, bool print, bool writeTexts, int* count, bool& answer) {
  answer = false;
  auto found = call.detect(print);
  if (!found) return std::nullopt;
  const int total = found->count();
  if (!writeTexts) {
    *count = total;
    answer = true;
    return std::nullopt;
  }
  if (*count != total) return std::nullopt;
  return found;
}

bool runOvxHalDetect(char** ids, int* count, char16_t* xmlText) {
  ExportCall call("OvxHalDetect", "CoInitialize()");
  bool answer = false;
  auto found = detectForCaller(call, true, ids != nullptr, count, answer);
  if (!found) return answer;

  // Ids in the order of the kinds, records for the XML alongside.
  std::vector<std::string> idTexts;
  std::vector<std::unique_ptr<DeviceRecord>> owned;
  DeviceRecordList records;
  auto record = [&](const DeviceKind& kind, std::string name, std::string guid, int n, const ArgbHeaderList* headers) {
    owned.push_back(std::make_unique<DeviceRecord>(DeviceRecord{kind.type, kind.typeCode, std::move(name), std::move(guid), n, headers}));
    records.push_back(owned.back().get());
  };
  const std::string mbGuid = formatGuid(kMainboardGuid);
  if (found->mainboard) {
    idTexts.push_back(HalDeviceId(kMainboard.typeCode, getModelName(), mbGuid, 1));
    record(kMainboard, readModelName(call.function()), mbGuid, 1, nullptr);
  }
  if (found->memory) {
    idTexts.push_back(HalDeviceId(kMemory.typeCode, gDramVendorName, formatGuid(kMemoryGuid), 1));
    record(kMemory, gDramVendorName, formatGuid(kMemoryGuid), 1, nullptr);
  }
  if (found->extCard2) record(kExtCard2, kExtCard2.fixedName, formatGuid(kExtCard2Guid), 1, nullptr);
  if (found->rgb) record(kRgb, kRgb.fixedName, mbGuid, 1, nullptr);
  if (found->argb) record(kArgb, kArgb.fixedName, mbGuid, found->argbHeaders, &found->headers);
  for (const auto& c : found->memoryComponents) {
    idTexts.push_back(HalDeviceId(kMemory.typeCode, c->name, formatGuid(c->clsid), 1));
    record(kMemory, c->name, formatGuid(c->clsid), 1, nullptr);
  }
  for (const auto& c : found->m2Components) {
    idTexts.push_back(HalDeviceId(kM2.typeCode, c->name, formatGuid(c->clsid), 1));
    record(kM2, c->name, formatGuid(c->clsid), 1, nullptr);
  }
  if (found->extCard2) idTexts.push_back(HalDeviceId(kExtCard2.typeCode, kExtCard2.fixedName, formatGuid(kExtCard2Guid), 1));
  if (found->rgb) idTexts.push_back(HalDeviceId(kRgb.typeCode, kRgb.fixedName, mbGuid, 1));
  if (found->argb) idTexts.push_back(HalDeviceId(kArgb.typeCode, kArgb.fixedName, mbGuid, found->argbHeaders));
  for (size_t i = 0; i < idTexts.size(); ++i) copyId(ids[i], idTexts[i]);

  HAL_STEP_BEGIN("xmlHandle()", call.function());
  deleteResultXml();
  const std::u16string text = writeResultXml(records);
  if (!copyXmlText(xmlText, text))
    HAL_LOG(HalLog::kDebug, call.function(), "result xml of %zu units cut to %zu", text.size(), kXmlUnits - 1);
  HAL_STEP_END("xmlHandle()", call.function());
  return true;
}

bool runGetAllDevice(char** names, int* count) {
  ExportCall call("GetAllDevice", "CoInitialize(NULL)");
  bool answer = false;
  auto found = detectForCaller(call, false, names != nullptr, count, answer);
  if (!found) return answer;
  std::vector<std::string> texts;
  if (found->mainboard) texts.push_back(readModelName(call.function()));
  if (found->memory) texts.push_back(gDramVendorName);
  for (const auto& c : found->memoryComponents) texts.push_back(c->name);
  for (const auto& c : found->m2Components) texts.push_back(c->name);
  if (found->extCard2) texts.push_back(kExtCard2.fixedName);
  if (found->rgb) texts.push_back(kRgb.fixedName);
  if (found->argb) texts.push_back(kArgb.fixedName);
  for (size_t i = 0; i < texts.size(); ++i) copyId(names[i], texts[i]);
  return true;
}

}  // namespace

SCOUTLINE_EXPORT bool OvxHalDetect(char** ids, int* count, char16_t* xmlText) {
  if (count == nullptr) return false;
  try {
    return runOvxHalDetect(ids, count, xmlText);
  } catch (...) {
    HalLog::instance().close();
    return false;
  }
}

SCOUTLINE_EXPORT bool GetAllDevice(char** names, int* count) {
  if (count == nullptr) return false;
  try {
    return runGetAllDevice(names, count);
  } catch (...) {
    HalLog::instance().close();
    return false;
  }
}

SCOUTLINE_EXPORT bool GetDllVersion(char* buffer, int size) {
  try {
    openLog("GetDllVersion");
    const bool fits = buffer != nullptr && size >= kVersionBytes;
    if (fits) std::memcpy(buffer, kVersion, kVersionBytes);
    closeLog("GetDllVersion");
    return fits;
  } catch (...) {
    HalLog::instance().close();
    return false;
  }
}
