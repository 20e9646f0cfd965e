// What the machine shows for each kind of package entry, read again from the
// place its reader kept in the record: installed, older, missing, "unknown",
// and a device that is out of its port; a record written without a place; an
// item's start that reads only its own record.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/ini.h"
#include "platform/paths.h"
#include "platform/registry.h"
#include "platform/text.h"
#include "service/content/content_state.h"
#include "service/devices/inventory/firmware_rows.h"
#include "service/host/constants.h"
#include "service/host/ini_records.h"
#include "service/host/lumo_kit.h"
#include "service/host/versions.h"
#include "service/records/record_schema.h"
#include "service/records/entry_readings.h"
#include "service/records/installed_readings.h"
#include "records_fixture.h"
#include "temp_root.h"

namespace {

namespace reg = platform::registry;

using InstalledReadings = vyxtest::TempRoot;

const std::wstring kOffer = L"2.0.0.0";
const std::wstring kHalGuid = L"C4E1B2A3-6D5F-4B7A-8E9F-0A1B2C3D4E5F";
const std::wstring kDevice = L"KM520 VORTEX";

// One kind: the entry its reading stands for, where the machine shows it
// (hive, key, value) and how a reader reads it for the record (none for the
// companion components, whose places are fixed).
struct KindCase {
  const char* kind;
  installed::Entry entry;
  reg::Hive hive;
  std::wstring key;
  std::wstring value;
  std::function<void()> read;
};

std::function<void()> ReadsAt(const installed::Entry& entry, const installed::Place& where) {
  return [entry, where] { installed::ReadAt(entry, where); };
}

// The content folder of the kit registered under `value`, as its install
// leaves it: a kit counts as installed only with it.
void MakeKitFolder(const std::wstring& value) {
  std::filesystem::create_directories(platform::MapWindowsPath(LumoKitContentFolder(value)));
}

// What a new process would read: the record files as they are on disk.
std::optional<std::wstring> ShownAfresh(const installed::Entry& entry) {
  platform::ini::ClearCache();
  return installed::Shown(entry);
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
    return KindCase{kind, {file, section, localKey}, reg::Hive::LocalMachine, std::move(key), L"Version", [] {}};
  };
  const installed::Entry hal{DeviceInfoIniPath, kDevice, L"LocalVersion"};
  const installed::Entry kit{DeviceInfoIniPath, kDevice, L"ContentLocalVersion"};
  const installed::Entry page{DeviceInfoIniPath, kDevice, L"HTMLLocalVersion"};
  const installed::Entry sdk{DeviceInfoIniPath, kDevice, L"SDKLocalVersion"};
  const installed::Entry firmware{DeviceInfoIniPath, kDevice, L"FWLocalVersion"};
  const installed::Entry lid{VersionInfoIniPath, L"NBDTHAL", L"MosaiLocalVersion"};
  const installed::Entry program{VersionInfoIniPath, L"NBDTHAL", L"ToolLocalVersion"};
  // The family's check lists the application before it reads it.
  const auto readProgram = [program] {
    WriteIniString(L"NBDTHAL", L"APPCount", L"1", VersionInfoIniPath);
    WriteIniString(L"NBDTHAL", L"APPName", L"Tool", VersionInfoIniPath);
    installed::ReadAt(program, installed::place::Program(L"APP-1"));
  };
  return {
      app("lighting service", L"LightingService", RegKeyKovaWow64 + L"KvVyxLumoService"),
      app("framework service", L"FrameworkServiceSetup", RegKeyKovaWow64 + L"RampartDevice"),
      app("main SDK", L"MainSDK", RegKeyRampartSdk + L"MainSDK"),
      app("add-on, 32-bit half", L"LUMO lighting effect add-on", RegKeyKovaWow64 + L"LUMO lighting effect add-on",
          L"LocalVersion", OptionInfoIniPath),
      app("add-on, 64-bit half", L"LUMO lighting effect add-on",
          RegKeyKovaSoftware + L"LUMO lighting effect add-on x64", L"LocalVersionX64", OptionInfoIniPath),
      {"option HAL", {OptionInfoIniPath, L"OptionHal", L"LocalVersion"}, reg::Hive::LocalMachine,
       RegKeyKovaSoftware + L"VyxPulseAgentPackage", L"OptionHalVersion", [] {}},
      {"device HAL", hal, reg::Hive::ClassesRoot, HalInstanceKey + L"{" + kHalGuid + L"}", L"Version",
       ReadsAt(hal, installed::place::Hal(kHalGuid))},
      {"lighting kit", kit, reg::Hive::LocalMachine, RegKeyKovaSoftware + L"VPAinfo\\LumoKit", kDevice,
       [kit] {
         MakeKitFolder(kDevice);
         installed::ReadAt(kit, installed::place::Kit(kDevice));
       }},
      {"HTML page", page, reg::Hive::LocalMachine, RegKeyRampartHttp + L"6753", L"Version",
       ReadsAt(page, installed::place::Page(L"6753"))},
      {"SDK page", sdk, reg::Hive::LocalMachine, RegKeyRampartSdk + L"MouseSdk", L"Version",
       ReadsAt(sdk, installed::place::Sdk(L"MouseSdk"))},
      {"lid firmware", lid, reg::Hive::LocalMachine, RegKeyKovaSoftware + L"NBFWVersion", L"Mosai Version",
       ReadsAt(lid, installed::place::LidFirmware())},
      {"program, 32-bit view", program, reg::Hive::LocalMachine, RegKeyUninstallWow64 + L"{APP-1}", L"DisplayVersion",
       readProgram},
      {"program, native view", program, reg::Hive::LocalMachine, RegKeyUninstall + L"{APP-1}", L"DisplayVersion",
       readProgram},
      {"device firmware", firmware, reg::Hive::LocalMachine, RegKeyRampartHttp + L"6753", L"FWVersion",
       [] { ReadFirmwareFor(kDevice, 0, FirmwareRow()); }},
  };
}

