// Downloads through the real netpull.dll from the fault-injecting HTTPS file
// server: whole files in several parts, stops, retries, restarts and the
// status and progress reports seen by the caller.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <set>
#include <thread>

#include "netpull_fixture.h"
#include "spoiled_folder.h"

namespace nptest {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Drives downloads through the library's exports and judges each run from three sides: the file
// left on disk, the requests the peer logged, and the statuses and progress the callbacks
// recorded. A test writes a source file, starts the peer with the faults it wants, makes a handle
// and runs it, either through Run, which also frees the handle, or through BackgroundRun when the
// run has to be stopped midway. Settings go onto the handle before the run, because they are
// locked once it starts. Parameterised suites derive from the same fixture and vary one thing,
// such as the part count or the fault.
class Download : public NetpullTest {
 protected:
  // A handle as the service makes it (5 parts, 2 retries, 30 s network wait)
  // unless told otherwise, with both callbacks and short probe waits.
  DownLoadFilesInfo* Handle(const std::string& name, int32_t parts = 5, int32_t retries = 2,
                            Recorder* recorder = nullptr) {
    DownLoadFilesInfo* h =
        api_.getDownLoadFullHandleByUrl(Url(name).c_str(), Target(name).c_str(), parts, retries, 30000);
    // ASSERT_ macros need a function that returns void, so a null handle is recorded as a failure
    // here and then returned by hand, before any setter sees it.
    EXPECT_NE(h, nullptr);
    if (h == nullptr) return nullptr;
    // At the tests' time scale of 0.05 these 200 ms probe waits last about 10 ms, so retries cost
    // next to no time.
    api_.setServiceFileNotFoundRetryTime(h, 200);
    api_.setServiceNotConnectRetryTime(h, 200);
    // The callbacks get the recorder as a bare context pointer, so it must outlive the run. Tests
    // therefore declare it before the handle.
    if (recorder != nullptr) {
      api_.setDownLoadInterruptReport(h, recorder, &Recorder::Status);
      api_.setReportContextCallBack(h, recorder, &Recorder::Progress);
    }
    return h;
  }

  // Takes over the handle and frees it whatever the result. The pointer is passed by value, so
  // only this copy becomes null; the caller's own pointer is stale afterwards and must not be used
  // again.
  bool Run(DownLoadFilesInfo* h) {
    const bool ok = api_.runDownLoad(h);
    api_.freeDownLoadHandle(&h);
    EXPECT_EQ(h, nullptr);
    return ok;
  }

