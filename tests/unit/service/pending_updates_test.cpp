// UpdateItemCount from device and version records.
#include <gtest/gtest.h>

#include "platform/registry.h"
#include "service/records/pending_updates.h"
#include "service/host/state.h"
#include "service_test_support.h"

namespace {

const std::filesystem::path DataFile(const char* name) {
  return platform::MapWindowsPath(std::wstring(L"C:\\ProgramData\\Kova\\Vyx Pulse Agent\\") + Utf8ToWide(name));
}

// The two texts become versioninfo.ini and deviceinfo.ini, and expected is the UpdateItemCount
// they must lead to.
struct CountCase {
  const char* what;
  const char* versionInfo;  // nullptr: no file
  const char* deviceInfo;   // nullptr: no file
  int32_t expected;
};

constexpr const char* kDesktop = "[NBDTHAL]\nDeviceType=Desktop\n";
constexpr const char* kNotebook = "[NBDTHAL]\nDeviceType=NB\n";

class PendingUpdates : public servicetest::TempRoot {};

// A desktop counts 1 even without device records, and its "ALL MB" section adds nothing to that.
// On a notebook each device with Plugin=1 and a server version in entry 0 adds 1, until a device
// with a newer server version has been counted; later sections are not looked at.
TEST_F(PendingUpdates, CountsItemsUpToTheFirstDeviceWithANewerVersion) {
  // Entry 0 has keys without a number, entry 1 has the suffix 1. With HALCount=2 the keyboard's
  // entry 1 compares 1.1 with 1.0, so the walk stops at 2 and the headset is left out. With a
  // count of "abc" no entry is compared: the mouse still adds 1, its version 2.0 does not end the
  // walk, and the keyboard makes it 2.
  const CountCase cases[] = {
      {"desktop without device records", kDesktop, nullptr, 1},
      {"nothing recorded at all", nullptr, nullptr, 0},
      {"desktop whose only device is the mainboard", kDesktop,
       "[ALL MB]\nPlugin=1\nContentCount=1\nContentServerVersion=2.0\nContentLocalVersion=1.0\n", 1},
      {"notebook without a present device", kNotebook, "[Mouse_1A2B3C4D]\nPlugin=0\nContentServerVersion=2.0\n", 0},
      {"notebook with a present device, nothing newer", kNotebook,
       "[Mouse_1A2B3C4D]\nPlugin=1\nContentCount=1\nContentServerVersion=1.0\nContentLocalVersion=1.0\n", 1},
      {"server versions known only beyond entry 0", kNotebook,
       "[Mouse_1A2B3C4D]\nPlugin=1\nContentCount=2\nContentServerVersion1=3.0\nContentLocalVersion1=1.0\n", 0},
      {"first device newer: the walk ends there", kNotebook,
       "[Mouse_1]\nPlugin=1\nContentCount=1\nContentServerVersion=2.0\nContentLocalVersion=1.0\n"
       "[Keyboard_2]\nPlugin=1\nContentCount=1\nContentServerVersion=1.0\nContentLocalVersion=1.0\n",
       1},
      {"second device newer: both counted", kNotebook,
       "[Mouse_1]\nPlugin=1\nContentCount=1\nContentServerVersion=1.0\nContentLocalVersion=1.0\n"
       "[Keyboard_2]\nPlugin=1\nHALCount=2\nServerVersion=1.0\nLocalVersion=1.0\nServerVersion1=1.1\nLocalVersion1=1.0\n"
       "[Headset_3]\nPlugin=1\nFWCount=1\nFWServerVersion=1.0\nFWLocalVersion=1.0\n",
       2},
      {"a count that is not a number counts as 0", kNotebook,
       "[Mouse_1]\nPlugin=1\nContentCount=abc\nContentServerVersion=2.0\nContentLocalVersion=1.0\n"
       "[Keyboard_2]\nPlugin=1\nSDKCount=1\nSDKServerVersion=1.0\nSDKLocalVersion=1.0\n",
       2},
      {"a count beyond 32 bits counts as 0", kNotebook,
       "[Mouse_1]\nPlugin=1\nHTMLCount=99999999999\nHTMLServerVersion=2.0\nHTMLLocalVersion=1.0\n"
       "[Keyboard_2]\nPlugin=1\nSDKCount=1\nSDKServerVersion=1.0\nSDKLocalVersion=1.0\n",
       2},
      {"a huge count ends at the recorded entries", kNotebook,
       "[Mouse_1]\nPlugin=1\nContentCount=2000000000\nContentServerVersion=1.0\nContentLocalVersion=1.0\n"
       "ContentServerVersion1=1.5\nContentLocalVersion1=1.0\n"
       "[Keyboard_2]\nPlugin=1\nSDKCount=1\nSDKServerVersion=1.0\nSDKLocalVersion=1.0\n",
       1},
  };
  for (const CountCase& c : cases) {
    std::error_code ec;
    // Files of the previous case must go, since nullptr stands for a file that does not exist. The
    // error code absorbs the case where there is none to remove.
    std::filesystem::remove(DataFile("versioninfo.ini"), ec);
    std::filesystem::remove(DataFile("deviceinfo.ini"), ec);
    if (c.versionInfo) servicetest::WriteFile(DataFile("versioninfo.ini"), c.versionInfo);
    if (c.deviceInfo) servicetest::WriteFile(DataFile("deviceinfo.ini"), c.deviceInfo);
    // The files change within one process, so without this a read could be answered from the
    // previous case's contents.
    platform::ini::ClearCache();
    // No case expects -7, so a run that leaves the counter untouched fails even where 0 is
    // expected.
    UpdateItemCount = -7;
    CountPendingUpdates();
    EXPECT_EQ(UpdateItemCount.load(), c.expected) << c.what;
  }
}

TEST_F(PendingUpdates, WalkSeesEverySection) {
  // Far more section names than a 1024-character list holds; the only present
  // device comes last.
  std::string devices;
  // Each name has 46 or 47 characters, so the sixty together take about 2,800. All have Plugin=0
  // and add nothing to the count.
  for (int i = 0; i < 60; ++i) {
    devices += "[Vyx Keyboard Model With A Long Name " + std::to_string(i) + "_2D19" + std::to_string(1000 + i) +
               "]\nPlugin=0\nContentServerVersion=1.0\n";
  }
  // The one device that counts: if the section list were cut short, the result would be 0 instead
  // of 1.
  devices += "[Vyx Mouse_2D191866]\nPlugin=1\nContentCount=1\nContentServerVersion=2.0\nContentLocalVersion=1.0\n";
  servicetest::WriteFile(DataFile("versioninfo.ini"), kNotebook);
  servicetest::WriteFile(DataFile("deviceinfo.ini"), devices);
  CountPendingUpdates();
  EXPECT_EQ(UpdateItemCount.load(), 1);
}

TEST_F(PendingUpdates, UpdateClientProductIsMatchedExactly) {
  EXPECT_FALSE(IsExistedOnOmaha(L"{ABC-Product}"));  // no key at all
  // The key is created without any values, so its existence alone decides. The lookup below with
  // lower-case letters must fail although the id is otherwise the same.
  platform::registry::Key::Create(platform::registry::Hive::LocalMachine,
                                  L"SOFTWARE\\WOW6432Node\\Kova\\Update\\Clients\\{ABC-Product}");
  EXPECT_TRUE(IsExistedOnOmaha(L"{ABC-Product}"));
  EXPECT_FALSE(IsExistedOnOmaha(L"{abc-product}"));
  EXPECT_FALSE(IsExistedOnOmaha(L"{Other}"));
}

}  // namespace
