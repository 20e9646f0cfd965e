// USB device events. The listener turns arrival and removal notices into
// queue entries ("1_" or "0_" followed by the VIDPID) for the devices that
// matter; the worker takes them out one at a time and hands them to the
// plug-in and plug-out flows. Each entry takes its place at the check/update
// gate when it is queued: a check or update asked for after that waits for
// its flow before it chooses its items, and its flow waits for the checks and
// updates that began before it. The queue lock is held only while an entry
// goes in or out, never while a flow runs: a flow may wait two minutes for
// the control centre, and a notice must not wait for it. Should the worker
// end after all, the gate forgets its entries, and later notices are dropped:
// no check or update waits for flows that nobody will run.
#include "service/devices/inventory/device_events.h"

#include <chrono>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <stdexcept>
#include <string>

#include "platform/clock.h"
#include "platform/text.h"
#include "platform/usb.h"
#include "service/content/check_bound.h"
#include "service/records/model_list_entries.h"
#include "service/devices/inventory/usb_identify.h"
#include "service/devices/inventory/usb_plug_out.h"
#include "service/host/constants.h"
#include "service/host/flow_gate.h"
#include "service/host/ini_records.h"
#include "service/host/log.h"
#include "service/host/registry_helpers.h"
#include "service/host/state.h"