  // Keeps the peer's order of requests. The path must match exactly, so a request with a query
  // string is not found by the bare file name.
  std::vector<PeerRequest> FileRequests(const std::string& name) {
    std::vector<PeerRequest> out;
    for (const PeerRequest& r : peer_.Requests()) {
      if (r.path == "/" + name) out.push_back(r);
    }
    return out;
  }
};

// --- whole files ---------------------------------------------------------------

class WholeFile : public Download, public ::testing::WithParamInterface<int> {};

TEST_P(WholeFile, IsByteIdenticalAndProgressEndsAtReportMax) {
  const int parts = GetParam();
  // 64 MiB divides evenly by 8 but not by 3 or 5, so the cases also cover a last part that is
  // longer than the others.
  const uint64_t size = 64ull << 20;
  const fs::path source = WriteRandomFile("big.bin", size, 1);
  StartPeer();
  Recorder recorder;
  DownLoadFilesInfo* h = Handle("big.bin", parts, 2, &recorder);
  // Must come before the run, which fixes the bounds. With 0 to 1000 the last report has to be
  // 1000, not the default 100.
  api_.changeReportMinMax(h, 0, 1000);
  EXPECT_EQ(api_.getDownLoadReportValue(h), 0);
  ASSERT_TRUE(Run(h));

  EXPECT_TRUE(SameFiles(source, Linux("C:\\dl\\big.bin")));
  EXPECT_TRUE(PartFilesLeft().empty());
  ASSERT_FALSE(recorder.progress.empty());
  EXPECT_EQ(recorder.progress.back(), 1000);
  // Strictly rising: a repeated value fails as well as a falling one, so the caller is only called
  // when the number has really moved.
  for (size_t i = 1; i < recorder.progress.size(); ++i) EXPECT_GT(recorder.progress[i], recorder.progress[i - 1]);

  // One size query (only with several parts), then one ranged request per part
  // that together cover the file exactly.
  if (parts == 1) {  // one unranged request, no size query
    const auto requests = FileRequests("big.bin");
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_TRUE(requests[0].range.empty());
    EXPECT_EQ(requests[0].status, 200);
    return;
  }
  std::set<std::string> ranges;
  for (const PeerRequest& r : FileRequests("big.bin")) {
    // The size query carries no range and is not a part, so it is left out of the count.
    if (r.range.empty()) continue;
    EXPECT_EQ(r.status, 206) << r.line;
    ranges.insert(r.range);
  }
  // The set drops duplicates, so this counts distinct ranges; a part asked for twice cannot stand
  // in for one that is missing.
  EXPECT_EQ(ranges.size(), static_cast<size_t>(parts));
  // The last part takes the remainder. For 3 parts the block is 67108864 / 3 = 22369621, giving
  // 0-22369620, 22369621-44739241 and 44739242-67108863, the last one byte longer.
  const uint64_t block = size / static_cast<uint64_t>(parts);
  for (int i = 0; i < parts; ++i) {
    const uint64_t first = block * static_cast<uint64_t>(i);
    const uint64_t last = i == parts - 1 ? size - 1 : block * static_cast<uint64_t>(i + 1) - 1;
    EXPECT_TRUE(ranges.count("bytes=" + std::to_string(first) + "-" + std::to_string(last))) << i;
  }
}

INSTANTIATE_TEST_SUITE_P(Parts, WholeFile, ::testing::Values(1, 3, 5, 8));

TEST_F(Download, StopEndsTheRunPromptlyAndANewHandleCompletesTheFile) {
  // 24 MiB in 3 parts is 8388608 bytes a connection, about 4.2 s at the limited rate, so a stop at
  // progress 10 falls well inside the transfer.
  const fs::path source = WriteRandomFile("slow.bin", 24ull << 20, 2);
  StartPeer({"rate=2000000"});  // 2 MB/s per connection: the download takes seconds
  Recorder recorder;
  DownLoadFilesInfo* h = Handle("slow.bin", 3, 2, &recorder);
  {
    // The inner block ends the background run before the handle it works on is freed below.
    BackgroundRun run(api_, h);
    ASSERT_TRUE(vyxtest::WaitFor([&] { return recorder.latest.load() >= 10; }, 20000)) << "no progress";
    EXPECT_LT(run.Stop().count(), 1500);
    EXPECT_FALSE(run.Wait());
  }
  api_.freeDownLoadHandle(&h);
  // A stopped run leaves neither a target nor part files, so the new handle below has nothing to
  // resume from and must fetch the whole file.
  EXPECT_FALSE(fs::exists(Linux("C:\\dl\\slow.bin")));
  EXPECT_TRUE(PartFilesLeft().empty());

  peer_.Control(R"({"rate": 0})");  // full speed again
  ASSERT_TRUE(Run(Handle("slow.bin", 3)));
  EXPECT_TRUE(SameFiles(source, Linux("C:\\dl\\slow.bin")));
}

// A stop ends every wait between two probes at once, wherever it is made: the
// size query of several parts, or the probing part of a one-part download.
class StopWhileProbing : public Download, public ::testing::WithParamInterface<int> {};

TEST_P(StopWhileProbing, EndsTheRunPromptly) {
  WriteRandomFile("gone.bin", 1 << 20, 18);
  StartPeer({"not_found=-1"});
  Recorder recorder;
  DownLoadFilesInfo* h = Handle("gone.bin", GetParam(), -1, &recorder);
  // The wait has to be far longer than the 1500 ms allowed for the stop; otherwise a stop that
  // merely sat out the wait would pass too.
  api_.setServiceFileNotFoundRetryTime(h, 200000);  // 10 s at the tests' time scale
  {
    BackgroundRun run(api_, h);
    ASSERT_TRUE(vyxtest::WaitFor(
        [&] {
          // The library adds statuses while this thread polls, so the list is only searched under
          // the recorder's mutex.
          std::lock_guard lock(recorder.mutex);
          return std::find(recorder.statuses.begin(), recorder.statuses.end(), STATUS_FILE_NOT_FOUND) !=
                 recorder.statuses.end();
        },
        10000));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));  // well inside the wait
    EXPECT_LT(run.Stop().count(), 1500);
    EXPECT_FALSE(run.Wait());
  }
  api_.freeDownLoadHandle(&h);
  EXPECT_FALSE(fs::exists(Linux("C:\\dl\\gone.bin")));
  EXPECT_TRUE(PartFilesLeft().empty());
}

