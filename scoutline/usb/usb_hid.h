// USB HID access for the board's lighting controllers: finding the paths of
// the present HID devices with given ids, and small handle classes that move
// whole 65-byte reports. gs::UsbHidControlWithPatch recovers from a failed
// report by reopening its device, which may have dropped off the bus and come
// back at the same path.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace platform::hid {
class Device;
}

namespace gs {

// A (vendor id, product id) pair.
using HidId = std::pair<uint32_t, uint32_t>;

class UsbHidControl {
 public:
  // Takes over the path; the control starts closed.
  UsbHidControl(std::wstring path, uint32_t vendorId, uint32_t productId);
  virtual ~UsbHidControl();
  UsbHidControl(const UsbHidControl&) = delete;
  UsbHidControl& operator=(const UsbHidControl&) = delete;

  // True only when all `length` bytes moved.
  virtual bool writeReport(const uint8_t* buffer, size_t length);
  // Waits at most platform::hid::kReadTimeoutMs; true only when `length` bytes arrived.
  virtual bool readReport(uint8_t* buffer, size_t length);

  // Opens the path for reading and writing (closing an open handle first).
  bool open();
  void close();
  bool isOpen() const;

  const std::wstring& path() const { return path_; }
  uint32_t vendorId() const { return vendorId_; }
  uint32_t productId() const { return productId_; }

 protected:
  // The failure of the last plain operation was a read time-out.
  bool lastWasTimeout() const { return lastTimeout_; }

 private:
  friend bool reopenListed(UsbHidControl& control);
  std::wstring path_;
  std::unique_ptr<platform::hid::Device> handle_;
  uint32_t vendorId_;
  uint32_t productId_;
  bool lastTimeout_ = false;
};

class UsbHidControlWithPatch : public UsbHidControl {
 public:
  using UsbHidControl::UsbHidControl;
  bool writeReport(const uint8_t* buffer, size_t length) override;
  bool readReport(uint8_t* buffer, size_t length) override;
};

// Paths of all present HID devices, in enumeration order.
std::vector<std::wstring> enumerateHidPaths();
// Paths of the present devices with these ids that can be opened.
std::vector<std::wstring> findHidPaths(uint32_t vendorId, uint32_t productId);
// Makes `ids` the list used by reopens, and fills `out` with one new, not yet
// opened gs::UsbHidControlWithPatch per matching path (pairs in list order).
void openHidControls(const std::vector<HidId>& ids, std::vector<std::unique_ptr<UsbHidControl>>& out);
// Reopens the control's own device: only a device with the control's ids, at
// the control's path, listed for a pair of the last openHidControls list.
// False (the old handle kept) when there is none.
bool reopenListed(UsbHidControl& control);

}  // namespace gs
