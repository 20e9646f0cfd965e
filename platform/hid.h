// HID devices. On Linux these are the hidraw nodes (ids from sysfs, usage page
// and usage from the report descriptor, reports by read/write, feature reports
// by ioctl); on a simulated machine they are the devices described under
// <root>/machine/hid/ (docs/simulated-hid.md), each answered by a responder
// process on a Unix socket. Reports look as Windows hands them out: byte 0 is
// the report id (0 for a device without numbered reports), the data follows.
#pragma once
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace platform::hid {

// One top-level collection of a device, as Windows lists it: its own device
// interface with its capabilities. Devices with several top-level collections
// give one entry per collection (they share the path here).
struct DeviceInfo {
  std::string path;  // "/dev/hidraw3", or a simulated device's description file
  uint16_t vendorId = 0;
  uint16_t productId = 0;
  uint16_t usagePage = 0;  // of this top-level collection; 0 when unknown
  uint16_t usage = 0;
  // FeatureReportByteLength: the longest feature report of the collection in
  // bytes, the report id byte included; 0 when it has no feature report.
  uint16_t featureReportLength = 0;
};

struct CollectionInfo {
  uint16_t usagePage = 0;
  uint16_t usage = 0;
  uint16_t featureReportLength = 0;  // as DeviceInfo::featureReportLength
};

// What the report descriptor tells about a device.
struct DescriptorInfo {
  uint16_t usagePage = 0;  // of the first top-level collection
  uint16_t usage = 0;
  bool numberedReports = false;  // a Report ID item occurs
  std::vector<CollectionInfo> collections;  // every top-level collection, in order
  // A feature report past the 0xFFFF-byte cap: its length is the cap, and the
  // descriptor is logged as malformed.
  bool malformed = false;
};
DescriptorInfo ParseReportDescriptor(const uint8_t* data, size_t length);

// The present devices (one entry per top-level collection): the simulated ones
// on a simulated machine, else hidraw.
// Devices whose ids cannot be read are left out. Never fails: no device, no
// hidraw class or no permission give an empty list.
std::vector<DeviceInfo> Enumerate();
// The two sources on their own (the folders are parameters for tests).
std::vector<DeviceInfo> EnumerateHidraw(const std::filesystem::path& classDir = "/sys/class/hidraw",
                                        const std::filesystem::path& devDir = "/dev");
std::vector<DeviceInfo> EnumerateSimulated(const std::filesystem::path& hidDir);

enum class Error {
  None,
  NotFound,  // no such device (or its description/socket is gone)
  Denied,    // no permission to open it
  Gone,      // the device went away while open
  Timeout,   // a read found no report in time
  Io,        // any other failure
};

// A read waits at most this long (program time) for an input report.
inline constexpr uint32_t kReadTimeoutMs = 1000;

// One open device. Every operation returns the number of bytes moved, or -1
// with lastError() set.
class Device {
 public:
  virtual ~Device() = default;
  Device(const Device&) = delete;
  Device& operator=(const Device&) = delete;

  // Opens a path from Enumerate(). Null when it cannot be opened.
  static std::unique_ptr<Device> Open(const std::string& path, Error* error = nullptr);

  const std::string& path() const { return path_; }
  uint16_t vendorId() const { return vendorId_; }
  uint16_t productId() const { return productId_; }
  Error lastError() const { return error_; }

  // One output report, byte 0 = report id.
  virtual long Write(const uint8_t* data, size_t length) = 0;
  // One input report into buffer (byte 0 = report id), waiting at most
  // `timeoutMs` of program time.
  virtual long Read(uint8_t* buffer, size_t length, uint32_t timeoutMs = kReadTimeoutMs) = 0;
  // Feature reports; buffer[0] names the report id on entry to GetFeature.
  virtual long SetFeature(const uint8_t* data, size_t length) = 0;
  virtual long GetFeature(uint8_t* buffer, size_t length) = 0;

 protected:
  Device() = default;
  std::string path_;
  uint16_t vendorId_ = 0;
  uint16_t productId_ = 0;
  Error error_ = Error::None;
};

}  // namespace platform::hid