INSTANTIATE_TEST_SUITE_P(Parts, StopWhileProbing, ::testing::Values(1, 3));

TEST_F(Download, SecondRunOnOneHandleIsRefusedAndSettersLockOnceStarted) {
  const fs::path source = WriteRandomFile("f.bin", 100000, 3);
  StartPeer();
  DownLoadFilesInfo* h = Handle("f.bin", 2);
  // Calls the export directly instead of Run, which would free the handle that the following
  // checks still need.
  ASSERT_TRUE(api_.runDownLoad(h));
  EXPECT_FALSE(api_.runDownLoad(h));
  // A setter answers 0 when it refuses the change.
  EXPECT_EQ(api_.setServiceNotConnectRetryTime(h, 1), 0);
  EXPECT_EQ(api_.setServiceFileNotFoundRetryTime(h, 1), 0);
  EXPECT_EQ(api_.getDownLoadReportValue(h), 100);
  api_.changeReportMinMax(h, 0, 1000);  // too late: the bounds stay
  EXPECT_EQ(api_.getDownLoadReportValue(h), 100);
  api_.freeDownLoadHandle(&h);
  EXPECT_TRUE(SameFiles(source, Linux("C:\\dl\\f.bin")));
}

// --- retries ---------------------------------------------------------------------

struct NotFoundCase {
  int retries;
  bool succeeds;
  // The exact list in order, so an extra or repeated status fails the test.
  std::vector<int32_t> statuses;
};

class NotFound : public Download, public ::testing::WithParamInterface<NotFoundCase> {};

TEST_P(NotFound, TwiceThenOkGivesTheStatusSequence) {
  const NotFoundCase& c = GetParam();
  const fs::path source = WriteRandomFile("late.bin", 1 << 20, 4);
  StartPeer({"not_found=2"});
  Recorder recorder;
  // The retry count comes on top of the first try. With 2 retries the third try gets the file;
  // with 1 retry both tries meet the two "not found" answers and the run fails.
  EXPECT_EQ(Run(Handle("late.bin", 5, c.retries, &recorder)), c.succeeds);
  EXPECT_EQ(recorder.statuses, c.statuses);
  EXPECT_EQ(SameFiles(source, Linux("C:\\dl\\late.bin")), c.succeeds);
  EXPECT_TRUE(PartFilesLeft().empty());
}

// Two "not found" answers in a row give a single STATUS_FILE_NOT_FOUND, and STATUS_NORMAL follows
// only when a later try succeeds.
INSTANTIATE_TEST_SUITE_P(Retries, NotFound,
                         ::testing::Values(NotFoundCase{2, true, {STATUS_FILE_NOT_FOUND, STATUS_NORMAL}},
                                           NotFoundCase{1, false, {STATUS_FILE_NOT_FOUND}}));

TEST_F(Download, ChangedLastModifiedRestartsAndGivesTheNewFile) {
  WriteRandomFile("moving.bin", 6ull << 20, 5);
  // The new file is 1 MiB shorter and has other content, so parts of the old one, or ranges worked
  // out from its size, would show up in the comparison.
  const fs::path next = WriteRandomFile("moving.bin.next", 5ull << 20, 6);
  // The size query and the first part see the old file, every later request the new one.
  StartPeer({"change_after=2"});
  Recorder recorder;
  ASSERT_TRUE(Run(Handle("moving.bin", 3, 2, &recorder)));
  EXPECT_TRUE(SameFiles(next, Linux("C:\\dl\\moving.bin")));
  EXPECT_NE(std::find(recorder.statuses.begin(), recorder.statuses.end(), STATUS_REDOWNLOAD), recorder.statuses.end());
  EXPECT_TRUE(PartFilesLeft().empty());
  // A restart must not leave the progress short: the last report is still the upper bound.
  EXPECT_EQ(recorder.progress.back(), 100);
}

