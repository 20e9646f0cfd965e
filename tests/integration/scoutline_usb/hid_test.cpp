// The HID layer against simulated devices answered by responder processes.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>

#include "platform/hid.h"
#include "platform/text.h"
#include "scoutline/usb/usb_hid.h"
#include "usb_support.h"

namespace {

using namespace usbtest;

// Value-initialised, so the 63 bytes after 0xEC 0xB0 are zero. A controller answers this request
// with 0xEC 0x30, which the tests below look for.
std::array<uint8_t, 65> ConfigQuery() {
  std::array<uint8_t, 65> request{};
  request[0] = 0xEC;
  request[1] = 0xB0;
  return request;
}

// The controls take and return wide paths, while the responders give filesystem paths.
std::wstring Wide(const fs::path& p) { return Utf8ToWide(p.string()); }

TEST(ScoutlineUsbHid, EnumeratesAndFindsDevicesByIds) {
  TempRoot root;
  // With nothing plugged in, both calls must give an empty result rather than fail.
  EXPECT_TRUE(gs::findHidPaths(0x2D19, 0x18F3).empty());
  std::vector<std::unique_ptr<gs::UsbHidControl>> controls;
  gs::openHidControls({{0x2D19, 0x18F3}}, controls);
  EXPECT_TRUE(controls.empty());

  Responder a(root, "a", Scenario("18F3", "\"usage_page\": \"FF72\", \"usage\": \"00A1\""));
  Responder b(root, "b", Scenario("1867"));
  Responder c(root, "c", Scenario("18F3"));
  // A description whose device does not answer is listed but cannot be opened.
  WriteText(root.machine() / "hid" / "d.dev", "vendor = 2D19\nproduct = 18F3\nsocket = d.sock\n");
  // Not devices: another extension, a description without ids.
  WriteText(root.machine() / "hid" / "notes.txt", "vendor = 2D19\n");
  WriteText(root.machine() / "hid" / "e.dev", "socket = e.sock\n");

  const auto devices = platform::hid::Enumerate();
  // Responders a, b and c plus d.dev make four. d is listed from its description alone, although
  // nothing answers at its socket.
  ASSERT_EQ(devices.size(), 4u);
  EXPECT_EQ(devices[0].path, a.devicePath().string());
  EXPECT_EQ(devices[0].vendorId, 0x2D19);
  EXPECT_EQ(devices[0].productId, 0x18F3);
  EXPECT_EQ(devices[0].usagePage, 0xFF72);
  EXPECT_EQ(devices[0].usage, 0x00A1);
  EXPECT_EQ(devices[3].path, (root.machine() / "hid" / "d.dev").string());

  // d.dev carries the same ids but is left out here: a path counts only when its device can be
  // opened.
  EXPECT_EQ(gs::findHidPaths(0x2D19, 0x18F3), (std::vector<std::wstring>{Wide(a.devicePath()), Wide(c.devicePath())}));
  EXPECT_EQ(gs::findHidPaths(0x2D19, 0x1867), (std::vector<std::wstring>{Wide(b.devicePath())}));
  EXPECT_TRUE(gs::findHidPaths(0x2D19, 0x1939).empty());

  // Pairs in list order, paths in enumeration order; nothing opened yet.
  gs::openHidControls({{0x2D19, 0x1867}, {0x2D19, 0x18F3}}, controls);
  // One path for 1867 and two for 18F3. The pair listed first puts b ahead of a, although a comes
  // first in enumeration.
  ASSERT_EQ(controls.size(), 3u);
  EXPECT_EQ(controls[0]->path(), Wide(b.devicePath()));
  EXPECT_EQ(controls[1]->path(), Wide(a.devicePath()));
  EXPECT_EQ(controls[2]->path(), Wide(c.devicePath()));
  for (const auto& control : controls) {
    EXPECT_FALSE(control->isOpen());
    // The list builder must create the derived class, since that is the one that reopens a lost
    // device and retries.
    EXPECT_NE(dynamic_cast<gs::UsbHidControlWithPatch*>(control.get()), nullptr);
  }
  EXPECT_EQ(controls[1]->productId(), 0x18F3u);
}

// A report succeeds only when all 65 bytes moved, both ways.
TEST(ScoutlineUsbHid, ReportsMoveWholeOrFail) {
  struct Case {
    const char* name;
    std::string extra;
    bool write;
    bool read;
  };
  // In the second case the write reports failure yet an answer still arrives: the request did
  // reach the device, but fewer than 65 bytes were taken.
  const Case cases[] = {
      {"normal", "", true, true},
      {"device takes 64-byte output reports", "\"output_report_length\": 64", false, true},
      {"device answers 64-byte input reports", "\"mode\": \"short\"", true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempRoot root;
    Responder device(root, "ctl", Scenario("18F3", c.extra));
    // Built directly as the base class, so the reopening of the patched class plays no part in
    // these results.
    gs::UsbHidControl control(Wide(device.devicePath()), 0x2D19, 0x18F3);
    ASSERT_TRUE(control.open());
    auto request = ConfigQuery();
    EXPECT_EQ(control.writeReport(request.data(), request.size()), c.write);
    std::array<uint8_t, 65> answer{};
    EXPECT_EQ(control.readReport(answer.data(), answer.size()), c.read);
    // After a short read the buffer's content is not part of the contract, so the bytes are
    // checked only for a whole report.
    if (c.read) {
      EXPECT_EQ(answer[0], 0xEC);
      EXPECT_EQ(answer[1], 0x30);
    }
  }
}

TEST(ScoutlineUsbHid, ReadWaitsAtMostOneSecond) {
  TempRoot root;
  Responder device(root, "ctl", Scenario("18F3", "\"mode\": \"silent\""));
  std::vector<std::unique_ptr<gs::UsbHidControl>> controls;
  gs::openHidControls({{0x2D19, 0x18F3}}, controls);
  ASSERT_EQ(controls.size(), 1u);
  ASSERT_TRUE(controls[0]->open());
  auto request = ConfigQuery();
  // A silent device still accepts output reports, so the failure below belongs to the read alone.
  EXPECT_TRUE(controls[0]->writeReport(request.data(), request.size()));
  std::array<uint8_t, 65> answer{};
  const auto start = std::chrono::steady_clock::now();
  // The patched control does not reopen a device that is merely silent.
  EXPECT_FALSE(controls[0]->readReport(answer.data(), answer.size()));
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
  // The lower bound leaves 50 ms for timer tolerance. The upper one stays below two full waits of
  // 1,000 ms, so a second read after a reopen would fail the test.
  EXPECT_GE(ms, 950);
  EXPECT_LT(ms, 1900);
}

// A failed report is retried once after reopening the control's own device:
// same ids at the same path, and nothing else.
TEST(ScoutlineUsbHid, ReopenTakesOnlyTheSameDeviceAtTheSamePath) {
  struct Case {
    const char* name;
    // The name decides the path: "ctl" returns as hid/ctl.dev, "other" appears as hid/other.dev.
    std::string comesBackAs;  // responder name
    std::string product;
    bool recovers;
  };
  const Case cases[] = {
      {"same ids, same path", "ctl", "18F3", true},
      {"other product at the same path", "ctl", "1939", false},
      {"same ids at another path", "other", "18F3", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempRoot root;
    auto first = std::make_unique<Responder>(root, "ctl", Scenario("18F3"));
    std::vector<std::unique_ptr<gs::UsbHidControl>> controls;
    // Both products are listed, so the 1939 device of the second case is refused because it is not
    // this control's own, not because its ids are unknown.
    gs::openHidControls({{0x2D19, 0x18F3}, {0x2D19, 0x1939}}, controls);
    ASSERT_EQ(controls.size(), 1u);
    auto& control = *controls[0];
    ASSERT_TRUE(control.open());
    auto request = ConfigQuery();
    ASSERT_TRUE(control.writeReport(request.data(), request.size()));
    std::array<uint8_t, 65> answer{};
    // A complete exchange first shows that the control worked before the device went away.
    ASSERT_TRUE(control.readReport(answer.data(), answer.size()));

    // Must come before the next responder starts, because two of the cases use the same
    // description file again.
    first->Stop();  // the device drops off the bus ...
    Responder again(root, c.comesBackAs, Scenario(c.product));  // ... and something comes back
    // The write on the old handle fails; the control then reopens its stored path, compares the
    // ids and, only on a match, sends the request again.
    EXPECT_EQ(control.writeReport(request.data(), request.size()), c.recovers);
    // Holds in the failing cases too: the control never moves to the path of another device.
    EXPECT_EQ(control.path(), Wide(root.machine() / "hid" / "ctl.dev"));
    if (c.recovers) {
      EXPECT_TRUE(control.readReport(answer.data(), answer.size()));
      EXPECT_EQ(answer[1], 0x30);
      // Each responder has a log of its own, so the request answered by the first one is not
      // counted here.
      EXPECT_EQ(again.WaitFrames(1).size(), 1u) << "the retried request";
    } else {
      EXPECT_TRUE(again.Frames().empty()) << "nothing reached the other device";
    }
  }
}

// Uses the platform device directly, without a control in between. Both calls return the number of
// bytes moved, counting the leading report id.
TEST(ScoutlineUsbHid, FeatureReportsRoundTrip) {
  TempRoot root;
  Responder device(root, "ctl", Scenario("18F3"));
  auto hid = platform::hid::Device::Open(device.devicePath().string());
  ASSERT_NE(hid, nullptr);
  EXPECT_EQ(hid->vendorId(), 0x2D19);
  EXPECT_EQ(hid->productId(), 0x18F3);
  const uint8_t feature[9] = {0x05, 1, 2, 3, 4, 5, 6, 7, 8};
  EXPECT_EQ(hid->SetFeature(feature, sizeof feature), 9);
  // Only the report id is filled in before the read, so the eight data bytes compared below must
  // have come from the device.
  uint8_t back[9] = {0x05};
  EXPECT_EQ(hid->GetFeature(back, sizeof back), 9);
  EXPECT_EQ(std::vector<uint8_t>(back, back + 9), std::vector<uint8_t>(feature, feature + 9));
}

TEST(ScoutlineUsbHid, OpeningWhatIsNotADeviceFails) {
  TempRoot root;
  Responder device(root, "ctl", Scenario("18F3"));
  platform::hid::Error error = platform::hid::Error::None;
  // A description outside the machine's hid folder is not a device.
  const fs::path outside = root.path() / "ctl.dev";
  // The copy names a real, running device with valid ids, so its location is the only reason for
  // the open to fail.
  fs::copy_file(device.devicePath(), outside);
  EXPECT_EQ(platform::hid::Device::Open(outside.string(), &error), nullptr);
  EXPECT_EQ(error, platform::hid::Error::NotFound);
  EXPECT_EQ(platform::hid::Device::Open((root.machine() / "hid" / "none.dev").string(), &error), nullptr);
  EXPECT_EQ(error, platform::hid::Error::NotFound);
  // Constructing a control does not open it. Without open() the write fails even though the device
  // is present.
  gs::UsbHidControl closed(Wide(device.devicePath()), 0x2D19, 0x18F3);
  auto request = ConfigQuery();
  EXPECT_FALSE(closed.writeReport(request.data(), request.size()));
}

}  // namespace
