// The walks over the present USB devices of a simulated machine: the re-probe
// of unrecorded maker devices and the re-sync of the plug flags.
#include <gtest/gtest.h>

#include <filesystem>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "flow_recorder.h"
#include "platform/text.h"
#include "records_fixture.h"
#include "service/content/content_state.h"
#include "service/host/constants.h"
#include "service/host/ini_records.h"
#include "service/devices/inventory/device_events.h"

namespace {

// Describes the machine in a text file under the test's root, so a test changes the present
// devices by calling Machine again.
class PresentUsb : public RecordsTest {
 protected:
  void SetUp() override {
    // The base goes first: Machine below writes under root_, which comes from the base class.
    RecordsTest::SetUp();
    BusinessModeValue = L"0";
    ModelListSection = L"none";
    // The recorder's list is shared by the whole process and may still hold the calls of an
    // earlier test.
    recorder::Clear();
    Machine("");
  }
  void TearDown() override {
    // This value is global, and the model-list test sets it to 2; left so, it would change how
    // later tests probe.
    BusinessModeValue = L"0";
    RecordsTest::TearDown();
  }
  // The simulated machine with these [usb] sections.
  void Machine(const std::string& usbSections) {
    WriteFile(root_ / "machine" / "machine.txt", "[machine]\nname = usb test\n" + usbSections);
  }
  // One [usb] section for each device; sections are joined by plain concatenation, which is why
  // the text ends with a line break.
  static std::string Usb(const char* vid, const char* pid, int interfaces = 0) {
    return std::string("[usb]\nvendor = ") + vid + "\nproduct = " + pid + "\ninterfaces = " +
           std::to_string(interfaces) + "\n";
  }
  static std::wstring Plugin(const wchar_t* section, const std::wstring& file = DeviceInfoIniPath) {
    // Dropping the cache makes the read below see the file on disk, not values kept from an
    // earlier read.
    platform::ini::ClearCache();
    return ReadIniString(section, L"Plugin", file);
  }
};

// The ids are cut by position, not parsed: characters 8 to 11 and 17 to 20, counted from 0. A root
// hub therefore yields "_HUB" and "1a&0", which matches no maker device. An id of fewer than 21
// characters has no full second part and gives an empty result.
TEST(InstanceIds, VidPidByPosition) {
  const std::pair<std::wstring, std::wstring> cases[] = {
      {L"USB\\VID_2D19&PID_1A2B\\KB0001", L"2D191A2B"},
      {L"USB\\VID_2D19&PID_1A2B&MI_02\\KB0001&0&0002", L"2D191A2B"},
      {L"USB\\VID_2D19&PID_1A2B", L"2D191A2B"},  // 21 characters
      {L"USB\\VID_2D19&PID_1A2", L""},
      {L"USB\\ROOT_HUB30\\4&1a&0&0", L"_HUB1a&0"},
      {L"", L""},
  };
  for (const auto& [id, vidPid] : cases) EXPECT_EQ(VidPidOfInstanceId(id), vidPid) << WideToUtf8(id);
}

TEST_F(PresentUsb, OnlyUnrecordedMakerDevicesAreProbed) {
  DeviceInfo("[Mouse_2D1900C1]\nName=Mouse\nPID=2D1900C1\nPlugin=1\n");
  // Four devices, one probe: 046D is another vendor, 2D1900C1 has a record, and 2D191866 is the
  // platform device, whose flag lives in the NBDTHAL record of versioninfo.ini. Only 2D191A2B is
  // left.
  Machine(Usb("046D", "C52B") + Usb("2D19", "00C1") + Usb("2D19", "1A2B") + Usb("2D19", "1866"));
  ScanPresentUSBDevices();
  EXPECT_EQ(recorder::Calls(), std::vector<std::string>{"add 2D191A2B 0 none 0"});
}

TEST_F(PresentUsb, CompositeDeviceIsRecordedOnce) {
  Machine(Usb("2D19", "1A2B", 3) + Usb("2D19", "0F3A") + Usb("2D19", "1A2B", 3));
  ScanPresentUSBDevices();
  // The second listing of the keyboard finds the record the first call made.
  EXPECT_EQ(recorder::Calls(), (std::vector<std::string>{"add 2D191A2B 0 none 0", "add 2D190F3A 0 none 0"}));
  // This empties the call list only. The records that the two plug-ins wrote stay in the file, so
  // the second scan has nothing to add.
  recorder::Clear();
  ScanPresentUSBDevices();
  EXPECT_TRUE(recorder::Calls().empty());
}

TEST_F(PresentUsb, BusinessModeProbesByModelList) {
  BusinessModeValue = L"2";
  ModelListSection = L"Office";
  Machine(Usb("2D19", "1A2B") + Usb("2D19", "0F3A"));
  // Entry 1 names 2D190F3A, so that device is added with the entry's name and its number as the
  // key. 2D191A2B is present but not in the list, and entry 2 has no PID to look for.
  Records(ModelListIniPath, "[Office]\nCount=2\n1_PID=2D190F3A\n1_Name=Headset\n2_Name=Empty\n");
  ScanPresentUSBDevices();
  EXPECT_EQ(recorder::Calls(), std::vector<std::string>{"add 2D190F3A 0 Headset 1"});
}

TEST_F(PresentUsb, FailedListingProbesNothing) {
  // A device is described ahead of the failure, so a walk that acted on a partial listing would
  // record an add here.
  Machine(Usb("2D19", "1A2B") + "[usb]\nenumeration = fail\n");
  ScanPresentUSBDevices();
  EXPECT_TRUE(recorder::Calls().empty());
}

TEST_F(PresentUsb, PlugFlagsFollowThePresentDevices) {
  Setting(L"KeyboardFirmwareName", L"KX517KB");
  // One record for each rule: the keyboard is present and goes to 1, the mouse is absent and goes
  // to 0, PID=none leaves the flag alone, and a record without a PID goes to 0. The file is
  // written once, so the later cases start from flags already in step.
  DeviceInfo(
      "[Keyboard_2D191A2B]\nPID=2D191A2B\nPlugin=0\n"
      "[Mouse_2D1900C1]\nPID=2D1900C1\nPlugin=1\n"
      "[GPU]\nPID=none\nPlugin=1\n"
      "[Broken]\nName=x\nPlugin=1\n");
  struct Case {
    const char* what;
    const char* kbfw;
    std::string usb;
    const wchar_t* platformPlugin;
  };
  const Case cases[] = {
      {"platform device present", "KX517KB", Usb("2D19", "1A2B", 3) + Usb("2D19", "1866"), L"1"},
      {"platform device absent", "KX517KB", Usb("2D19", "1A2B", 3), L"0"},
      {"other keyboard firmware", "KX717PK_US", Usb("2D19", "1A2B", 3) + Usb("2D19", "1866"), L"untouched"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // "untouched" is neither 0 nor 1, so the check below can tell a flag that was left alone from
    // one that was written.
    VersionInfo((std::string("[KBFW]\nName=") + c.kbfw + "\n[NBDTHAL]\nPlugin=untouched\n").c_str());
    Machine(c.usb);
    CheckUSBdevicePlugStatus();
    EXPECT_EQ(Plugin(L"Keyboard_2D191A2B"), L"1");
    EXPECT_EQ(Plugin(L"Mouse_2D1900C1"), L"0");
    EXPECT_EQ(Plugin(L"GPU"), L"1") << "a detected device keeps its flag";
    EXPECT_EQ(Plugin(L"Broken"), L"0");
    EXPECT_EQ(Plugin(L"NBDTHAL", VersionInfoIniPath), c.platformPlugin);
  }
  EXPECT_EQ(LogCount("[InitializeService] CheckUSBdevicePlugStatus End"), 3);
  // The re-sync only changes flags; it runs neither the plug-in nor the plug-out flow.
  EXPECT_TRUE(recorder::Calls().empty());
}

// The re-sync empties the temp folder only as the holder of the content
// state. Held by another run (an update's download), the re-sync does not
// wait for it: it puts the flags in step and leaves the folder as it is.
TEST_F(PresentUsb, TheResyncEmptiesTheTempFolderOnlyWhenNoRunHoldsIt) {
  DeviceInfo("[Keyboard_2D191A2B]\nPID=2D191A2B\nPlugin=0\n[Mouse_2D1900C1]\nPID=2D1900C1\nPlugin=1\n");
  Machine(Usb("2D19", "1A2B", 3));
  const std::filesystem::path download = Local(TempFolderPath + L"file.zip.dat0");
  struct Case {
    const char* what;
    bool heldElsewhere;
    bool folderKept;
  };
  for (const Case& c : {Case{"an update holds the content state", true, true}, Case{"nobody holds it", false, false}}) {
    SCOPED_TRACE(c.what);
    // Written anew each round, so that the file exists whatever the round before did to the
    // folder.
    WriteFile(download, "part of a package");
    // Two promises fix the order: the holder reports that it owns the state before the re-sync
    // starts, and gives it up only after the checks. Without the first, the re-sync could run
    // before the state is held and empty the folder.
    std::promise<void> taken;
    std::promise<void> release;
    std::thread holder;
    if (c.heldElsewhere) {
      holder = std::thread([&] {
        const ContentStateGuard owner(ContentStateLock());
        taken.set_value();
        release.get_future().wait();
      });
      taken.get_future().wait();
    }
    CheckUSBdevicePlugStatus();  // returns while the holder still holds
    EXPECT_EQ(Plugin(L"Keyboard_2D191A2B"), L"1");
    EXPECT_EQ(Plugin(L"Mouse_2D1900C1"), L"0");
    EXPECT_EQ(std::filesystem::exists(download), c.folderKept);
    // Only the held round has a thread. It must be released and joined before the scope ends,
    // because destroying a joinable std::thread terminates the process. A re-sync that waited for
    // the state would never get here, as the release comes after it.
    if (holder.joinable()) {
      release.set_value();
      holder.join();
    }
  }
  EXPECT_EQ(LogCount("[InitializeService] CheckUSBdevicePlugStatus leaves the temp folder to the update that holds it"),
            1);
  EXPECT_EQ(LogCount("[InitializeService] CheckUSBdevicePlugStatus End"), 2);
}

TEST_F(PresentUsb, FailedListingChangesNoRecord) {
  Setting(L"KeyboardFirmwareName", L"KX517KB");
  // Both flags are the opposite of what the listing below suggests: the keyboard is marked but
  // absent, the mouse unmarked but present. Any flag written from a partial listing would change
  // the text compared at the end.
  const char* devices = "[Keyboard_2D191A2B]\nPID=2D191A2B\nPlugin=1\n[Mouse_2D1900C1]\nPID=2D1900C1\nPlugin=0\n";
  const char* versions = "[KBFW]\nName=KX517KB\n[NBDTHAL]\nPlugin=1\n";
  DeviceInfo(devices);
  VersionInfo(versions);
  Machine(Usb("2D19", "00C1") + "[usb]\nenumeration = fail\n");
  CheckUSBdevicePlugStatus();
  SetPluginIfPresent(L"Mouse_2D1900C1", L"2D1900C1");
  EXPECT_EQ(ReadFile(Local(DeviceInfoIniPath)), devices);
  EXPECT_EQ(ReadFile(Local(VersionInfoIniPath)), versions);
  EXPECT_EQ(LogCount("[InitializeService] CheckUSBdevicePlugStatus End"), 1);
}

TEST_F(PresentUsb, PresenceOfADeviceByItsVidPid) {
  Machine(Usb("2D19", "1A2B", 3) + Usb("046D", "C52B"));
  EXPECT_EQ(IsUsbDevicePresent(L"2D191A2B"), true);
  EXPECT_EQ(IsUsbDevicePresent(L"046DC52B"), true);
  EXPECT_EQ(IsUsbDevicePresent(L"2D191A61"), false);
  // The device is described before the failure, yet the answer is neither true nor false.
  Machine(Usb("2D19", "1A2B") + "[usb]\nenumeration = fail\n");
  EXPECT_EQ(IsUsbDevicePresent(L"2D191A2B"), std::nullopt) << "a failed listing is not taken for an absent device";
}

TEST_F(PresentUsb, SetPluginIfPresentWritesTheRightFile) {
  DeviceInfo("[Mouse_2D1900C1]\nPID=2D1900C1\nPlugin=0\n");
  VersionInfo("[NBDTHAL]\nPlugin=0\n");
  Machine(Usb("2D19", "00C1") + Usb("2D19", "1866"));
  // The section name picks the file: NBDTHAL goes to versioninfo.ini, the mouse to deviceinfo.ini.
  SetPluginIfPresent(L"Mouse_2D1900C1", L"2D1900C1");
  SetPluginIfPresent(L"NBDTHAL", L"2D191866");
  EXPECT_EQ(Plugin(L"Mouse_2D1900C1"), L"1");
  EXPECT_EQ(Plugin(L"NBDTHAL", VersionInfoIniPath), L"1");
  SetPluginIfPresent(L"Absent", L"2D19FFFF");
  // A missing key reads as 0, so this shows that an absent device is not marked as plugged.
  EXPECT_EQ(Plugin(L"Absent"), L"0");
}

}  // namespace
