// The maker's USB LED controllers (vendor 2D19): enumeration, and the 65-byte
// request/answer reports for the configuration table, the per-unit
// information and the addressable-header presence. Three protocol classes,
// chosen by product id. Each controller is ordered against other processes by
// the mutex "ST9615_MUTEX_<position>"; every wait on it is bounded.
#pragma once
#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "platform/named_lock.h"
#include "scoutline/usb/usb_hid.h"

namespace gs {

inline constexpr size_t kSt9615ReportSize = 65;
using St9615Report = std::array<uint8_t, kSt9615ReportSize>;

// Report id of every request.
inline constexpr uint8_t kSt9615ReportId = 0xEC;
// Query codes.
inline constexpr uint8_t kSt9615QueryConfiguration = 0x30;
inline constexpr uint8_t kSt9615QueryUnit = 0x31;
inline constexpr uint8_t kSt9615QueryHeaderPresence = 0x35;
// Program milliseconds a request waits for the controller's mutex.
inline constexpr uint32_t kSt9615MutexWaitMs = 2000;
// The retrying reads: attempts and the pause between them.
inline constexpr int kSt9615Attempts = 33;
inline constexpr uint32_t kSt9615RetryPauseMs = 30;

// The controllers enumerated, all of vendor 2D19, in this order.
extern const std::vector<HidId> UsbLedControllerIds;

class ST9615 {
 public:
  // Takes over an opened control; `position` names the mutex.
  ST9615(std::unique_ptr<UsbHidControl> control, int position);
  virtual ~ST9615();
  ST9615(const ST9615&) = delete;
  ST9615& operator=(const ST9615&) = delete;

  virtual bool sendCommand3F();
  virtual bool getConfigurationInfo(St9615Report& out);
  virtual bool getHeaderPresence(St9615Report& out);
  virtual bool getUnitInfo(int unit, St9615Report& out);

  // One query exchange; true when the answer arrived whole and echoes `code`
  // in byte 1. The output gets the answer's first 64 bytes and a 0.
  bool queryReport(uint8_t code, St9615Report& out);

  uint32_t vendorId() const { return control_->vendorId(); }
  uint32_t productId() const { return control_->productId(); }
  int position() const { return position_; }
  UsbHidControl& control() { return *control_; }

 protected:
  std::unique_ptr<UsbHidControl> control_;
  platform::NamedLock mutex_;
  int position_;
};

class ST9615WithDefaultMode : public ST9615 {
 public:
  using ST9615::ST9615;
};

class ST9615Overload_Lumo50 : public ST9615 {
 public:
  using ST9615::ST9615;
  // Retrying reads: 33 attempts, 30 ms apart.
  bool getConfigurationInfo(St9615Report& out) override;
  bool getUnitInfo(int unit, St9615Report& out) override;
};

// Opens every listed controller that is present; the ones that open are
// appended to `out` (cleared first) in enumeration order. Controllers that
// fail to open still count for the positions of the others.
void enumerateUsbLedControllers(std::vector<std::unique_ptr<ST9615>>& out);

}  // namespace gs
