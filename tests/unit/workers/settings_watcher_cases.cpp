// The copy of the lighting service's headset and keyboard settings into the
// device records, over a real root: every combination of the two values
// (present, empty, absent, too long, key missing) against a record set with
// headsets, keyboards and another device.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/ini.h"
#include "platform/registry.h"
#include "real_time.h"
#include "records_fixture.h"
#include "service/host/constants.h"
#include "service/host/ini_records.h"
#include "service/devices/inventory/lighting_settings_copy.h"
#include "service/workers/worker_calls.h"
#include "sleep_recorder.h"

namespace {

namespace reg = platform::registry;

constexpr const wchar_t* kKey = L"WOW6432Node\\CLSID\\{EB2FD7A7-8173-43F0-92E7-16A191FA9277}";
constexpr const char* kDevices =
    "[Vyx Headset]\nDeviceType=Headset\nSyncStatus=true\n"
    "[Vyx Keyboard]\nDeviceType=Keyboard\nSyncStatus=true\n"
    "[Vyx Mouse]\nDeviceType=Mouse\nSyncStatus=true\n"
    "[Second Headset]\nDeviceType=Headset\nSyncStatus=true\n"
    "[Lower Keyboard]\nDeviceType=keyboard\nSyncStatus=true\n";

class SettingsCopyTest : public RecordsTest {
 protected:
  std::wstring Record(const wchar_t* section, const wchar_t* key) {
    platform::ini::ClearCache();
    return ReadIniString(section, key, DeviceInfoIniPath);
  }
};

TEST_F(SettingsCopyTest, ValuesLandInTheMatchingRecords) {
  struct Case {
    const char* name;
    bool keyExists;
    std::optional<std::wstring> headset;   // nullopt: value absent
    std::optional<std::wstring> keyboard;
    const wchar_t* ledOn;                  // "0" from ReadIniString: not written
    const wchar_t* headsetSync;
    const wchar_t* kbDefault;
    const wchar_t* keyboardSync;
  };
  const std::wstring tooLong(600, L'1');
  const std::vector<Case> cases = {
      {"LEDs on, default profile", true, L"1", L"1", L"1", L"true", L"2", L"false"},
      {"LEDs off, own profile", true, L"0", L"0", L"0", L"false", L"0", L"true"},
      {"empty values count as 0", true, L"", L"", L"0", L"false", L"0", L"true"},
      {"other texts", true, L"2", L"yes", L"2", L"true", L"0", L"true"},
      {"keyboard value absent", true, L"1", std::nullopt, L"1", L"true", L"1", L"true"},
      {"headset value absent", true, std::nullopt, L"0", L"0", L"true", L"0", L"true"},
      {"values too long", true, tooLong, tooLong, L"0", L"true", L"0", L"true"},
      {"key missing", false, std::nullopt, std::nullopt, L"0", L"true", L"0", L"true"},
  };
  for (const Case& c : cases) {
    DeviceInfo(kDevices);
    reg::DeleteTree(reg::Hive::ClassesRoot, kKey);
    if (c.keyExists) {
      reg::Key key = reg::Key::Create(reg::Hive::ClassesRoot, kKey);
      if (c.headset) key.Set(L"Headset_LED_OnOff", reg::Value::String(*c.headset));
      if (c.keyboard) key.Set(L"Keyboard_IsDefaultProfile", reg::Value::String(*c.keyboard));
    }
    GetRegforkbdefaultandheadset(0);
    for (const wchar_t* headset : {L"Vyx Headset", L"Second Headset"}) {
      EXPECT_EQ(Record(headset, L"LED_ON"), c.ledOn) << c.name;
      EXPECT_EQ(Record(headset, L"SyncStatus"), c.headsetSync) << c.name;
    }
    EXPECT_EQ(Record(L"Vyx Keyboard", L"KBDefaultProfile"), c.kbDefault) << c.name;
    EXPECT_EQ(Record(L"Vyx Keyboard", L"SyncStatus"), c.keyboardSync) << c.name;
    // Types compare exactly; other devices are left alone.
    EXPECT_EQ(Record(L"Lower Keyboard", L"KBDefaultProfile"), L"0") << c.name;
    EXPECT_EQ(Record(L"Lower Keyboard", L"SyncStatus"), L"true") << c.name;
    EXPECT_EQ(Record(L"Vyx Mouse", L"LED_ON"), L"0") << c.name;
    EXPECT_EQ(Record(L"Vyx Mouse", L"SyncStatus"), L"true") << c.name;
  }
}

TEST_F(SettingsCopyTest, LedOffIsLoggedOncePerHeadset) {
  DeviceInfo(kDevices);
  reg::Key::Create(reg::Hive::ClassesRoot, kKey).Set(L"Headset_LED_OnOff", reg::Value::String(L"0"));
  GetRegforkbdefaultandheadset(1);  // no editor connected: nothing is sent
  EXPECT_EQ(LogCount("[GetRegforkbdefaultandheadset] LED_OFF"), 2);
}

TEST_F(SettingsCopyTest, NoRecordFileWritesNothing) {
  DeviceInfo(nullptr);
  reg::Key::Create(reg::Hive::ClassesRoot, kKey).Set(L"Headset_LED_OnOff", reg::Value::String(L"0"));
  GetRegforkbdefaultandheadset(0);
  EXPECT_FALSE(std::filesystem::exists(Local(DeviceInfoIniPath, false)));
}

// A copy that throws is logged; the watcher waits for the next change and
// copies again.
TEST_F(SettingsCopyTest, AFailingCopyLeavesTheWatcherRunning) {
  struct Watch {
    std::atomic<int> copies{0};
    std::atomic<bool> stopped{false};  // ended at the pause after the second copy
    std::atomic<bool> ended{false};
  };
  const auto watch = std::make_shared<Watch>();
  std::thread worker([watch] {
    SleepRecorder recorder(StopAt(1));
    try {
      RunRegNotify([watch] {
        if (++watch->copies == 1) throw std::runtime_error("the record file is locked");
      });
    } catch (const StopWorker&) {
      watch->stopped = true;
    } catch (...) {
    }
    watch->ended = true;
  });
  // Changes made before the watcher exists are not seen, so the test keeps
  // changing the key until the worker ends.
  int change = 0;
  vyxtest::WaitFor([&] {
    reg::Key::Create(reg::Hive::ClassesRoot, kKey)
        .Set(L"Headset_LED_OnOff", reg::Value::String(std::to_wstring(++change % 2)));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    return watch->ended.load();
  });
  if (!watch->ended) {
    worker.detach();
    FAIL() << "the watcher neither copied twice nor ended";
  }
  worker.join();
  EXPECT_TRUE(watch->stopped);
  EXPECT_EQ(watch->copies, 2);
  EXPECT_EQ(LogCount("[RegNotify] The settings copy ended by an error: the record file is locked"), 1);
}

}  // namespace