void PlugTheMouse(bool in) {
  vyxtest::WriteFile(platform::SystemRoot() / "machine" / "machine.txt",
                     in ? "[usb mouse]\nvendor = 2D19\nproduct = 1A61\n" : "");
}

TEST_F(InstalledReadings, EachKindIsReadAgainFromItsRecordAndTheMachine) {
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
  WriteIniString(kDevice, L"PID", L"2D191A61", DeviceInfoIniPath);
  for (const KindCase& kind : Kinds()) {
    kind.read();
    for (const State& state : states) {
      SCOPED_TRACE(std::string(kind.kind) + ", " + state.name);
      reg::Key key = reg::Key::Create(kind.hive, kind.key);
      if (state.registered) {
        key.Set(kind.value, reg::Value::String(*state.registered));
      } else {
        key.DeleteValue(kind.value);
      }
      const std::optional<std::wstring> shown = ShownAfresh(kind.entry);
      ASSERT_TRUE(shown.has_value());
      EXPECT_EQ(*shown, state.shown);
      EXPECT_EQ(IsVersionInstalled(kOffer, *shown), state.installed);
    }
    // The next kind may read the same entry elsewhere (a program's other view).
    reg::Key::Create(kind.hive, kind.key).DeleteValue(kind.value);
  }
}

// A HAL registered under its row's CLSID and its package's, an SDK under two
// names: the entry shows the newest, so an offer counts as installed when
// either place shows it.
TEST_F(InstalledReadings, AKindRegisteredInTwoPlacesShowsTheNewest) {
  const std::wstring other = L"0E536061-3B55-4D45-BF58-0BDA261C94B0";
  const auto hal = [](const std::wstring& guid, const wchar_t* version) {
    reg::Key::Create(reg::Hive::ClassesRoot, HalInstanceKey + L"{" + guid + L"}")
        .Set(L"Version", reg::Value::String(version));
  };
  const auto sdk = [](const wchar_t* name, const wchar_t* version) {
    reg::Key::Create(reg::Hive::LocalMachine, RegKeyRampartSdk + name).Set(L"Version", reg::Value::String(version));
  };
  const installed::Entry halEntry{DeviceInfoIniPath, kDevice, L"LocalVersion1"};
  const installed::Entry sdkEntry{DeviceInfoIniPath, kDevice, L"SDKLocalVersion"};
  hal(kHalGuid, L"1.0.0.0");
  hal(other, L"2.0.0.0");
  sdk(L"MouseSdk", L"3.1");
  sdk(L"MouseSdkV2", L"3.0");
  EXPECT_EQ(installed::ReadAt(halEntry, installed::place::Hal(kHalGuid, other)), L"2.0.0.0");
  EXPECT_EQ(installed::ReadAt(sdkEntry, installed::place::Sdk(L"MouseSdk", L"MouseSdkV2")), L"3.1");
  EXPECT_EQ(ShownAfresh(halEntry), L"2.0.0.0");
  EXPECT_EQ(ShownAfresh(sdkEntry), L"3.1");
  hal(other, L"0.9.0.0");
  EXPECT_EQ(ShownAfresh(halEntry), L"1.0.0.0");
}

