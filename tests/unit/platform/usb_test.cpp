// USB devices in Windows form: instance ids from a sysfs tree and from the
// simulated machine's description and plug log, interface paths from udev
// events.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "platform/usb.h"
#include "temp_root.h"

namespace {

namespace usb = platform::usb;
const std::filesystem::path kFixtures = std::filesystem::path(VYX_FIXTURES_DIR) / "usb";
const std::wstring kClass = L"#{A5DCBF10-6530-11D2-901F-00C04FB951ED}";

TEST(UsbSysfs, FixtureTreeGivesWindowsInstanceIds) {
  const auto devices = usb::ReadSysfsDevices(kFixtures / "sysfs");
  ASSERT_TRUE(devices.has_value());
  // Root hub, interfaces and the device with a bad vendor id are left out; the
  // composite keyboard shows its three functions after itself.
  const std::vector<std::wstring> expected = {
      L"USB\\VID_2D19&PID_1A2B\\KB0001",
      L"USB\\VID_2D19&PID_1A2B&MI_00\\KB0001&0&0000",
      L"USB\\VID_2D19&PID_1A2B&MI_01\\KB0001&0&0001",
      L"USB\\VID_2D19&PID_1A2B&MI_02\\KB0001&0&0002",
      L"USB\\VID_046D&PID_C52B\\1&2",
      L"USB\\VID_2D19&PID_0F3A\\AB_CD_7",
  };
  EXPECT_EQ(usb::InstanceIds(*devices), expected);
}

TEST(UsbSysfs, MissingRootCannotBeListed) {
  EXPECT_FALSE(usb::ReadSysfsDevices(kFixtures / "no-such-folder").has_value());
}

// The events of udev-events.txt, each as its action and properties.
std::vector<std::pair<std::string, std::map<std::string, std::string>>> RecordedEvents() {
  std::ifstream in(kFixtures / "udev-events.txt");
  std::vector<std::pair<std::string, std::map<std::string, std::string>>> events;
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("UDEV", 0) == 0) {
      events.emplace_back();
      continue;
    }
    const auto eq = line.find('=');
    if (events.empty() || line.empty() || line[0] == '#' || eq == std::string::npos) continue;
    events.back().second[line.substr(0, eq)] = line.substr(eq + 1);
    if (line.substr(0, eq) == "ACTION") events.back().first = line.substr(eq + 1);
  }
  return events;
}

TEST(UsbUdev, RecordedEventsGiveInterfacePaths) {
  const auto events = RecordedEvents();
  ASSERT_EQ(events.size(), 3u);
  const auto arrival = usb::NoticeFromUdev(events[0].first, events[0].second);
  ASSERT_TRUE(arrival.has_value());
  EXPECT_EQ(arrival->kind, usb::kDeviceArrival);
  EXPECT_EQ(arrival->interfacePath, L"\\\\?\\USB#VID_2D19&PID_1A2B#KB0001" + kClass);
  // The ids sit where a Windows path has them.
  EXPECT_EQ(arrival->interfacePath.substr(12, 4) + arrival->interfacePath.substr(21, 4), L"2D191A2B");

  // The removal carries only the kernel's product text and the bus position.
  const auto removal = usb::NoticeFromUdev(events[1].first, events[1].second);
  ASSERT_TRUE(removal.has_value());
  EXPECT_EQ(removal->kind, usb::kDeviceRemoveComplete);
  EXPECT_EQ(removal->interfacePath, L"\\\\?\\USB#VID_2D19&PID_1A2B#1&1" + kClass);

  EXPECT_FALSE(usb::NoticeFromUdev(events[2].first, events[2].second).has_value()) << "bind is no notice";
}

TEST(UsbUdev, EventsWithoutReadableIdsGiveNoNotice) {
  const std::map<std::string, std::string> cases[] = {
      {},
      {{"PRODUCT", "garbage"}},
      {{"PRODUCT", "12345/1/1"}},
      {{"ID_VENDOR_ID", "2d19"}},
  };
  for (const auto& properties : cases) EXPECT_FALSE(usb::NoticeFromUdev("add", properties).has_value());
  // Short kernel ids are padded as Windows writes them.
  const auto padded = usb::NoticeFromUdev("add", {{"PRODUCT", "2d19/f3a/100"}, {"DEVPATH", "/x/usb2/2-1.4"}});
  ASSERT_TRUE(padded.has_value());
  EXPECT_EQ(padded->interfacePath, L"\\\\?\\USB#VID_2D19&PID_0F3A#2&1&4" + kClass);
}

class UsbSimulated : public vyxtest::TempRoot {};

TEST_F(UsbSimulated, DescriptionAndPlugLogGiveThePresentDevices) {
  const auto machine = root_ / "machine";
  WriteFile(machine / "machine.txt",
            "[machine]\nname = test\n"
            "[usb]\nvendor = 0x2D19\nproduct = 1A2B\ninterfaces = 2\ninstance = KB1\n"
            "[hid]\nvendor = 0x1111\n"
            "[usb mouse]\nvendor = 2d19\nproduct = 0x00c1\n"
            "[usb]\nvendor = 2D19\n");  // no product: not a device
  const auto log = root_ / "run" / "usb" / "plugged";
  WriteFile(log, "plug 046D C52B 0 PLUG046DC52B\nunplug 2D19 00C1 0\nnonsense line\nplug 2D19 0F3A 0 X\n");
  const auto devices = usb::ReadSimulatedDevices(machine, log);
  ASSERT_TRUE(devices.has_value());
  const std::vector<std::wstring> expected = {
      L"USB\\VID_2D19&PID_1A2B\\KB1",
      L"USB\\VID_2D19&PID_1A2B&MI_00\\KB1&0&0000",
      L"USB\\VID_2D19&PID_1A2B&MI_01\\KB1&0&0001",
      L"USB\\VID_046D&PID_C52B\\PLUG046DC52B",
      L"USB\\VID_2D19&PID_0F3A\\X",
  };
  EXPECT_EQ(usb::InstanceIds(*devices), expected);
  EXPECT_EQ(usb::PresentInstanceIds(), std::optional(expected)) << "a machine folder makes the machine simulated";
}

TEST_F(UsbSimulated, AFailingEnumerationIsNotAnEmptyList) {
  WriteFile(root_ / "machine" / "machine.txt", "[usb]\nvendor = 2D19\nproduct = 1A2B\n[usb]\nenumeration = fail\n");
  EXPECT_FALSE(usb::PresentInstanceIds().has_value());
  WriteFile(root_ / "machine" / "machine.txt", "[machine]\nname = nothing plugged\n");
  EXPECT_EQ(usb::PresentInstanceIds(), std::optional(std::vector<std::wstring>{}));
}

}  // namespace
