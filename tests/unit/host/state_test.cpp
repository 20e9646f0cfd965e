/*
 * Checks the process-wide state: its starting values, and that a shared text stays whole when
 * threads read and write it together. The first test holds only while nothing in the process has
 * changed those globals, so it must run before tests that do.
 */
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "service/content/content_item.h"
#include "service/host/constants.h"
#include "service/host/state.h"

namespace {

TEST(ProcessState, FreshProcessValues) {
  EXPECT_EQ(UpdatePercentage.load(), 0);
  EXPECT_EQ(NewestIndex.load(), -1);
  EXPECT_EQ(StatusCheckPoint.load(), 1u);
  EXPECT_EQ(controlCenterPipe.load(), -1);
  EXPECT_TRUE(ControlCenterProtocolV2);
  EXPECT_TRUE(SuppressPartnerDownloadNotice);
  EXPECT_TRUE(TokenNeverFetched);
  EXPECT_FALSE(IsInitialized);
  EXPECT_FALSE(DebugLogEnabled);
  EXPECT_EQ(ServiceUpdateStatus.Get(), L"NORMAL");
  EXPECT_EQ(VidodezPreviewVersion.Get(), L"1.0.0");
  EXPECT_EQ(TestMode.Get(), L"0");
  EXPECT_EQ(ModelListSection.Get(), L"none");
  EXPECT_EQ(ProductLine.Get(), "MB");
  EXPECT_EQ(CurrentLocalVersion.Get(), L"0");
  const ContentItem item = CurrentItem;
  EXPECT_EQ(item.id, 0);
  EXPECT_EQ(item.version, L"0");
  EXPECT_EQ(item.modify_date, L"0");
  EXPECT_TRUE(item.model.empty());
  for (const std::wstring* path : {&TempFolderPath, &DeviceInfoIniPath, &ModelListIniPath, &DeviceContentPath}) {
    // rfind limited to position 0 tests for the prefix without searching further.
    EXPECT_EQ(path->rfind(L"C:\\ProgramData\\", 0), 0u);
  }
}

// Writers and readers of one shared text from several threads: a reader only
// ever sees one of the whole values written.
TEST(ProcessState, SharedTextsAreNeverTorn) {
  // The two values differ in length as well as letter, so a mix of both equals neither.
  const std::wstring a(200, L'a');
  const std::wstring b(300, L'b');
  // Readers may run before the first write, so the text must already be one of the two values.
  CurrentDeviceName = a;
  std::atomic<bool> torn{false};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 2000; ++i) {
        if (t % 2 == 0) {
          CurrentDeviceName = (i % 2) ? a : b;
        } else {
          const std::wstring seen = CurrentDeviceName;
          if (seen != a && seen != b) torn = true;
        }
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_FALSE(torn);
}

}  // namespace
