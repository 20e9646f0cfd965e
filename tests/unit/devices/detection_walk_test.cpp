// The walk over the detection library's result XML: the records it writes,
// a fresh walk per run, refreshed records, and hostile names.
#include <gtest/gtest.h>
#include <tinyxml2.h>

#include "platform/ini.h"
#include "platform/paths.h"
#include "platform/registry.h"
#include "platform/text.h"
#include "service/devices/inventory/nonusb_detection.h"
#include "service/host/constants.h"
#include "service/host/ini_records.h"
#include "service/host/log.h"
#include "service/host/state.h"
#include "temp_root.h"

namespace {

namespace reg = platform::registry;

// The type element comes first because the walk depends on order: it chooses the record that the
// later elements fill. The name goes in unescaped, so a test can pass character references such as
// &#10; for the parser to expand.
std::string Device(const std::string& type, const std::string& name, const std::string& guid) {
  return "<device key=\"k\"><lightingdevicetype>" + type + "</lightingdevicetype><name>" + name + "</name><guid>" +
         guid + "</guid><count>1</count><extra>x</extra></device>";
}

// Runs the walk on XML text given by the test, so no detection library is needed, and reads the
// results back from the INI file and the log.
class DetectionWalk : public vyxtest::TempRoot {
 protected:
  void SetUp() override {
    TempRoot::SetUp();
    // Called for its side effect, and before InitLogging, which needs the folder.
    Local(DeviceInfoIniPath);  // the log file's folder
    InitLogging();
    // The walk stores the board's name in this global, so each test starts from a known value.
    MBName = L"none";
  }
  void Walk(const std::string& xml) {
    tinyxml2::XMLDocument document;
    // An ASSERT in a helper leaves only the helper: after a parse error the walk is skipped, but
    // the calling test goes on.
    ASSERT_EQ(document.Parse(xml.c_str()), tinyxml2::XML_SUCCESS) << xml;
    // A new state for each call, so no current record is carried from one document to the next.
    DetectionWalkState state;
    WriteDetectedDevices(document.FirstChildElement(), state);
  }
  static std::wstring Read(const std::wstring& section, const std::wstring& key) {
    return ReadIniString(section, key, DeviceInfoIniPath);
  }
  std::string DeviceInfo() { return ReadFile(platform::MapWindowsPath(DeviceInfoIniPath)); }
  std::string Log() { return ReadFile(platform::MapWindowsPath(std::string_view(LogFilePath))); }
};

TEST_F(DetectionWalk, EachKnownTypeGetsItsRecord) {
  // Three registered versions, each under the GUID of a device below: the board's page gives
  // HTMLServerVersion 1.0.4, the memory's entry gives LocalVersion 1.5.0, and the header's page is
  // there to show that it is ignored.
  reg::Key::Create(reg::Hive::LocalMachine,
                   L"SOFTWARE\\WOW6432Node\\Kova\\RampartHttp\\11111111-2222-3333-4444-555555555555")
      .Set(L"Version", reg::Value::String(L"1.0.4"));
  reg::Key::Create(reg::Hive::LocalMachine,
                   L"SOFTWARE\\WOW6432Node\\Kova\\RampartHttp\\33333333-2222-3333-4444-555555555555")
      .Set(L"Version", reg::Value::String(L"2.0"));
  reg::Key::Create(reg::Hive::ClassesRoot, HalInstanceKey2 + L"{22222222-2222-3333-4444-555555555555}")
      .Set(L"Version", reg::Value::String(L"1.5.0"));
  Walk("<root>" + Device("0x10000", "KX-Z9 STRATA", "11111111-2222-3333-4444-555555555555") +
       Device("0x70000", "DRAM", "22222222-2222-3333-4444-555555555555") +
       Device("0x11000", "ARGB", "33333333-2222-3333-4444-555555555555") +
       Device("0x63000", "SSD", "44444444-2222-3333-4444-555555555555") +
       Device("0x00000", "RGB", "55555555-2222-3333-4444-555555555555") +
       Device("0xF0000", "EXT", "66666666-2222-3333-4444-555555555555") + "</root>");
  // The type, not the name element, decides the section: DRAM is stored as Memory and ARGB as
  // AddressableHeader. The types 0x00000 and 0xF0000 leave no section at all.
  EXPECT_EQ(ReadIniSectionNames(DeviceInfoIniPath),
            (std::vector<std::wstring>{L"ALL MB", L"Memory", L"AddressableHeader", L"M.2 SSD"}));
  EXPECT_EQ(Read(L"ALL MB", L"DisplayName"), L"KX-Z9 STRATA");
  EXPECT_EQ(MBName.Get(), L"KX-Z9 STRATA");
  EXPECT_EQ(Read(L"ALL MB", L"DeviceType"), L"Motherboard");
  EXPECT_EQ(Read(L"ALL MB", L"HTMLCount"), L"1");
  EXPECT_EQ(Read(L"ALL MB", L"HTMLServerVersion"), L"1.0.4");
  EXPECT_EQ(Read(L"Memory", L"LocalVersion"), L"1.5.0");
  EXPECT_EQ(Read(L"Memory", L"DeviceType"), L"DIMM");
  // The addressable header never gets its page, even when one is registered.
  EXPECT_EQ(Read(L"AddressableHeader", L"HTMLCount"), L"0");
  EXPECT_EQ(Read(L"AddressableHeader", L"HTMLLocalVersion"), L"0");
  EXPECT_EQ(Read(L"M.2 SSD", L"DeviceType"), L"M2_SSD");
  EXPECT_EQ(Read(L"M.2 SSD", L"PID"), L"none");
  EXPECT_EQ(Read(L"M.2 SSD", L"LightingMode"), L"NODEVICEPAGE");
  const auto keys = platform::ini::Keys(platform::MapWindowsPath(DeviceInfoIniPath), L"Memory");
  // Pins the shape of a new record: Name first, Plugin last, 30 keys in all. A key added to or
  // dropped from the record has to be matched here.
  EXPECT_EQ(keys.front(), L"Name");
  EXPECT_EQ(keys.back(), L"Plugin");
  EXPECT_EQ(keys.size(), 30u);
}

TEST_F(DetectionWalk, AnExistingRecordIsOnlySetPresent) {
  WriteFile(Local(DeviceInfoIniPath),
            "[ALL MB]\nName=ALL MB\nDisplayName=Old\nDeviceType=Motherboard\nLocalVersion=9\nSyncStatus=false\n"
            "Plugin=0\n");
  // The file was written past the INI layer, so cached content has to go before the walk reads it.
  platform::ini::ClearCache();
  Walk("<root>" + Device("0x10000", "New Board", "g") + "</root>");
  // Whole-file comparison: only DisplayName, SyncStatus and Plugin change. LocalVersion stays 9,
  // and none of the other keys of a new record are added.
  EXPECT_EQ(DeviceInfo(),
            "[ALL MB]\nName=ALL MB\nDisplayName=New Board\nDeviceType=Motherboard\nLocalVersion=9\nSyncStatus=true\n"
            "Plugin=1\n");
  EXPECT_EQ(MBName.Get(), L"New Board");
}

TEST_F(DetectionWalk, EveryRunStartsFresh) {
  Walk("<root>" + Device("0x70000", "DRAM", "g1") + "</root>");
  // A count before any type element in the next run has nothing to write.
  Walk("<root><device><count>1</count></device></root>");
  EXPECT_EQ(ReadIniSectionNames(DeviceInfoIniPath), (std::vector<std::wstring>{L"Memory"}));
  // An empty name of the board is stored as the empty-value stand-in.
  Walk("<root>" + Device("0x10000", "", "g") + "</root>");
  EXPECT_EQ(Read(L"ALL MB", L"DisplayName"), L"2019/09/25");
}

TEST_F(DetectionWalk, HostileBoardNameIsLoggedAndTheFileStaysWellFormed) {
  // The parser turns &#10; into line breaks, so the board's name would span three lines and open a
  // section of its own if written as it is.
  Walk("<root>" + Device("0x10000", "Evil&#10;[Injected]&#10;Name=x", "g") + Device("0x70000", "DRAM", "g2") +
       "</root>");
  const std::string text = DeviceInfo();
  EXPECT_EQ(text.find("Injected"), std::string::npos) << text;
  EXPECT_EQ(ReadIniSectionNames(DeviceInfoIniPath), (std::vector<std::wstring>{L"ALL MB", L"Memory"}));
  // Only the refused key is missing, and a missing key reads as 0. The rest of the board's record
  // and the memory device after it are still written.
  EXPECT_EQ(Read(L"ALL MB", L"DisplayName"), L"0");
  EXPECT_EQ(Read(L"ALL MB", L"Plugin"), L"1");
  EXPECT_EQ(Read(L"Memory", L"Plugin"), L"1");
  const std::string log = Log();
  // The log line names the file, the section and the key, so a refused value can be traced.
  EXPECT_NE(log.find("[WriteIniString] not written: C:\\ProgramData\\Kova\\Vyx Pulse Agent\\deviceinfo.ini [ALL MB] "
                     "DisplayName"),
            std::string::npos)
      << log;
}

TEST_F(DetectionWalk, NothingRunsOffTheDesktop) {
  // Debug logging is on so that the missing log lines below mean that detection did not start, not
  // that its lines were held back.
  DebugLogEnabled = true;
  ChassisType = 10;
  RunNonUsbDetection();
  // Even an empty record file would fail this: the run has to stop before it writes.
  EXPECT_FALSE(std::filesystem::exists(platform::MapWindowsPath(DeviceInfoIniPath)));
  EXPECT_EQ(Log().find("[InitializeService]"), std::string::npos);
  // The flag is global and would otherwise stay on for the tests that follow.
  DebugLogEnabled = false;
}

}  // namespace