namespace {

constexpr const wchar_t* kPlatformProduct = L"1866";
// An interface path needs "\\?\USB#VID_", four digits, "&PID_" and four digits.
constexpr size_t kMinInterfacePath = 25;
constexpr uint64_t kPauseAfterEventMs = 500;
constexpr const char* kTurnEnded = "[DeviceChange] The event worker's turn ended by";

// "1" switches off every handling of devices with product id 1866.
bool No1866() { return ReadHklmString(RegKeyKovaSoftware, L"VyxPulseAgentPackage", L"No1866") == L"1"; }

// A record with this PID, without touching CurrentDeviceName (a flow on the
// worker may be using it while the listener asks).
bool HasRecordFor(const std::wstring& vidPid) {
  for (const std::wstring& section : ReadIniSectionNames(DeviceInfoIniPath)) {
    if (ReadIniString(section, L"PID", DeviceInfoIniPath) == vidPid) return true;
  }
  return false;
}

bool IsKnownDevice(const std::wstring& vidPid) {
  return HasRecordFor(vidPid) || vidPid.substr(0, 4) == kMakerUsbVendor || IsUsbListed(vidPid);
}

bool IsSuppressed(const std::wstring& vidPid) {
  if (!SuppressDeviceEvents) return false;
  const std::string id = WideToUtf8(vidPid);
  return FirmwareIdList.With([&](const std::vector<std::string>& list) {
    for (const std::string& entry : list) {
      if (entry == id) return true;
    }
    return false;
  });
}

// The count of arrival notices and the condition its waiters sleep on. A leaf:
// held only to read or bump the count.
struct ArrivalLatch {
  std::mutex lock;
  std::condition_variable arrived;
  uint64_t count = 0;
};

ArrivalLatch& Arrivals() {
  static ArrivalLatch latch;
  return latch;
}

void CountArrival() {
  ArrivalLatch& latch = Arrivals();
  {
    std::lock_guard<std::mutex> hold(latch.lock);
    ++latch.count;
  }
  latch.arrived.notify_all();
}

// "an arrival" or "a removal" (the lines about queued entries name no device:
// a foreign device's removal leaves no trace of its id in the log).
std::string EntryKind(const std::wstring& entry) {
  if (entry.empty()) return "an entry";
  return entry[0] == L'1' ? "an arrival" : entry[0] == L'0' ? "a removal" : "an entry";
}

std::string InTheQueue(size_t entries) { return " (" + std::to_string(entries) + " in the queue)"; }

size_t QueuedEntries() {
  std::lock_guard<std::mutex> hold(DeviceEventQueueMutex);
  return DeviceEventQueue.size();
}

bool IsPlatformProduct(const std::wstring& vidPid) { return vidPid.size() >= 8 && vidPid.substr(4, 4) == kPlatformProduct; }

void HandleArrival(const std::wstring& id) {
  if (!IsKnownDevice(id)) return;
  if (IsPlatformProduct(id) && No1866()) {
    WriteDebugLog(kLogDebug, L"[InitializeService] 1866 no rescan");
    return;
  }
  WriteDebugLog(kLogDebug, L"Connected : " + id);
  WriteDebugLog(kLogDebug, L"rescan true");
  if (BusinessModeValue == L"0") {
    addUSBDeviceinfo(id, true, L"none", L"0");
    return;
  }
  for (const ModelListEntry& entry : ModelListEntriesFor(id)) {
    addUSBDeviceinfo(id, false, entry.name, entry.key);
  }
}

void HandleRemoval(const std::wstring& id) {
  if (FindDeviceSection(L"PID", id, DeviceInfoIniPath)) {
    WriteDebugLog(kLogDebug, L"Disconnected : " + id);
    removeUSBDevice(id);
  } else if (IsPlatformProduct(id) && No1866()) {
    WriteDebugLog(kLogDebug, L"[InitializeService] 1866 no rescan");
  } else {
    removeUSBDevice2D19(id);
  }
}

// The first entry, taken out under the queue lock; empty when there is none.
std::wstring TakeDeviceEvent() {
  std::lock_guard<std::mutex> hold(DeviceEventQueueMutex);
  if (DeviceEventQueue.empty()) return {};
  std::wstring entry = std::move(DeviceEventQueue.front());
  DeviceEventQueue.pop_front();
  return entry;
}

// One entry's flow, a run of its own, its look-ups held to an item's bound. A
// flow that fails is logged with the entry's device and ends there; the
// worker goes on with the next entry.
void HandleEventGuarded(const std::wstring& entry) {
  const RunScope run;
  const content_http::ItemBound bound("[DeviceChange]", WideToUtf8(entry));
  RunLoggingEscapes(kLogError, "[DeviceChange] The flow of " + WideToUtf8(entry) + " ended by",
                    [&entry] { HandleDeviceEvent(entry); });
}

// One turn of the worker: the oldest entry's flow once the gate gives it its
// turn (the wait wakes only when the gate changes), then the pause. The entry
// is logged once its flow has ended, as it was when queued, before the flow
// gives its place back: a reader of the log (the demo, before it stops the
// agent) sees whether queued flows have not ended yet, and one that sees no
// plug flow running knows the line is written.
void RunNextEntry() {
  FlowTicket flow = BeginPlugFlow(0);
  if (!flow) return;
  const std::wstring entry = TakeDeviceEvent();
  HandleEventGuarded(entry);
  if (!entry.empty()) {
    WriteLogString(kLogDebug, "[DeviceChange] Done with " + EntryKind(entry) + InTheQueue(QueuedEntries()));
  }
  flow.End();
  platform::SleepMs(kPauseAfterEventMs);
}

}  // namespace

EventWorkerScope::EventWorkerScope() { PlugWorkerBegan(); }

EventWorkerScope::~EventWorkerScope() {
  size_t forgotten = 0;
  {
    std::lock_guard<std::mutex> hold(DeviceEventQueueMutex);
    DeviceEventQueue.clear();
    forgotten = PlugWorkerEnded();
  }
  WriteLogString(kLogError, "[DeviceChange] The event worker ended: " + std::to_string(forgotten) +
                                " queued entries dropped; later notices are not queued");
}

void PushDeviceEvent(std::wstring entry) {
  // Queued and placed in one step, so the queue and the gate's plug entries
  // stay in the same order. No place: no worker will run it.
  {
    std::lock_guard<std::mutex> hold(DeviceEventQueueMutex);
    if (ReportPlugEntry() != 0) {
      // Logged under the queue lock, so the line comes before the worker's
      // "Done with" line of the entry.
      DeviceEventQueue.push_back(std::move(entry));
      const std::string kind = EntryKind(DeviceEventQueue.back());
      WriteLogString(kLogDebug, "[DeviceChange] Queued " + kind + InTheQueue(DeviceEventQueue.size()));
      return;
    }
  }
  WriteLogString(kLogWarning, "[DeviceChange] No event worker runs: " + WideToUtf8(entry) + " dropped");
}

