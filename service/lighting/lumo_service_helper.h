// The lighting service client's helper: the service's picture of the lighting
// service's devices (their capabilities and sync-group status) and the writer
// of everything the service sends to it: effect profiles, sync-group changes,
// engine texts and scripts.
//
// There is at most one process-wide helper. GetInstance hands out a shared
// handle to it; Release forgets it, so the next GetInstance makes and fills a
// new one, while the object itself lives on until the last thread holding a
// handle lets go. Every operation runs under the helper's own lock; a caller
// that needs several operations as one step holds Lock() across them.
#pragma once
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace tinyxml2 {
class XMLElement;
}

// One device of the capability answer.
struct LightingDeviceRecord {
  LightingDeviceRecord() = default;
  LightingDeviceRecord(std::string deviceName, std::string deviceLocation)
      : name(std::move(deviceName)), location(std::move(deviceLocation)) {}
  std::string name;
  std::string location;
  float hue = 0.875f;
  float saturation = 1.0f;
  float lightness = 0.5f;
  float hue2 = 0.0f;
  int32_t colour = 0xFFFFFF;
  int32_t direction = 0;
};

// One (name, value) pair of a device's additional information.
using CapabilityPair = std::pair<std::wstring, std::wstring>;
using OtherInfoItem = CapabilityPair;

class LumoServiceHelper {
 public:
  using Handle = std::shared_ptr<LumoServiceHelper>;

  // The process-wide helper, created (and filled from the lighting service) on
  // first use. Never fails: without an answer its maps stay empty.
  static Handle GetInstance();
  // Leaves the COM apartment and forgets the helper; the next GetInstance makes
  // a new one. Nothing happens when there is no helper.
  static void Release();

  LumoServiceHelper() = default;
  LumoServiceHelper(const LumoServiceHelper&) = delete;
  LumoServiceHelper& operator=(const LumoServiceHelper&) = delete;

  // Holds the helper for a sequence of operations (the lock is recursive).
  std::unique_lock<std::recursive_mutex> Lock() { return std::unique_lock<std::recursive_mutex>(lock_); }

  // ---- Outgoing ----
  void SetMode(int32_t value);
  // The effect profile of the current state.
  bool SendXmlToService();
  // Pairs of (device category, in-group text "1"/"0").
  bool IngroupDevice(const std::vector<std::string>& list);
  bool setEngine(const std::wstring& engine);
  // A script given as its XML text or as a file path.
  bool SendLuaToService(const std::string& script, int64_t value);
  bool StartPreview(const std::string& script, int64_t value);
  bool EndPreview(const std::string& script, int64_t value);
  static bool IsXmlText(const std::string& text);
  static std::wstring ReadScriptFile(const std::string& path);

  // ---- Incoming ----
  bool GetDeviceCap();
  bool GetDeviceStatus();
  void ParseDeviceCap(const tinyxml2::XMLElement* element);
  void ParseDeviceStatus(const tinyxml2::XMLElement* element);
  std::string GetKovaSYS();
  std::vector<OtherInfoItem> ParseOtherInfo(const tinyxml2::XMLElement* element);
  std::vector<int32_t> CollectDeviceValues();
  void RestoreDeviceValues(const std::vector<float>& hues, const std::vector<float>& saturations,
                           const std::vector<float>& lightnesses);
  void WriteSyncStatus();
  void WriteIngroupSyncStatus(const std::wstring& section);

  // The effect profile as it would be sent now (narrow, before widening).
  std::string ProfileDocument();

  // The state as the documents and the rescan see it. Callers read and change
  // these only while holding Lock().
  std::map<std::string, LightingDeviceRecord> deviceCaps;
  std::map<std::string, bool> deviceGroupStatus;
  std::u16string statusText;
  int32_t mode = 5;
  int32_t effectSpeed = 0;
  int32_t thermalThresholdOne = 30;
  int32_t thermalThresholdTwo = 60;

 private:
  std::recursive_mutex lock_;
};

// The additional information of the keyboard and the mainboard ("kblayout",
// "Nation", ...) from one time-limited capability query. Empty when the
// lighting service does not answer.
std::vector<CapabilityPair> GetOtherInfofromCap(const LumoServiceHelper::Handle& helper);

// The printed bytes of a document as the lighting service reads them: each
// byte one UTF-16 unit, bytes from 0x80 up sign-extended (0xFF80 to 0xFFFF).
std::u16string WidenBytes(const std::string& bytes);