TEST_F(Download, CutShortPartIsResumedAndTheFileIsWhole) {
  const fs::path source = WriteRandomFile("cut.bin", 3ull << 20, 7);
  StartPeer({R"(cut={"count":2,"after":300000})"});
  ASSERT_TRUE(Run(Handle("cut.bin", 3)));
  EXPECT_TRUE(SameFiles(source, Linux("C:\\dl\\cut.bin")));
  // A cut part asks again for the rest of its range, not for the whole of it.
  bool resumed = false;
  for (const PeerRequest& r : FileRequests("cut.bin")) {
    // Parts of 3 MiB / 3 = 1048576 bytes start at 0, 1048576 and 2097152. Cut after 300000 bytes,
    // they go on at 300000, 1348576 and 2397152. Which parts are cut depends on the order of
    // arrival, so any one of the three will do.
    if (r.range.find("bytes=300000-") == 0 || r.range.find("bytes=1348576-") == 0 ||
        r.range.find("bytes=2397152-") == 0) {
      resumed = true;
    }
  }
  EXPECT_TRUE(resumed);
}

TEST_F(Download, AlwaysCutShortIsNeverReportedAsAGoodFile) {
  WriteRandomFile("cut.bin", 1 << 20, 8);
  StartPeer({R"(cut={"count":-1,"after":0})"});
  Recorder recorder;
  const auto began = Clock::now();
  EXPECT_FALSE(Run(Handle("cut.bin", 2, 1, &recorder)));
  EXPECT_LT(Clock::now() - began, std::chrono::seconds(30)) << "failed transfers must use up the retries";
  EXPECT_FALSE(fs::exists(Linux("C:\\dl\\cut.bin")));
  EXPECT_TRUE(PartFilesLeft().empty());
  // A network failure still takes its tries: the file is asked for again (one
  // retry), and the caller hears of the retry, never of a local file error.
  EXPECT_GE(FileRequests("cut.bin").size(), 2u);
  std::lock_guard lock(recorder.mutex);
  EXPECT_NE(std::find(recorder.statuses.begin(), recorder.statuses.end(), STATUS_SERVER_RETRY),
            recorder.statuses.end());
  EXPECT_EQ(std::find(recorder.statuses.begin(), recorder.statuses.end(), STATUS_LOCAL_FILE_ERROR),
            recorder.statuses.end());
}

// --- local file errors ---------------------------------------------------------

// The download folder in a state that no wait and no retry can mend.
struct LocalErrorCase {
  // Also used as the test's name by the suite below, so it must be unique and hold only letters
  // and digits.
  const char* what;
  vyxtest::Spoiled spoiled;
  const char* network;  // the simulated machine's connectivity flags
  std::vector<int32_t> statuses;
};

// GoogleTest finds this by argument-dependent lookup and prints the name; without it, failures
// would show the raw bytes of the struct.
void PrintTo(const LocalErrorCase& c, std::ostream* out) { *out << c.what; }

class LocalFileError : public Download, public ::testing::WithParamInterface<LocalErrorCase> {
 protected:
  std::string NetworkFlags() const override { return GetParam().network; }
  void TearDown() override {
    // Undone before the base class cleans up, and in TearDown so that it also happens when an
    // ASSERT_ ends the test body early.
    folder_.Restore();
    Download::TearDown();
  }
  vyxtest::SpoiledFolder folder_;
};

TEST_P(LocalFileError, EndsTheDownloadAtOnceWithoutARetryOrAWait) {
  const LocalErrorCase& c = GetParam();
  WriteRandomFile("f.bin", 1 << 20, 19);
  StartPeer();
  Recorder recorder;
  // As the service makes its handle, but with waits that would show: 10 min
  // for the network and between probes (30 s and more of real time here).
  DownLoadFilesInfo* h =
      api_.getDownLoadFullHandleByUrl(Url("f.bin").c_str(), Target("f.bin").c_str(), 5, 2, 600000);
  ASSERT_NE(h, nullptr);
  api_.setServiceNotConnectRetryTime(h, 600000);
  api_.setServiceFileNotFoundRetryTime(h, 600000);
  api_.setDownLoadInterruptReport(h, &recorder, &Recorder::Status);
  // Spoiled only once the handle exists, so that the error arises in the run and not while the
  // handle is made.
  ASSERT_TRUE(folder_.Spoil(Linux("C:\\dl"), c.spoiled));

  const auto began = Clock::now();
  EXPECT_FALSE(Run(h));
  EXPECT_LT(Clock::now() - began, std::chrono::seconds(10)) << "a wait was sat out";
  {
    std::lock_guard lock(recorder.mutex);
    // Compared whole: a retry or a further wait would add a status of its own.
    EXPECT_EQ(recorder.statuses, c.statuses);
  }
  // The size query and at most one transfer a part: no probe, no retry.
  size_t unranged = 0, ranged = 0;
  // The conditional picks which of the two counters is raised.
  for (const PeerRequest& r : FileRequests("f.bin")) (r.range.empty() ? unranged : ranged) += 1;
  EXPECT_EQ(unranged, 1u);
  // An upper bound only, because the first part to fail may end the download before the others
  // have sent their requests.
  EXPECT_LE(ranged, 5u);
  // The folder is still spoiled here. Where it is a plain file, exists() simply reports a path
  // beneath it as not found.
  EXPECT_FALSE(fs::exists(Linux("C:\\dl\\f.bin")));
  EXPECT_TRUE(PartFilesLeft().empty());
}