uint64_t UsbArrivalsSeen() {
  ArrivalLatch& latch = Arrivals();
  std::lock_guard<std::mutex> hold(latch.lock);
  return latch.count;
}

bool WaitForUsbArrival(uint64_t seen, uint64_t waitMs) {
  ArrivalLatch& latch = Arrivals();
  std::unique_lock<std::mutex> hold(latch.lock);
  return latch.arrived.wait_for(hold, std::chrono::milliseconds(platform::ScaledMs(waitMs)),
                                [&latch, seen] { return latch.count != seen; });
}

std::vector<std::wstring> QueuedArrivals() {
  std::vector<std::wstring> ids;
  std::lock_guard<std::mutex> hold(DeviceEventQueueMutex);
  for (const std::wstring& entry : DeviceEventQueue) {
    if (entry.size() > 2 && entry.compare(0, 2, L"1_") == 0) ids.push_back(entry.substr(2, 8));
  }
  return ids;
}

void ClearDeviceEvents() {
  std::lock_guard<std::mutex> hold(DeviceEventQueueMutex);
  DeviceEventQueue.clear();
  ForgetReportedPlugEntries();
}

int DeviceChangeWndProc(uint32_t event, const std::wstring& interfacePath) {
  if (event != platform::usb::kDeviceArrival && event != platform::usb::kDeviceRemoveComplete) return 0;
  if (interfacePath.size() < kMinInterfacePath) {
    WriteLogString(kLogWarning,
                   "[DeviceChange] interface path too short, notice dropped: " + WideToUtf8(interfacePath));
    return 0;
  }
  const std::wstring vidPid = interfacePath.substr(12, 4) + interfacePath.substr(21, 4);
  if (event == platform::usb::kDeviceArrival) CountArrival();
  if (IsSuppressed(vidPid)) return 0;
  if (event == platform::usb::kDeviceArrival) {
    if (IsKnownDevice(vidPid)) PushDeviceEvent(L"1_" + vidPid);
  } else {
    PushDeviceEvent(L"0_" + vidPid);
  }
  return 0;
}

void RunDeviceChangeWindow() { RunDeviceChangeListener(&DeviceChangeWndProc); }

void RunDeviceChangeListener(const DeviceNoticeHandler& onNotice) {
  // A notice whose handling fails is logged with its device; the listener
  // goes on with the next notice.
  const std::string failure =
      platform::usb::RunNoticeSource([&onNotice](uint32_t event, const std::wstring& interfacePath) {
        RunLoggingEscapes(kLogError, "[DeviceChange] The notice of " + WideToUtf8(interfacePath) + " ended by",
                          [&]() { onNotice(event, interfacePath); });
      });
  WriteLogString(kLogError, "[DeviceChange] " + failure);
  throw std::runtime_error("Could not create message window!");
}

void HandleDeviceEvent(const std::wstring& entry) {
  if (entry.empty()) return;
  const std::wstring id = entry.substr(std::min<size_t>(2, entry.size()), 8);
  if (entry[0] == L'1') {
    HandleArrival(id);
  } else if (entry[0] == L'0') {
    HandleRemoval(id);
  }
}

void ProcessDeviceEvents() {
  const EventWorkerScope worker;
  for (;;) {
    // Whatever a turn throws is logged and the worker goes on; a turn that
    // failed before its pause pauses here, so a fault that repeats does not
    // fill the log.
    bool failed = true;
    RunLoggingEscapes(kLogError, kTurnEnded, [&failed] {
      RunNextEntry();
      failed = false;
    });
    if (failed) RunLoggingEscapes(kLogError, kTurnEnded, [] { platform::SleepMs(kPauseAfterEventMs); });
  }
}
