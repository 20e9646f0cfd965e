// The hidraw side of the HID layer: report descriptors, the sysfs walk, and
// this machine's own (real) hidraw class.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "platform/hid.h"

namespace {

namespace fs = std::filesystem;
using platform::hid::DescriptorInfo;
using platform::hid::ParseReportDescriptor;

TEST(ScoutlineUsbDescriptor, UsagePageUsageAndReportIds) {
  // page and usage are those of the outermost collection; numbered tells whether a complete report
  // id item was found.
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    uint16_t page;
    uint16_t usage;
    bool numbered;
  };
  // The low two bits of an item's first byte give its data size, and data is little-endian: 06 00
  // FF is usage page 0xFF00. The keyboard's inner page 07 and the first case's inner usage 02 must
  // not replace the values before the collection. The four-byte usage 0xFF720001 splits into page
  // 0xFF72 and usage 1. A long item starts with FE and a length, here 2, so AA BB is skipped. In
  // the cut case 85 has no data byte, so it does not count as a report id.
  const Case cases[] = {
      {"vendor page with a report id",
       {0x06, 0x00, 0xFF, 0x09, 0x01, 0xA1, 0x01, 0x85, 0xEC, 0x09, 0x02, 0x15, 0x00, 0x26, 0xFF, 0x00, 0x75, 0x08,
        0x95, 0x40, 0x81, 0x02, 0xC0},
       0xFF00, 0x0001, true},
      {"keyboard without report ids",
       {0x05, 0x01, 0x09, 0x06, 0xA1, 0x01, 0x05, 0x07, 0x19, 0xE0, 0x29, 0xE7, 0x75, 0x01, 0x95, 0x08, 0x81, 0x02,
        0xC0},
       0x0001, 0x0006, false},
      {"usage with its page in the high half", {0x0B, 0x01, 0x00, 0x72, 0xFF, 0xA1, 0x01, 0xC0}, 0xFF72, 0x0001, false},
      {"long item skipped", {0xFE, 0x02, 0x10, 0xAA, 0xBB, 0x05, 0x0C, 0x09, 0x01, 0xA1, 0x01, 0xC0}, 0x000C, 0x0001,
       false},
      {"cut in the middle of an item", {0x05, 0x01, 0x09, 0x02, 0xA1, 0x01, 0x85}, 0x0001, 0x0002, false},
      {"cut long item", {0xFE, 0x40, 0x00}, 0, 0, false},
      {"empty", {}, 0, 0, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // For the empty case data() may be null, so the parser must go by the length before it reads.
    const DescriptorInfo info = ParseReportDescriptor(c.bytes.data(), c.bytes.size());
    EXPECT_EQ(info.usagePage, c.page);
    EXPECT_EQ(info.usage, c.usage);
    EXPECT_EQ(info.numberedReports, c.numbered);
  }
}

class TempDir {
 public:
  TempDir() {
    std::string pattern = (fs::temp_directory_path() / "vyx-hidraw-XXXXXX").string();
    path_ = ::mkdtemp(pattern.data());
  }
  ~TempDir() {
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// Creates the device directories as needed. Streaming a std::string writes its full length, so
// zero bytes in a descriptor reach the file.
void Write(const fs::path& file, const std::string& text) {
  fs::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary) << text;
}

TEST(ScoutlineUsbHidraw, ReadsIdsAndUsageFromSysfs) {
  TempDir sys;
  const fs::path cls = sys.path() / "class";
  // Built from single characters because a string literal would be cut at the zero byte.
  const std::string vendorDescriptor = {'\x06', '\x00', '\xFF', '\x09', '\x01', '\xA1', '\x01', '\xC0'};
  // HID_ID holds bus, vendor and product in hex, so 00002D19 becomes vendor 0x2D19.
  Write(cls / "hidraw10" / "device" / "uevent", "DRIVER=hid-generic\nHID_ID=0003:00002D19:000018F3\nHID_NAME=x\n");
  Write(cls / "hidraw10" / "device" / "report_descriptor", vendorDescriptor);
  // The ids are enough to be listed; without a descriptor the usage page stays 0.
  Write(cls / "hidraw2" / "device" / "uevent", "HID_ID=0003:0000046D:0000C52B\n");  // no descriptor file
  Write(cls / "hidraw3" / "device" / "uevent", "HID_NAME=no ids\n");
  Write(cls / "hidraw4" / "device" / "uevent", "HID_ID=0003:nothex:00001234\n");
  // This entry and the next have valid ids but the wrong names: a device needs "hidraw" followed
  // by a number.
  Write(cls / "hidrawX" / "device" / "uevent", "HID_ID=0003:00002D19:00001867\n");
  Write(cls / "other0" / "device" / "uevent", "HID_ID=0003:00002D19:00001867\n");

  const auto devices = platform::hid::EnumerateHidraw(cls, "/dev");
  ASSERT_EQ(devices.size(), 2u);
  // The order is by number: compared as text, hidraw10 would come before hidraw2.
  EXPECT_EQ(devices[0].path, "/dev/hidraw2");
  EXPECT_EQ(devices[0].vendorId, 0x046D);
  EXPECT_EQ(devices[0].productId, 0xC52B);
  EXPECT_EQ(devices[0].usagePage, 0);
  EXPECT_EQ(devices[1].path, "/dev/hidraw10");
  EXPECT_EQ(devices[1].vendorId, 0x2D19);
  EXPECT_EQ(devices[1].productId, 0x18F3);
  EXPECT_EQ(devices[1].usagePage, 0xFF00);
  EXPECT_EQ(devices[1].usage, 0x0001);

  // A class directory that does not exist gives an empty list, not an error.
  EXPECT_TRUE(platform::hid::EnumerateHidraw(sys.path() / "missing", "/dev").empty());
}

// The real hidraw class of this machine (no HID device here): listing and a
// failed open report nothing wrong.
TEST(ScoutlineUsbHidraw, ListsThisMachinesDevicesWithoutError) {
  TempDir root;  // a root without machine/: not a simulated machine
  ::setenv("VYX_ROOT", root.path().c_str(), 1);
  const auto listed = platform::hid::Enumerate();
  // With no simulated machine under the root, Enumerate() has to give the same list as the sysfs
  // walk with its default paths.
  EXPECT_EQ(listed.size(), platform::hid::EnumerateHidraw().size());
  for (const auto& device : listed) {
    // rfind with position 0 can match only at the start, so this is a prefix test.
    EXPECT_EQ(device.path.rfind("/dev/hidraw", 0), 0u) << device.path;
  }
  // Starts as None, so the NotFound below can only have been set by Open.
  platform::hid::Error error = platform::hid::Error::None;
  EXPECT_EQ(platform::hid::Device::Open("/dev/hidraw-not-there", &error), nullptr);
  EXPECT_EQ(error, platform::hid::Error::NotFound);
}

}  // namespace
