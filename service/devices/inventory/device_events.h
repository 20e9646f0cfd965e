// USB arrival and removal: the device-change listener and the event worker.
// (The walks over the present USB devices are in present_usb.h, included here
// for the callers of both.)
#pragma once
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "service/devices/inventory/present_usb.h"

// Runs the device-change listener on the calling thread; returns only when it
// ends. Throws std::runtime_error("Could not create message window!") when the
// listener cannot be made.
void RunDeviceChangeWindow();
// The same listener with the caller's handler of each notice (RunDeviceChangeWindow
// hands it DeviceChangeWndProc). A notice whose handling throws is logged and
// the listener goes on.
using DeviceNoticeHandler = std::function<void(uint32_t event, const std::wstring& interfacePath)>;
void RunDeviceChangeListener(const DeviceNoticeHandler& onNotice);
// One notice of the listener: `event` is the arrival or removal code (0x8000,
// 0x8004; others are ignored), `interfacePath` the device interface path.
// Queues the event when it matters. Returns 0.
int DeviceChangeWndProc(uint32_t event, const std::wstring& interfacePath);
// The arrival notices the listener has had, counted from the start (every
// arrival notice with a readable interface path, whether its entry is queued,
// suppressed during a flash or of a foreign device). A flow that waits for a
// device to come back (the firmware read-back after a flash) reads the count,
// looks at the present devices, and then waits for a newer count.
uint64_t UsbArrivalsSeen();
// Waits until the count is past `seen` (true) or `waitMs` of program time has
// passed (false). The wait's lock is a leaf: the listener takes nothing under
// it, so a waiter may hold the content-state lock.
bool WaitForUsbArrival(uint64_t seen, uint64_t waitMs);
// Appends one entry ("1_" or "0_" followed by the VIDPID) to DeviceEventQueue;
// it takes its place at the check/update gate at once. Logged as
// "[DeviceChange] Queued an arrival (N in the queue)" (or "a removal"), and
// once its flow has ended as "[DeviceChange] Done with an arrival (N in the
// queue)"; neither names the device. Once the event worker has ended, the
// entry is dropped with a log line.
void PushDeviceEvent(std::wstring entry);
// The VIDPIDs of the arrival entries queued whose flows have not begun, in
// queue order (a VIDPID queued twice is there twice).
std::vector<std::wstring> QueuedArrivals();
// Drops every queued entry and its place (tests).
void ClearDeviceEvents();
// Runs the queued entries' flows one at a time, each when the gate gives it
// its turn (every check and update before it has ended); a turn that throws is
// logged and the next one runs. Never returns.
void ProcessDeviceEvents();
// The event worker's life, held by ProcessDeviceEvents from its start: when it
// ends, however it ends, the queue is emptied, the gate forgets the entries'
// places (an error line) and later notices are dropped.
class EventWorkerScope {
 public:
  EventWorkerScope();
  ~EventWorkerScope();
  EventWorkerScope(const EventWorkerScope&) = delete;
  EventWorkerScope& operator=(const EventWorkerScope&) = delete;
};
// Hands one queue entry to the plug-in or plug-out flow.
void HandleDeviceEvent(const std::wstring& entry);