// In the offline cases the flags stay at 0x20 throughout, so the run must get past the
// disconnected state because of the local error, not because the network came back.
INSTANTIATE_TEST_SUITE_P(
    Folders, LocalFileError,
    ::testing::Values(LocalErrorCase{"FolderIsAFile", vyxtest::Spoiled::FolderIsAFile, "0x40",
                                     {STATUS_LOCAL_FILE_ERROR}},
                      LocalErrorCase{"ReadOnly", vyxtest::Spoiled::ReadOnly, "0x40", {STATUS_LOCAL_FILE_ERROR}},
                      LocalErrorCase{"NoSpace", vyxtest::Spoiled::NoSpace, "0x40", {STATUS_LOCAL_FILE_ERROR}},
                      // Local network only: the library would wait for the Internet.
                      LocalErrorCase{"FolderIsAFileOffline", vyxtest::Spoiled::FolderIsAFile, "0x20",
                                     {STATUS_NETWORK_DISCONNECT, STATUS_NORMAL, STATUS_LOCAL_FILE_ERROR}},
                      LocalErrorCase{"NoSpaceOffline", vyxtest::Spoiled::NoSpace, "0x20",
                                     {STATUS_NETWORK_DISCONNECT, STATUS_NORMAL, STATUS_LOCAL_FILE_ERROR}}),
    [](const ::testing::TestParamInfo<LocalErrorCase>& info) { return std::string(info.param.what); });

TEST_F(Download, StalledServerFailsThePartWithinTheTimeoutAndTheRetrySucceeds) {
  const fs::path source = WriteRandomFile("stall.bin", 2ull << 20, 9);
  StartPeer({R"(stall={"count":1,"after":65536,"seconds":60})"});
  const auto began = Clock::now();
  ASSERT_TRUE(Run(Handle("stall.bin", 1)));
  const auto took = Clock::now() - began;
  EXPECT_TRUE(SameFiles(source, Linux("C:\\dl\\stall.bin")));
  // 30 s without progress at a time scale of 0.05: 1.5 s, then the retry.
  EXPECT_GE(took, std::chrono::milliseconds(1400));
  // Far below the 60 s for which the server stalls, so a client that just waited for the server to
  // go on would fail.
  EXPECT_LT(took, std::chrono::seconds(15));
  const auto requests = FileRequests("stall.bin");
  ASSERT_GE(requests.size(), 2u);
  // The 65536 bytes already received are kept: even a one-part download, whose first request has
  // no range, resumes with one, up to the last byte 2097152 - 1.
  EXPECT_EQ(requests.back().range, "bytes=65536-2097151");
}

// A faulty answer is a failed transfer; its bytes never reach the file.
class FaultyAnswer : public Download, public ::testing::WithParamInterface<std::string> {};

TEST_P(FaultyAnswer, IsRetriedAndNeverWrittenAsFileData) {
  const fs::path source = WriteRandomFile("f.bin", 1 << 20, 10);
  StartPeer({GetParam()});
  ASSERT_TRUE(Run(Handle("f.bin", 2)));
  EXPECT_TRUE(SameFiles(source, Linux("C:\\dl\\f.bin")));
  // An undisturbed run in two parts makes 3 requests, the size query and two ranges, so a fourth
  // shows that one was repeated.
  EXPECT_GT(FileRequests("f.bin").size(), 3u);  // the faulty answer was asked again
}

INSTANTIATE_TEST_SUITE_P(Faults, FaultyAnswer,
                         ::testing::Values("full_on_range=2", "server_error=1", "overrun=1"));

// --- one part ----------------------------------------------------------------------