// A record written before its places were kept: the kinds with a usual place
// read it there; the others are judged by their record.
TEST_F(InstalledReadings, ARecordWithoutPlacesIsReadWhereItsKindUsuallyIs) {
  vyxtest::WriteFile(Local(DeviceInfoIniPath),
                     "[KM520 VORTEX]\nPID=2D191A61\nGUID=" + WideToUtf8(kHalGuid) +
                         "\nHALCount=1\nLocalVersion=1.0.0.0\nContentCount=1\nContentLocalVersion=20200101\n"
                         "HTMLCount=1\nHTMLLocalVersion=1.0\nSDKCount=1\nSDKLocalVersion=1.0\nFWCount=1\n"
                         "FWLocalVersion=1.0\n");
  vyxtest::WriteFile(Local(VersionInfoIniPath), "[NBDTHAL]\nMosaiCount=1\nMosaiLocalVersion=1.0\n");
  reg::Key::Create(reg::Hive::ClassesRoot, HalInstanceKey + L"{" + kHalGuid + L"}")
      .Set(L"Version", reg::Value::String(kOffer));
  reg::Key::Create(reg::Hive::LocalMachine, RegKeyKovaSoftware + L"VPAinfo\\LumoKit")
      .Set(kDevice, reg::Value::String(L"20240301"));
  MakeKitFolder(kDevice);
  reg::Key::Create(reg::Hive::LocalMachine, RegKeyRampartHttp + L"6753").Set(L"Version", reg::Value::String(L"2.5"));
  reg::Key::Create(reg::Hive::LocalMachine, RegKeyKovaSoftware + L"NBFWVersion")
      .Set(L"Mosai Version", reg::Value::String(L"3.0"));
  const auto device = [](const wchar_t* key) { return installed::Entry{DeviceInfoIniPath, kDevice, key}; };
  EXPECT_EQ(ShownAfresh(device(L"LocalVersion")), kOffer);
  EXPECT_EQ(ShownAfresh(device(L"ContentLocalVersion")), L"20240301");
  EXPECT_EQ(ShownAfresh(device(L"HTMLLocalVersion")), L"2.5");
  EXPECT_EQ(ShownAfresh({VersionInfoIniPath, L"NBDTHAL", L"MosaiLocalVersion"}), L"3.0");
  EXPECT_EQ(ShownAfresh(device(L"SDKLocalVersion")), std::nullopt);
  EXPECT_EQ(ShownAfresh(device(L"FWLocalVersion")), std::nullopt);
  EXPECT_EQ(ShownAfresh(device(L"LocalVersion1")), std::nullopt);  // past its count
}

// A kit shows its LumoKit value only while its content folder is there: a
// device's under its record's Name, the family's under its series. Without
// the folder it reads as not installed, whatever its value or record says:
// at a check (ReadInto) and at an item's start and end alike.
TEST_F(InstalledReadings, AKitWithoutItsContentFolderIsNotInstalled) {
  vyxtest::WriteFile(Local(DeviceInfoIniPath), "[KM520 VORTEX]\nName=KM520\nContentCount=1\nContentLocalVersion=0\n");
  vyxtest::WriteFile(Local(VersionInfoIniPath), "[NBDTHAL]\nSeriesName=KX717\nContentCount=1\nContentLocalVersion=0\n");
  const installed::Entry kits[] = {{DeviceInfoIniPath, kDevice, L"ContentLocalVersion"},
                                   {VersionInfoIniPath, L"NBDTHAL", L"ContentLocalVersion"}};
  for (const installed::Entry& kit : kits) {
    SCOPED_TRACE(WideToUtf8(kit.section));
    reg::Key::Create(reg::Hive::LocalMachine, RegKeyKovaSoftware + L"VPAinfo\\LumoKit")
        .Set(kit.section, reg::Value::String(L"20240301"));
    const auto recorded = [&kit] {
      platform::ini::ClearCache();
      return ReadIniString(kit.section, kit.localKey, kit.file);
    };
    // Registered without its folder: none, at a check and an item's start.
    EXPECT_EQ(installed::ReadInto(kit, installed::place::Kit(kit.section)), L"0");
    EXPECT_EQ(ShownAfresh(kit), L"0");
    MakeKitFolder(kit.section);
    installed::RecordWhatIsInstalled(kit.file, kit.section);
    EXPECT_EQ(recorded(), L"20240301");
    std::filesystem::remove_all(platform::MapWindowsPath(LumoKitContentFolder(kit.section)));
    EXPECT_EQ(ShownAfresh(kit), L"0");
    installed::RecordWhatIsInstalled(kit.file, kit.section);
    EXPECT_EQ(recorded(), L"0");
  }
}

