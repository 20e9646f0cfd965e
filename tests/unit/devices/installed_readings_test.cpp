// What the machine shows for each kind of package entry, read again through
// the reading its reader remembered: installed, older, missing, "unknown",
// and a device that is out of its port.
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/ini.h"
#include "platform/registry.h"
#include "platform/text.h"
#include "service/companion/companion.h"
#include "service/content/content_state.h"
#include "service/devices/inventory/firmware_rows.h"
#include "service/host/constants.h"
#include "service/host/ini_records.h"
#include "service/host/versions.h"
#include "service/records/device_records.h"
#include "service/records/installed_readings.h"
#include "temp_root.h"

namespace {

namespace reg = platform::registry;

using InstalledReadings = vyxtest::TempRoot;

const std::wstring kOffer = L"2.0.0.0";
const std::wstring kHalGuid = L"C4E1B2A3-6D5F-4B7A-8E9F-0A1B2C3D4E5F";
const std::wstring kDevice = L"KM520 VORTEX";

// One kind: the entry its reading stands for, where the machine shows it
// (hive, key, value) and how a reader remembers the reading.
struct KindCase {
  const char* kind;
  installed::Entry entry;
  reg::Hive hive;
  std::wstring key;
  std::wstring value;
  std::function<void()> remember;
};

void RememberEntry(const installed::Entry& entry, std::function<std::wstring()> reading) {
  installed::Read(entry, reading);
}

SelectedDependanceValues FirmwareRow() {
  SelectedDependanceValues row;
  row.version = kOffer;
  row.advanced_param2 = L"2D191A61";
  row.advanced_param3 = L"FWVersion";
  return row;
}

std::vector<KindCase> Kinds() {
  const auto app = [](const char* kind, const wchar_t* section, std::wstring key, const wchar_t* localKey = L"LocalVersion",
                      const std::wstring& file = VersionInfoIniPath) {
    return KindCase{kind, {file, section, localKey}, reg::Hive::LocalMachine, std::move(key), L"Version",
                    [] { RememberInstalledReadings(); }};
  };
  const installed::Entry hal{DeviceInfoIniPath, kDevice, L"LocalVersion"};
  const installed::Entry kit{DeviceInfoIniPath, kDevice, L"ContentLocalVersion"};
  const installed::Entry page{DeviceInfoIniPath, kDevice, L"HTMLLocalVersion"};
  const installed::Entry sdk{DeviceInfoIniPath, kDevice, L"SDKLocalVersion"};
  const installed::Entry firmware{DeviceInfoIniPath, kDevice, L"FWLocalVersion"};
  const installed::Entry lid{VersionInfoIniPath, L"NBDTHAL", L"MosaiLocalVersion"};
  const installed::Entry program{VersionInfoIniPath, L"NBDTHAL", L"ToolLocalVersion"};
  const auto rememberProgram = [program] { RememberEntry(program, [] { return InstalledProgramVersion(L"APP-1"); }); };
  return {
      app("lighting service", L"LightingService", RegKeyKovaWow64 + L"KvVyxLumoService"),
      app("framework service", L"FrameworkServiceSetup", RegKeyKovaWow64 + L"RampartDevice"),
      app("main SDK", L"MainSDK", RegKeyRampartSdk + L"MainSDK"),
      app("add-on, 32-bit half", L"LUMO lighting effect add-on", RegKeyKovaWow64 + L"LUMO lighting effect add-on",
          L"LocalVersion", OptionInfoIniPath),
      app("add-on, 64-bit half", L"LUMO lighting effect add-on",
          RegKeyKovaSoftware + L"LUMO lighting effect add-on x64", L"LocalVersionX64", OptionInfoIniPath),
      {"option HAL", {OptionInfoIniPath, L"OptionHal", L"LocalVersion"}, reg::Hive::LocalMachine,
       RegKeyKovaSoftware + L"VyxPulseAgentPackage", L"OptionHalVersion", [] { RememberInstalledReadings(); }},
      {"device HAL", hal, reg::Hive::ClassesRoot, HalInstanceKey + L"{" + kHalGuid + L"}", L"Version",
       [hal] { RememberEntry(hal, [] { return InstalledHalVersion(kHalGuid); }); }},
      {"lighting kit", kit, reg::Hive::LocalMachine, RegKeyKovaSoftware + L"VPAinfo\\LumoKit", kDevice,
       [kit] { RememberEntry(kit, [] { return InstalledKitVersion(kDevice); }); }},
      {"HTML page", page, reg::Hive::LocalMachine, RegKeyRampartHttp + L"6753", L"Version",
       [page] { RememberEntry(page, [] { return InstalledPageVersion(L"6753"); }); }},
      {"SDK page", sdk, reg::Hive::LocalMachine, RegKeyRampartSdk + L"MouseSdk", L"Version",
       [sdk] { RememberEntry(sdk, [] { return InstalledSdkVersion(L"MouseSdk"); }); }},
      {"lid firmware", lid, reg::Hive::LocalMachine, RegKeyKovaSoftware + L"NBFWVersion", L"Mosai Version",
       [lid] { RememberEntry(lid, InstalledLidFirmwareVersion); }},
      {"program, 32-bit view", program, reg::Hive::LocalMachine, RegKeyUninstallWow64 + L"{APP-1}", L"DisplayVersion",
       rememberProgram},
      {"program, native view", program, reg::Hive::LocalMachine, RegKeyUninstall + L"{APP-1}", L"DisplayVersion",
       rememberProgram},
      {"device firmware", firmware, reg::Hive::LocalMachine, RegKeyRampartHttp + L"6753", L"FWVersion",
       [] { ReadFirmwareFor(kDevice, 0, FirmwareRow(), L"2D191A61"); }},
  };
}

void PlugTheMouse(bool in) {
  vyxtest::WriteFile(platform::SystemRoot() / "machine" / "machine.txt",
                     in ? "[usb mouse]\nvendor = 2D19\nproduct = 1A61\n" : "");
}

TEST_F(InstalledReadings, EachKindIsReadAgainWhereItsReaderReadIt) {
  struct State {
    const char* name;
    std::optional<std::wstring> registered;  // nullopt: nothing registered
    std::wstring shown;
    bool installed;
  } states[] = {
      {"installed", kOffer, kOffer, true},
      {"older", L"1.0.0.0", L"1.0.0.0", false},
      {"missing", std::nullopt, L"0", false},
      {"unknown", L"unknown", L"unknown", false},
  };
  PlugTheMouse(true);
  for (const KindCase& kind : Kinds()) {
    installed::ForgetReadings();
    EXPECT_EQ(installed::ReadAgain(kind.entry), std::nullopt) << kind.kind << ": nothing remembered yet";
    kind.remember();
    for (const State& state : states) {
      SCOPED_TRACE(std::string(kind.kind) + ", " + state.name);
      reg::Key key = reg::Key::Create(kind.hive, kind.key);
      if (state.registered) {
        key.Set(kind.value, reg::Value::String(*state.registered));
      } else {
        key.DeleteValue(kind.value);
      }
      const std::optional<std::wstring> shown = installed::ReadAgain(kind.entry);
      ASSERT_TRUE(shown.has_value());
      EXPECT_EQ(*shown, state.shown);
      EXPECT_EQ(IsVersionInstalled(kOffer, *shown), state.installed);
    }
    // The next kind may read the same entry elsewhere (a program's other view).
    reg::Key::Create(kind.hive, kind.key).DeleteValue(kind.value);
  }
}

TEST_F(InstalledReadings, ADeviceThatIsOutShowsNoFirmware) {
  reg::Key::Create(reg::Hive::LocalMachine, RegKeyRampartHttp + L"6753").Set(L"FWVersion", reg::Value::String(kOffer));
  PlugTheMouse(true);
  EXPECT_EQ(ReadFirmwareFor(kDevice, 0, FirmwareRow(), L"2D191A61"), kOffer);
  const installed::Entry entry{DeviceInfoIniPath, kDevice, L"FWLocalVersion"};
  PlugTheMouse(false);
  EXPECT_EQ(installed::ReadAgain(entry), std::nullopt);
  PlugTheMouse(true);
  EXPECT_EQ(installed::ReadAgain(entry), kOffer);
}

// An item's start writes what the machine shows into the entries its records
// hold, and makes no entry or record that is not there.
TEST_F(InstalledReadings, WhatIsInstalledGoesIntoTheEntriesTheRecordsHold) {
  installed::ForgetReadings();
  Local(DeviceInfoIniPath);
  WriteIniString(kDevice, L"LocalVersion", L"1.2.0.0", DeviceInfoIniPath);
  WriteIniString(kDevice, L"ContentLocalVersion", L"20240301", DeviceInfoIniPath);
  reg::Key::Create(reg::Hive::ClassesRoot, HalInstanceKey + L"{" + kHalGuid + L"}")
      .Set(L"Version", reg::Value::String(L"1.1.0.0"));
  RememberEntry({DeviceInfoIniPath, kDevice, L"LocalVersion"}, [] { return InstalledHalVersion(kHalGuid); });
  RememberEntry({DeviceInfoIniPath, kDevice, L"ContentLocalVersion"}, [] { return InstalledKitVersion(kDevice); });
  RememberEntry({DeviceInfoIniPath, kDevice, L"HTMLLocalVersion"}, [] { return InstalledPageVersion(L"6753"); });
  RememberEntry({DeviceInfoIniPath, L"Gone", L"LocalVersion"}, [] { return InstalledHalVersion(kHalGuid); });
  // Put back what the readings' first reads wrote nowhere: the records are as the check left them.
  WriteIniString(kDevice, L"LocalVersion", L"1.2.0.0", DeviceInfoIniPath);

  installed::RecordWhatIsInstalled();

  EXPECT_EQ(ReadIniString(kDevice, L"LocalVersion", DeviceInfoIniPath), L"1.1.0.0");
  EXPECT_EQ(ReadIniString(kDevice, L"ContentLocalVersion", DeviceInfoIniPath), L"0");  // no kit registered
  EXPECT_FALSE(platform::ini::Read(Local(DeviceInfoIniPath), kDevice, L"HTMLLocalVersion").has_value());
  const std::vector<std::wstring> sections = ReadIniSectionNames(DeviceInfoIniPath);
  EXPECT_EQ(sections, std::vector<std::wstring>{kDevice});
}

}  // namespace
