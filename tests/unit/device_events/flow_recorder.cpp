/*
 * Keeps one process-wide list of text lines, a line for each plug-in or plug-out call, so that a
 * test can check which flows ran and in what order. One mutex guards the list, and each append
 * wakes the waiters, so calls may come from other threads. The list outlives a test, which
 * therefore has to clear it before it acts.
 */
#include "flow_recorder.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stdexcept>

#include "platform/text.h"
#include "service/devices/inventory/usb_identify.h"
#include "service/devices/inventory/usb_plug_out.h"
#include "service/host/constants.h"
#include "service/host/ini_records.h"

namespace recorder {
namespace {
std::mutex lock;
std::condition_variable changed;
std::vector<std::string> calls;

void Record(std::string call) {
  std::lock_guard<std::mutex> hold(lock);
  calls.push_back(std::move(call));
  changed.notify_all();
}
}  // namespace

std::vector<std::string> Calls() {
  std::lock_guard<std::mutex> hold(lock);
  return calls;
}
void Clear() {
  std::lock_guard<std::mutex> hold(lock);
  calls.clear();
}
bool WaitForCalls(size_t count, int timeoutMs) {
  std::unique_lock<std::mutex> hold(lock);
  // The predicate is tested before the first wait, so calls made earlier count too.
  return changed.wait_for(hold, std::chrono::milliseconds(timeoutMs), [&] { return calls.size() >= count; });
}
}  // namespace recorder

void addUSBDeviceinfo(std::wstring vidPid, bool announce, std::wstring modelName, std::wstring modelListKey) {
  if (vidPid == recorder::kFailingDevice) {
    recorder::Record("add " + WideToUtf8(vidPid) + " failed");
    throw std::runtime_error("the device does not answer");
  }
  // Written before the call is recorded, so a waiter woken by the call finds the PID.
  WriteIniString(L"Device_" + vidPid, L"PID", vidPid, DeviceInfoIniPath);
  recorder::Record("add " + WideToUtf8(vidPid) + " " + (announce ? "1" : "0") + " " + WideToUtf8(modelName) + " " +
                   WideToUtf8(modelListKey));
}
void removeUSBDevice(std::wstring vidpid) { recorder::Record("remove " + WideToUtf8(vidpid)); }
void removeUSBDevice2D19(std::wstring vidpid) { recorder::Record("remove2D19 " + WideToUtf8(vidpid)); }