class NoRanges : public Download, public ::testing::WithParamInterface<std::string> {};

TEST_P(NoRanges, GivesOnePart) {
  const fs::path source = WriteRandomFile("whole.bin", 3ull << 20, 11);
  StartPeer({GetParam()});
  ASSERT_TRUE(Run(Handle("whole.bin", 5)));
  EXPECT_TRUE(SameFiles(source, Linux("C:\\dl\\whole.bin")));
  const auto requests = FileRequests("whole.bin");
  // Five parts were asked for, so the size query is still made; its answer then brings the
  // download down to one transfer without a range.
  ASSERT_EQ(requests.size(), 2u);  // size query and the one transfer
  for (const PeerRequest& r : requests) {
    EXPECT_TRUE(r.range.empty()) << r.line;
    EXPECT_EQ(r.status, 200);
  }
}

INSTANTIATE_TEST_SUITE_P(Servers, NoRanges, ::testing::Values("no_accept_ranges=true", R"(accept_ranges="none")"));

struct PartCountCase {
  int asked;
  uint64_t size;
  // Counts only requests with a range. One part asked for gives 0, while one part left after the
  // size query gives 1.
  size_t rangedRequests;
  size_t requests;  // with the size query, which one part does without
};

class PartCount : public Download, public ::testing::WithParamInterface<PartCountCase> {};

TEST_P(PartCount, IsClampedAndNeverExceedsTheFileSize) {
  const PartCountCase& c = GetParam();
  const fs::path source = WriteRandomFile("small.bin", c.size, 12);
  StartPeer();
  ASSERT_TRUE(Run(Handle("small.bin", c.asked)));
  EXPECT_TRUE(SameFiles(source, Linux("C:\\dl\\small.bin")));
  size_t ranged = 0;
  const auto requests = FileRequests("small.bin");
  for (const PeerRequest& r : requests) ranged += r.range.empty() ? 0 : 1;
  EXPECT_EQ(ranged, c.rangedRequests);
  EXPECT_EQ(requests.size(), c.requests);
}

// With 16 parts for 10 bytes the block would be 10 / 16 = 0, hence the single part, still sent as
// a range. 64 parts of 6400 bytes are 100 bytes each and, with the size query, make 65 requests.
INSTANTIATE_TEST_SUITE_P(Counts, PartCount,
                         ::testing::Values(PartCountCase{0, 5000, 0, 1},      // below 1: one part
                                           PartCountCase{100, 6400, 64, 65},  // above 64: 64 parts
                                           PartCountCase{16, 10, 1, 2},       // smaller than the count: one part
                                           PartCountCase{3, 10, 3, 4}));      // 0-2, 3-5, 6-9

// --- the handle exports -----------------------------------------------------------

TEST_F(Download, PlainHttpUrlWithPortStillUsesHttpsOn443) {
  const fs::path source = WriteRandomFile("p.bin", 50000, 13);
  StartPeer();
  // Neither the http scheme nor port 8080 may have any effect: the request has to arrive at the
  // same HTTPS peer as in the other tests.
  DownLoadFilesInfo* h = api_.getDownLoadFullHandleByUrl(
      U16(std::string("http://") + kHost + ":8080/p.bin?x=1").c_str(), Target("p.bin").c_str(), 2, 1, 0);
  ASSERT_NE(h, nullptr);
  ASSERT_TRUE(Run(h));
  EXPECT_TRUE(SameFiles(source, Linux("C:\\dl\\p.bin")));
  // Reads the full log because the logged path keeps the query string, which FileRequests would
  // not match by file name.
  const auto requests = peer_.Requests();
  ASSERT_FALSE(requests.empty());
  EXPECT_EQ(requests.front().path, "/p.bin?x=1");
}

TEST_F(Download, FileInfoIsAskedOnceAndKept) {
  WriteRandomFile("info.bin", 12345, 14);
  StartPeer();
  DownLoadFilesInfo* h = Handle("info.bin");
  uint64_t size = 0;
  char16_t first[260] = {}, second[260] = {};
  ASSERT_EQ(api_.getDownLoadFileInfo(h, &size, first), 0);
  EXPECT_EQ(size, 12345u);
  EXPECT_EQ(std::u16string(first), u"Tue, 14 Nov 2023 22:36:40 GMT");
  // Cleared so that a second call which returned success without filling in the size would be
  // noticed.
  size = 0;
  ASSERT_EQ(api_.getDownLoadFileInfo(h, &size, second), 0);
  EXPECT_EQ(size, 12345u);
  EXPECT_EQ(std::u16string(second), std::u16string(first));
  // Both calls together cost one request; the second is answered from what the handle kept.
  EXPECT_EQ(peer_.Requests().size(), 1u);
  api_.freeDownLoadHandle(&h);
}

