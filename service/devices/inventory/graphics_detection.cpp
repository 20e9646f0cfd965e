// Graphics-card detection through the graphics-card lighting library.
#include "service/devices/inventory/graphics_detection.h"

#include <vector>

#include "platform/shared_library.h"
#include "platform/text.h"
#include "service/host/constants.h"
#include "service/host/ini_records.h"
#include "service/host/log.h"
#include "service/host/registry_helpers.h"
#include "service/host/state.h"
#include "service/records/installed_readings.h"
#include "service/records/record_codes.h"
#include "service/records/record_schema.h"

namespace {

using GlowBridgeHalDetectFunc = int (*)(char** ids, unsigned* count);
using GetDllVersionFunc = bool (*)(char* buffer, int size);

constexpr size_t kIdBufferBytes = 1024;
constexpr size_t kVersionBufferBytes = 1024;

void Debug(const std::string& text) { WriteLogString(kLogDebug, text); }

// Touches only records whose DeviceType is VgaCardDeviceType and changes just two keys, so a card
// that is gone keeps the rest of its record for its return.
void MarkGraphicsCardsAbsent() {
  for (const std::wstring& section : ReadIniSectionNames(DeviceInfoIniPath)) {
    if (ReadIniString(section, L"DeviceType", DeviceInfoIniPath) == VgaCardDeviceType) {
      WriteIniString(section, L"SyncStatus", L"false", DeviceInfoIniPath);
      WriteIniString(section, L"Plugin", L"0", DeviceInfoIniPath);
    }
  }
}

// A model already on record only gets its two presence keys set back; its GUID and HAL version are
// neither read nor rewritten. Only a model without a record has its HAL version looked up and a
// full set of keys written.
void WriteGraphicsCardRecord(const std::string& model, const std::string& guidText) {
  const std::wstring section = Utf8ToWide(model);
  Debug("VGA_Name : " + model);
  if (FindDeviceSection(L"Name", section, DeviceInfoIniPath)) {
    WriteIniString(section, L"SyncStatus", L"true", DeviceInfoIniPath);
    WriteIniString(section, L"Plugin", L"1", DeviceInfoIniPath);
    return;
  }
  const std::wstring guid = Utf8ToWide(guidText);
  const std::wstring hal = InstalledHalVersion(guid);
  WriteRecordKeys(section, records::GraphicsCardRecord(section, guid, hal).Keys());
}

}  // namespace

// With "0x1_AB_C_G" the underscores found are at 3 and 8, so the model is the four characters from
// 4, "AB_C", and the guid is "G". On false both outputs keep what they held.
bool SplitGraphicsCardId(const std::string& id, std::string& model, std::string& guid) {
  const size_t first = id.find('_');
  const size_t last = id.rfind('_');
  if (first == std::string::npos || last == first) return false;
  model = id.substr(first + 1, last - first - 1);
  guid = id.substr(last + 1);
  return true;
}

std::wstring GetGraphicsAdapterVersion() {
  platform::SharedLibrary library(GlowBridgeLibraryPath);
  const auto version = library.Export<GetDllVersionFunc>("GetDllVersion");
  if (!version) return L"0";
  std::vector<char> buffer(kVersionBufferBytes, '\0');
  version(buffer.data(), static_cast<int>(buffer.size()));
  // Ends the text inside the buffer even if the library filled it to the last byte.
  buffer.back() = '\0';
  return Utf8ToWide(buffer.data());
}

void DetectGraphicsCards() {
  platform::SharedLibrary library(GlowBridgeLibraryPath);
  if (!library.IsLoaded()) return;
  const auto detect = library.Export<GlowBridgeHalDetectFunc>("OvxHalDetect");
  if (!detect) return;
  unsigned count = 0;
  // The null first call asks only for the number of cards, which sizes the buffers of the second
  // call.
  detect(nullptr, &count);
  Debug("VGA_Count : " + std::to_string(count));
  // A count of zero is taken as an answer, unlike the blank ids further down: the cards on record
  // become absent.
  if (count == 0) {
    MarkGraphicsCardsAbsent();
    return;
  }
  std::vector<std::vector<char>> buffers(count, std::vector<char>(kIdBufferBytes, '\0'));
  std::vector<char*> ids;
  // These pointers lead into `buffers`, which must not be resized before the second call has
  // filled them.
  for (auto& buffer : buffers) ids.push_back(buffer.data());
  unsigned answered = count;
  detect(ids.data(), &answered);
  std::vector<std::string> texts;
  // The second call may change the count: if it says 3 where 2 buffers were made, only 2 are read.
  for (unsigned i = 0; i < answered && i < buffers.size(); ++i) {
    buffers[i].back() = '\0';
    texts.emplace_back(buffers[i].data());
  }
  // Without a single id the library has not answered (its card data was not
  // ready): the records stay as they were.
  bool anyId = false;
  for (const std::string& id : texts) anyId = anyId || !id.empty();
  if (!anyId) {
    for (const std::string& id : texts) Debug("VGA : " + id);
    return;
  }
  // Must come before the loop, which marks the reported cards present again; after it, it would
  // undo that. A card whose id does not split stays absent.
  MarkGraphicsCardsAbsent();
  for (const std::string& id : texts) {
    Debug("VGA : " + id);
    std::string model, guid;
    if (!SplitGraphicsCardId(id, model, guid)) continue;
    WriteGraphicsCardRecord(model, guid);
  }
}

void CheckGraphicsCardDetection() {
  if (ChassisType.load() != 3) return;
  Debug("[InitializeService] VGA detect dll version : " + WideToUtf8(GetGraphicsAdapterVersion()));
  DetectGraphicsCards();
}
