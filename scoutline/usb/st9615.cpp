// USB LED controller protocol.
#include "scoutline/usb/st9615.h"

#include <algorithm>
#include <string>

#include "platform/clock.h"
#include "scoutline/hallog.h"

namespace gs {

// Opens the controllers with these ids, picks a protocol class by product id and trades fixed-size
// reports with them. A request carries the report id, a code and one argument in bytes 0 to 2.
// Queries are written and then read back through the same control, and an answer counts only if it
// echoes the code. The Lumo50 class repeats failed exchanges and can also select a unit before
// querying it.
const std::vector<HidId> UsbLedControllerIds = {
    {0x2D19, 0x1867}, {0x2D19, 0x1872}, {0x2D19, 0x18A3}, {0x2D19, 0x18A5}, {0x2D19, 0x18BB},
    {0x2D19, 0x190B}, {0x2D19, 0x18F3}, {0x2D19, 0x18B8}, {0x2D19, 0x1939},
};

namespace {

constexpr uint8_t kCommand3F = 0x3F;
constexpr uint8_t kCommand3FArgument = 0xAA;
// Marks a request as a query; the answer carries the code without it. Configuration goes out as
// 0xB0 and comes back as 0x30.
constexpr uint8_t kQueryFlag = 0x80;
// Same value as the unit query code, but sent without the query flag: 0x31 selects a unit, 0xB1
// asks about it.
constexpr uint8_t kUnitSelect = 0x31;

constexpr const char* kGetDataError = "get data error";
constexpr const char* kMutexBusy = "controller mutex busy";

// The braces zero the whole report, so the bytes after the argument go out as 0.
St9615Report Request(uint8_t code, uint8_t argument) {
  St9615Report request{};
  request[0] = kSt9615ReportId;
  request[1] = code;
  request[2] = argument;
  return request;
}

// The answer's first 64 bytes, terminated by a 0.
void CopyAnswer(const St9615Report& answer, St9615Report& out) {
  std::copy(answer.begin(), answer.end() - 1, out.begin());
  out[kSt9615ReportSize - 1] = 0;
}

std::wstring MutexName(int position) { return L"ST9615_MUTEX_" + std::to_wstring(position); }

}  // namespace

ST9615::ST9615(std::unique_ptr<UsbHidControl> control, int position)
    : control_(std::move(control)), mutex_(MutexName(position)), position_(position) {}

ST9615::~ST9615() = default;

bool ST9615::sendCommand3F() {
  platform::ScopedNamedLock lock(mutex_, kSt9615MutexWaitMs);
  if (!lock.Held()) {
    HAL_LOG(HalLog::kWarning, "gs::ST9615::sendCommand3F", "%s", kMutexBusy);
    return false;
  }
  const St9615Report request = Request(kCommand3F, kCommand3FArgument);
  return control_->writeReport(request.data(), request.size());
}

bool ST9615::getConfigurationInfo(St9615Report& out) { return queryReport(kSt9615QueryConfiguration, out); }

bool ST9615::getHeaderPresence(St9615Report& out) { return queryReport(kSt9615QueryHeaderPresence, out); }

// Refused here without touching the output; only the Lumo50 class overrides it.
bool ST9615::getUnitInfo(int, St9615Report&) { return false; }

bool ST9615::queryReport(uint8_t code, St9615Report& out) {
  // One buffer serves request and answer. Its byte 1 starts with the top bit set, so a buffer the
  // read left untouched cannot pass as an echo of codes such as 0x30. The output is filled even
  // when the result is false.
  St9615Report buffer = Request(static_cast<uint8_t>(kQueryFlag | code), 0);
  control_->writeReport(buffer.data(), buffer.size());
  const bool read = control_->readReport(buffer.data(), buffer.size());
  CopyAnswer(buffer, out);
  // An answer to another request does not count.
  return read && buffer[1] == code;
}

bool ST9615Overload_Lumo50::getConfigurationInfo(St9615Report& out) {
  for (int attempt = 0; attempt < kSt9615Attempts; ++attempt) {
    St9615Report buffer = Request(static_cast<uint8_t>(kQueryFlag | kSt9615QueryConfiguration), 0);
    control_->writeReport(buffer.data(), buffer.size());
    if (control_->readReport(buffer.data(), buffer.size()) && buffer[1] == kSt9615QueryConfiguration) {
      // Unlike queryReport, this writes the output only for an accepted answer, so a failed call
      // leaves it alone.
      CopyAnswer(buffer, out);
      return true;
    }
    platform::SleepMs(kSt9615RetryPauseMs);
  }
  HAL_LOG(HalLog::kWarning, "gs::ST9615Overload_Lumo50::getConfigurationInfo", "%s", kGetDataError);
  return false;
}

// Each attempt selects the unit, then queries it, and both echoes must match. For unit 1 it sends
// EC 31 01, then EC B1 00, and accepts an answer with 31 in byte 1 and 01 in byte 2. The output is
// all zero whenever this returns false.
bool ST9615Overload_Lumo50::getUnitInfo(int unit, St9615Report& out) {
  out.fill(0);
  for (int attempt = 0; attempt < kSt9615Attempts; ++attempt) {
    bool written;
    {
      platform::ScopedNamedLock lock(mutex_, kSt9615MutexWaitMs);
      if (!lock.Held()) {
        // Another process keeps the controller: waiting 33 times over would
        // only multiply the delay.
        HAL_LOG(HalLog::kWarning, "gs::ST9615Overload_Lumo50::getUnitInfo", "%s", kMutexBusy);
        return false;
      }
      const St9615Report request = Request(kUnitSelect, static_cast<uint8_t>(unit));
      written = control_->writeReport(request.data(), request.size());
    }
    if (written) {
      out.fill(0);
      if (queryReport(kSt9615QueryUnit, out) && out[1] == kSt9615QueryUnit && out[2] == static_cast<uint8_t>(unit)) {
        return true;
      }
    }
    out.fill(0);
    platform::SleepMs(kSt9615RetryPauseMs);
  }
  HAL_LOG(HalLog::kWarning, "gs::ST9615Overload_Lumo50::getUnitInfo", "%s", kGetDataError);
  return false;
}

void enumerateUsbLedControllers(std::vector<std::unique_ptr<ST9615>>& out) {
  out.clear();
  std::vector<std::unique_ptr<UsbHidControl>> controls;
  openHidControls(UsbLedControllerIds, controls);
  for (size_t i = 0; i < controls.size(); ++i) {
    auto& control = controls[i];
    if (!control->open()) continue;
    // Read before the moves below, which leave control null. One vendor covers the whole list, so
    // the product id alone decides the class.
    const uint32_t productId = control->productId();
    const int position = static_cast<int>(i);
    if (productId == 0x1867) {
      out.push_back(std::make_unique<ST9615>(std::move(control), position));
    } else if (productId == 0x18F3 || productId == 0x1939) {
      out.push_back(std::make_unique<ST9615Overload_Lumo50>(std::move(control), position));
    } else {
      out.push_back(std::make_unique<ST9615WithDefaultMode>(std::move(control), position));
    }
  }
}

}  // namespace gs