TEST_F(Download, BadArgumentsAreRefused) {
  // A good target, so that the first four refusals can only come from the address. The last handle
  // call has a good host and path and an overlong target instead.
  const std::u16string target = Target("x.bin");
  const std::u16string longPath = u"https://" + U16(kHost) + u"/" + std::u16string(260, u'a');
  EXPECT_EQ(api_.getDownLoadFullHandleByUrl(longPath.c_str(), target.c_str(), 5, 2, 0), nullptr);
  EXPECT_EQ(api_.getDownLoadFullHandleByUrl(u"ftp://host/x", target.c_str(), 5, 2, 0), nullptr);
  EXPECT_EQ(api_.getDownLoadFullHandleByUrl(u"https://user@host/x", target.c_str(), 5, 2, 0), nullptr);
  // A host holding a slash or a question mark would turn into part of the path once joined to it,
  // so it is refused.
  EXPECT_EQ(api_.getDownLoadFullHandle(u"evil.test/x?", u"/x", target.c_str(), 5, 2, 0), nullptr);
  EXPECT_EQ(api_.getDownLoadFullHandle(U16(kHost).c_str(), u"/x", std::u16string(300, u'c').c_str(), 5, 2, 0), nullptr);
  DownLoadFilesInfo* h = nullptr;
  api_.freeDownLoadHandle(&h);  // null is ignored
  api_.freeDownLoadHandle(nullptr);
  EXPECT_FALSE(api_.runDownLoad(nullptr));
}


// The library's own log: kova.cfg picks it, the file is emptied at every load.
struct LogCase {
  const char* config;  // "" : no kova.cfg
  bool toFile;
};

class LogMode : public NetpullTest, public ::testing::WithParamInterface<LogCase> {
 protected:
  std::string LogConfig() const override { return GetParam().config; }
  std::filesystem::path LogFile() const {
    return root_ / "drive_c" / "ProgramData" / "KOVA" / "SCD" / "netpull_integration_test_Network.log";
  }
};

TEST_P(LogMode, PicksTheOutputAndStartsEmpty) {
  if (GetParam().toFile) {
    // The fixture has already loaded the library, and the log is emptied only at a load. The old
    // text must therefore be put there between an unload and a new load.
    Unload();
    WriteFile(LogFile(), "left from an earlier load\n");
    Load();
  }
  // Refused while the address is parsed, so no server is needed and the log gets its one line.
  EXPECT_EQ(api_.getDownLoadFullHandleByUrl(u"gopher://x/y", u"C:\\dl\\y", 1, 1, 0), nullptr);
  const std::string text = ReadFile(LogFile());
  if (GetParam().toFile) {
    // Equality, not a search: it shows both that the earlier text is gone and that nothing else
    // was logged.
    EXPECT_EQ(text, "WinHttpCrackUrl fail Error 12005\r\n");
  } else {
    EXPECT_FALSE(std::filesystem::exists(LogFile()));
  }
}

// An empty or unknown setting falls back to the file; of the values tried, only the exact words
// "event" and "debugview" keep the log out of it.
INSTANTIATE_TEST_SUITE_P(Config, LogMode,
                         ::testing::Values(LogCase{"", true}, LogCase{"file", true},
                                           LogCase{"debugview\n", true},  // not exactly "debugview"
                                           LogCase{"event", false}, LogCase{"debugview", false}));


TEST_F(Download, StalePartFilesGoAndTheTargetIsReplacedOnlyAtTheEnd) {
  const std::filesystem::path source = WriteRandomFile("f.bin", 300000, 15);
  StartPeer();
  Target("f.bin");
  WriteFile(Linux("C:\\dl\\f.bin"), "the old file");
  // Each new part is 300000 / 3 = 100000 bytes. If the old part file were overwritten without
  // being emptied, 400000 stray bytes would stay behind it.
  WriteFile(Linux("C:\\dl\\f.bin.dat0"), std::string(500000, 'j'));  // longer than the new file
  WriteFile(Linux("C:\\dl\\f.bin.dat1"), "junk");
  ASSERT_TRUE(Run(Handle("f.bin", 3)));
  EXPECT_TRUE(SameFiles(source, Linux("C:\\dl\\f.bin")));
  EXPECT_TRUE(PartFilesLeft().empty());
}