TEST_F(InstalledReadings, ADeviceThatIsOutShowsNoFirmware) {
  reg::Key::Create(reg::Hive::LocalMachine, RegKeyRampartHttp + L"6753").Set(L"FWVersion", reg::Value::String(kOffer));
  PlugTheMouse(true);
  EXPECT_EQ(ReadFirmwareFor(kDevice, 0, FirmwareRow()), kOffer);
  const installed::Entry entry{DeviceInfoIniPath, kDevice, L"FWLocalVersion"};
  PlugTheMouse(false);
  EXPECT_EQ(ShownAfresh(entry), std::nullopt);
  PlugTheMouse(true);
  EXPECT_EQ(ShownAfresh(entry), kOffer);
}

// An item's start writes what the machine shows into the entries of its own
// record, touches no other record, and makes no entry or record that is not
// there.
TEST_F(InstalledReadings, AnItemsStartWritesWhatIsInstalledIntoItsOwnRecord) {
  const std::wstring otherDevice = L"Vyx Mouse";
  reg::Key::Create(reg::Hive::ClassesRoot, HalInstanceKey + L"{" + kHalGuid + L"}")
      .Set(L"Version", reg::Value::String(L"1.1.0.0"));
  for (const std::wstring& section : {kDevice, otherDevice}) {
    installed::ReadAt({DeviceInfoIniPath, section, L"LocalVersion"}, installed::place::Hal(kHalGuid));
    installed::ReadAt({DeviceInfoIniPath, section, L"ContentLocalVersion"}, installed::place::Kit(section));
    installed::ReadAt({DeviceInfoIniPath, section, L"HTMLLocalVersion"}, installed::place::Page(L"6753"));
    WriteIniString(section, L"LocalVersion", L"1.2.0.0", DeviceInfoIniPath);
    WriteIniString(section, L"ContentLocalVersion", L"20240301", DeviceInfoIniPath);
  }
  platform::ini::ClearCache();

  installed::RecordWhatIsInstalled(DeviceInfoIniPath, kDevice);
  installed::RecordWhatIsInstalled(DeviceInfoIniPath, L"Gone");

  EXPECT_EQ(ReadIniString(kDevice, L"LocalVersion", DeviceInfoIniPath), L"1.1.0.0");
  EXPECT_EQ(ReadIniString(kDevice, L"ContentLocalVersion", DeviceInfoIniPath), L"0");  // no kit registered
  EXPECT_FALSE(platform::ini::Read(Local(DeviceInfoIniPath), kDevice, L"HTMLLocalVersion").has_value());
  EXPECT_EQ(ReadIniString(otherDevice, L"LocalVersion", DeviceInfoIniPath), L"1.2.0.0");
  EXPECT_EQ(ReadIniString(otherDevice, L"ContentLocalVersion", DeviceInfoIniPath), L"20240301");
  const std::vector<std::wstring> sections = ReadIniSectionNames(DeviceInfoIniPath);
  EXPECT_EQ(sections, (std::vector<std::wstring>{kDevice, otherDevice}));
}

// ---- Where a place is made and which place is believed ----

class EntryPlaces : public RecordsTest {
 protected:
  static void RegisterHal(const std::wstring& clsid, const wchar_t* version) {
    reg::Key::Create(reg::Hive::ClassesRoot, HalInstanceKey + L"{" + clsid + L"}")
        .Set(L"Version", reg::Value::String(version));
  }
  static void RegisterSdk(const std::wstring& name, const wchar_t* version) {
    reg::Key::Create(reg::Hive::LocalMachine, RegKeyRampartSdk + name).Set(L"Version", reg::Value::String(version));
  }
  static std::optional<std::wstring> Kept(const installed::Entry& entry) {
    platform::ini::ClearCache();
    return platform::ini::Read(Local(entry.file), entry.section, installed::PlaceKey(entry.localKey));
  }
};

