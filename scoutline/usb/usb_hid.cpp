// USB HID access over the platform's HID layer.
#include "scoutline/usb/usb_hid.h"

#include <algorithm>
#include <mutex>

#include "platform/clock.h"
#include "platform/hid.h"
#include "platform/text.h"

namespace gs {

namespace {

// The list most recently handed to openHidControls; every reopen uses it.
std::mutex gHidIdListLock;
// Guarded by the lock above. It is replaced as a whole by each new list, so controls opened from
// an earlier list can be reopened only if their ids are in the new one.
std::vector<HidId> HidIdList;

}  // namespace

UsbHidControl::UsbHidControl(std::wstring path, uint32_t vendorId, uint32_t productId)
    : path_(std::move(path)), vendorId_(vendorId), productId_(productId) {}

// Defined here because the header only forward-declares Device, and destroying the unique_ptr
// needs the complete type.
UsbHidControl::~UsbHidControl() = default;

bool UsbHidControl::open() {
  handle_ = platform::hid::Device::Open(WideToUtf8(path_));
  return handle_ != nullptr;
}

void UsbHidControl::close() { handle_.reset(); }

bool UsbHidControl::isOpen() const { return handle_ != nullptr; }

bool UsbHidControl::writeReport(const uint8_t* buffer, size_t length) {
  // Cleared first so that a time-out from an earlier read is not taken for the cause of this
  // failure.
  lastTimeout_ = false;
  if (!handle_) return false;
  return handle_->Write(buffer, length) == static_cast<long>(length);
}

bool UsbHidControl::readReport(uint8_t* buffer, size_t length) {
  lastTimeout_ = false;
  if (!handle_) return false;
  const long n = handle_->Read(buffer, length, platform::hid::kReadTimeoutMs);
  // A short read is not a time-out, so the patched class still retries it.
  lastTimeout_ = n < 0 && handle_->lastError() == platform::hid::Error::Timeout;
  return n == static_cast<long>(length);
}

// A device that stays silent is present: reopening it would only double the
// wait, so a timed-out read is not retried.
bool UsbHidControlWithPatch::writeReport(const uint8_t* buffer, size_t length) {
  if (UsbHidControl::writeReport(buffer, length)) return true;
  platform::SleepMs(1);
  // The result is not needed: if the device is not found the old handle stays and the retry uses
  // it, and if reopening fails the retry returns false for lack of a handle.
  reopenListed(*this);
  return UsbHidControl::writeReport(buffer, length);
}

bool UsbHidControlWithPatch::readReport(uint8_t* buffer, size_t length) {
  if (UsbHidControl::readReport(buffer, length)) return true;
  if (lastWasTimeout()) return false;
  platform::SleepMs(1);
  reopenListed(*this);
  return UsbHidControl::readReport(buffer, length);
}

std::vector<std::wstring> enumerateHidPaths() {
  std::vector<std::wstring> paths;
  for (const auto& device : platform::hid::Enumerate()) paths.push_back(Utf8ToWide(device.path));
  return paths;
}

std::vector<std::wstring> findHidPaths(uint32_t vendorId, uint32_t productId) {
  std::vector<std::wstring> paths;
  for (const auto& path : enumerateHidPaths()) {
    // Ids are read from an opened device, whose handle is released at the end of each pass.
    const auto device = platform::hid::Device::Open(WideToUtf8(path));
    if (device && device->vendorId() == vendorId && device->productId() == productId) paths.push_back(path);
  }
  return paths;
}

void openHidControls(const std::vector<HidId>& ids, std::vector<std::unique_ptr<UsbHidControl>>& out) {
  {
    std::lock_guard<std::mutex> guard(gHidIdListLock);
    // Skips copying the list onto itself when the caller passes HidIdList.
    if (&ids != &HidIdList) HidIdList = ids;
  }
  out.clear();
  for (const auto& [vendorId, productId] : ids) {
    for (auto& path : findHidPaths(vendorId, productId)) {
      out.push_back(std::make_unique<UsbHidControlWithPatch>(std::move(path), vendorId, productId));
    }
  }
}

bool reopenListed(UsbHidControl& control) {
  std::vector<HidId> listed;
  {
    std::lock_guard<std::mutex> guard(gHidIdListLock);
    // Copied so that the slow device search below runs without holding the lock.
    listed = HidIdList;
  }
  const HidId own{control.vendorId(), control.productId()};
  bool present = false;
  for (const auto& pair : listed) {
    if (pair != own) continue;
    const auto paths = findHidPaths(pair.first, pair.second);
    // Several controllers can share the same ids, so the path decides which one is this control's
    // own.
    if (std::find(paths.begin(), paths.end(), control.path()) != paths.end()) {
      present = true;
      break;
    }
  }
  if (!present) return false;
  // open() alone would keep the old handle until the new one had been opened.
  control.close();
  return control.open();
}

}  // namespace gs