// Certificates are checked unless the caller asks otherwise.
class Untrusted : public NetpullTest, public ::testing::WithParamInterface<bool> {
 protected:
  // Makes a self-signed certificate whose subject and alternative name both match the host, so the
  // unknown issuer is the only ground for refusing it.
  void StartUntrustedPeer() {
    const std::string key = (root_ / "self.key").string();
    const std::string cert = (root_ / "self.pem").string();
    const std::string command = "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout " +
                                key + " -out " + cert + " -days 1 -subj /CN=" + kHost +
                                " -addext subjectAltName=DNS:" + kHost + " 2>/dev/null";
    ASSERT_EQ(std::system(command.c_str()), 0);
    peer_.Start(root_, www_, 443, {}, {"--cert", cert, "--key", key});
  }
};

TEST_P(Untrusted, ServerIsRefusedUnlessTheCheckIsRelaxed) {
  const bool ignore = GetParam();
  const std::filesystem::path source = WriteRandomFile("f.bin", 70000, 16);
  WriteFile(www_ / "page.txt", "self-signed");
  StartUntrustedPeer();

  DownLoadFilesInfo* h = api_.getDownLoadFullHandleByUrl(Url("f.bin").c_str(), Target("f.bin").c_str(), 2, 0, 0);
  ASSERT_NE(h, nullptr);
  // Set on the handle, so it covers this download only; the web content call below takes its own
  // flag.
  if (ignore) api_.setIgnoreCertCheck(h);
  EXPECT_EQ(api_.runDownLoad(h), ignore);
  api_.freeDownLoadHandle(&h);
  EXPECT_EQ(SameFiles(source, Linux("C:\\dl\\f.bin")), ignore);

  // Starts at a value that neither outcome gives, so a call that left it untouched would fail the
  // check.
  int32_t complete = -1;
  char* text = api_.onGetWebContent(Url("page.txt").c_str(), ignore ? 1 : 0, -1, &complete);
  EXPECT_EQ(text != nullptr, ignore);
  if (text != nullptr) {
    EXPECT_STREQ(text, "self-signed");
  }
  EXPECT_EQ(complete, ignore ? 1 : 0);
  // In the refused case the text is null, so this also passes null to the release call.
  api_.onFreeWebContent(text);
  if (!ignore) {  // no request ever reached the server
    // The TLS handshake fails before any HTTP request is sent, so each logged request is reported
    // as a failure by its request line.
    for (const PeerRequest& r : peer_.Requests()) {
      ADD_FAILURE() << r.line;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(CertificateCheck, Untrusted, ::testing::Bool());


TEST_F(Download, ShortHandleExportsUseTheProcessorCount) {
  const std::filesystem::path source = WriteRandomFile("d.bin", 1 << 20, 17);
  StartPeer();
  const long processors = sysconf(_SC_NPROCESSORS_ONLN);
  // Limits the part count to 1 to 8: 12 processors give 8, and the -1 that sysconf returns on
  // failure gives 1.
  const size_t expected = static_cast<size_t>(std::clamp(processors, 1L, 8L));
  DownLoadFilesInfo* byUrl = api_.getDownLoadHandleByUrl(Url("d.bin").c_str(), Target("d.bin").c_str());
  ASSERT_TRUE(Run(byUrl));
  // Same source but another target name, so both results can be compared at the end.
  DownLoadFilesInfo* byHost = api_.getDownLoadHandle(U16(kHost).c_str(), u"/d.bin", Target("e.bin").c_str());
  ASSERT_TRUE(Run(byHost));
  EXPECT_TRUE(SameFiles(source, Linux("C:\\dl\\d.bin")));
  EXPECT_TRUE(SameFiles(source, Linux("C:\\dl\\e.bin")));
  size_t ranged = 0;
  for (const PeerRequest& r : peer_.Requests()) ranged += r.range.empty() ? 0 : 1;
  // The log holds both downloads: 4 processors give 2 * 4 = 8 ranged requests. With a single part
  // the transfer has no range, so the count is 0.
  EXPECT_EQ(ranged, expected == 1 ? 0 : 2 * expected);
}

}  // namespace
}  // namespace nptest