// A package that registers under a name of its own: once an install learned
// it, a writer that knows only the row (a check, the identification, a
// flow's first read) keeps it, so the entry keeps showing what the package
// installed; a row the record does not name first starts afresh.
TEST_F(EntryPlaces, AWriterThatKnowsOnlyTheRowKeepsThePackagesName) {
  const std::wstring row = L"C4E1B2A3-6D5F-4B7A-8E9F-0A1B2C3D4E5F";
  const std::wstring package = L"D0D0D0D0-0000-4000-8000-000000000001";
  const std::wstring otherRow = L"0E536061-3B55-4D45-BF58-0BDA261C94B0";
  RegisterHal(row, L"1.1.0.0");
  RegisterHal(package, L"1.2.0.0");
  RegisterHal(otherRow, L"0.5.0.0");
  RegisterSdk(L"MouseSdk", L"3.0");
  RegisterSdk(L"MouseSdkV2", L"3.1");
  struct Case {
    const char* kind;
    installed::Entry entry;
    installed::Place (*rowAlone)(const std::wstring&);
    installed::Place (*installed)(const std::wstring&, const std::wstring&);
    std::wstring row, package, otherRow;
    std::wstring learned, rowShows, otherShows;
  } cases[] = {
      {"HAL", {DeviceInfoIniPath, kDevice, L"LocalVersion1"}, installed::place::Hal, installed::place::Hal, row,
       package, otherRow, L"1.2.0.0", L"1.1.0.0", L"0.5.0.0"},
      {"family HAL", {VersionInfoIniPath, L"NBDTHAL", L"LocalVersion"}, installed::place::Hal,
       installed::place::Hal, row, package, otherRow, L"1.2.0.0", L"1.1.0.0", L"0.5.0.0"},
      {"SDK", {DeviceInfoIniPath, kDevice, L"SDKLocalVersion"}, installed::place::Sdk, installed::place::Sdk,
       L"MouseSdk", L"MouseSdkV2", L"OtherSdk", L"3.1", L"3.0", L"0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kind);
    EXPECT_EQ(installed::ReadAt(c.entry, c.rowAlone(c.row)), c.rowShows);
    EXPECT_EQ(installed::ReadAt(c.entry, c.installed(c.row, c.package)), c.learned);
    // The check, then a flow's first read, then a new process.
    EXPECT_EQ(installed::ReadAt(c.entry, c.rowAlone(c.row)), c.learned);
    EXPECT_EQ(installed::ReadAt(c.entry, c.rowAlone(c.row)), c.learned);
    EXPECT_EQ(Kept(c.entry), c.installed(c.row, c.package).Text());
    EXPECT_EQ(ShownAfresh(c.entry), c.learned);
    // The latest install of the row's package registered under the row's
    // own name: it learned none, and the earlier one goes.
    EXPECT_EQ(installed::ReadAt(c.entry, c.installed(c.row, c.row)), c.rowShows);
    EXPECT_EQ(Kept(c.entry), c.rowAlone(c.row).Text());
    EXPECT_EQ(installed::ReadAt(c.entry, c.installed(c.row, c.package)), c.learned);
    // The content list names another row: the old names go.
    EXPECT_EQ(installed::ReadAt(c.entry, c.rowAlone(c.otherRow)), c.otherShows);
    EXPECT_EQ(Kept(c.entry), c.rowAlone(c.otherRow).Text());
    EXPECT_EQ(installed::ReadAt(c.entry, c.rowAlone(c.row)), c.rowShows);
  }
}

// A place is believed only for its own entry: a place of another kind, one
// the agent cannot read, or one beside a key that is no reading goes from the
// record with one line, and the entry is read where its kind usually is.
TEST_F(EntryPlaces, APlaceOfAnotherKindOrBesideAnotherKeyIsDropped) {
  const std::wstring mouseHal = L"C4E1B2A3-6D5F-4B7A-8E9F-0A1B2C3D4E5F";
  const std::wstring boardHal = L"0E536061-3B55-4D45-BF58-0BDA261C94B0";
  RegisterHal(mouseHal, L"1.2.0.0");
  reg::Key::Create(reg::Hive::LocalMachine, RegKeyUninstallWow64 + L"{APP-7}")
      .Set(L"DisplayVersion", reg::Value::String(L"7.1.0.0"));
  RegisterSdk(L"MainSDK", L"3.0.0.0");
  reg::Key::Create(reg::Hive::LocalMachine, RegKeyKovaSoftware + L"NBFWVersion")
      .Set(L"Mosai Version", reg::Value::String(L"7.7.7.7"));
  const std::string record = "[Vyx Mouse]\nPID=2D191A61\nGUID=" + WideToUtf8(mouseHal) +
                             "\nHALCount=1\nLocalVersion=1.1.0.0\nServerVersion=1.2.0.0\nErrorCode=0\n";
  const installed::Entry hal{DeviceInfoIniPath, L"Vyx Mouse", L"LocalVersion"};
  const char* const hostile[] = {"program:{APP-7}", "sdk:MainSDK", "lid",        "kit:Vyx Mouse", "hal:",
                                 "hal:none",        "hal:0",       "hal:null",   "registry:x",    ""};
  for (const char* where : hostile) {
    SCOPED_TRACE(where);
    DeviceInfo((record + "LocalVersionReadFrom=" + where + "\n").c_str());
    const size_t mark = LogMark();
    EXPECT_EQ(installed::Shown(hal), L"1.2.0.0");
    EXPECT_EQ(Kept(hal), std::nullopt);
    EXPECT_EQ(installed::Shown(hal), L"1.2.0.0");
    EXPECT_EQ(vyxtest::CountOf(LogSince(mark), "names no place the agent reads"), 1);
  }
  // Beside keys that are no reading: the offer, the code, a count, a name.
  const char* const others[] = {"ServerVersion", "ErrorCode", "HALCount", "Name"};
  for (const char* key : others) {
    SCOPED_TRACE(key);
    DeviceInfo((record + "Name=Vyx Mouse\n" + key + "ReadFrom=hal:{" + WideToUtf8(boardHal) + "}\n").c_str());
    RegisterHal(boardHal, L"9.0.0.0");
    const std::wstring before = ReadIniString(L"Vyx Mouse", Utf8ToWide(key), DeviceInfoIniPath);
    const size_t mark = LogMark();
    installed::RecordWhatIsInstalled(DeviceInfoIniPath, L"Vyx Mouse");
    installed::RecordWhatIsInstalled(DeviceInfoIniPath, L"Vyx Mouse");
    platform::ini::ClearCache();
    EXPECT_EQ(ReadIniString(L"Vyx Mouse", Utf8ToWide(key), DeviceInfoIniPath), before);
    EXPECT_EQ(ReadIniString(L"Vyx Mouse", L"LocalVersion", DeviceInfoIniPath), L"1.2.0.0");
    EXPECT_FALSE(platform::ini::Read(Local(DeviceInfoIniPath), L"Vyx Mouse", Utf8ToWide(key) + L"ReadFrom"));
    EXPECT_EQ(vyxtest::CountOf(LogSince(mark), "names no place the agent reads"), 1);
  }
}

// A row field that names nothing (NamesNothing: "none", "0", "null", empty)
// makes no place, whatever is registered under that text: the entry is read
// where its kind usually is (the record's GUID), and the place kept before
// goes from the record.
TEST_F(EntryPlaces, ARowThatNamesNothingMakesNoPlace) {
  const std::wstring mouseHal = L"C4E1B2A3-6D5F-4B7A-8E9F-0A1B2C3D4E5F";
  RegisterHal(mouseHal, L"1.2.0.0");
  const installed::Entry hal{DeviceInfoIniPath, L"Vyx Mouse", L"LocalVersion"};
  for (const wchar_t* row : {L"none", L"0", L"null", L""}) {
    SCOPED_TRACE(WideToUtf8(row));
    RegisterHal(row, L"9.9.9.9");
    DeviceInfo(("[Vyx Mouse]\nPID=2D191A61\nGUID=" + WideToUtf8(mouseHal) +
                "\nHALCount=1\nLocalVersion=1.1.0.0\nServerVersion=1.2.0.0\nLocalVersionReadFrom=hal:" +
                WideToUtf8(mouseHal) + "\n")
                   .c_str());
    EXPECT_EQ(installed::ReadAt(hal, installed::place::Hal(row)), L"1.2.0.0");
    EXPECT_EQ(Kept(hal), std::nullopt);
    EXPECT_EQ(installed::ReadInto(hal, installed::place::Hal(row, row)), L"1.2.0.0");
    EXPECT_EQ(Kept(hal), std::nullopt);
    EXPECT_EQ(ShownAfresh(hal), L"1.2.0.0");
  }
}

}  // namespace
