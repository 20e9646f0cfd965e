// The package pipeline end to end: the service binds the real netpull.dll by
// its fixed path, downloads from the HTTPS file server (in the sandbox, where
// pkg.vyx.com, pkg.vyx.com.cn and storage.vyx.com are 127.0.0.1 with
// certificates of the sandbox's own CA), checks the digest, unpacks and runs
// the package's installer. Waits run 50 times faster (VYX_TIME_SCALE=0.02).
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>

#include "netpull_fixture.h"
#include "platform/paths.h"
#include "platform/registry.h"
#include "platform/text.h"
#include "service/content/content_state.h"
#include "service/content/digest_check.h"
#include "service/content/installers.h"
#include "service/content/netpull_binding.h"
#include "service/content/package_download.h"
#include "service/content/unpack.h"
#include "service/host/constants.h"
#include "service/host/hashers.h"
#include "service/host/log.h"
#include "service/host/state.h"
#include "spoiled_folder.h"
#include "temp_folder.h"
#include "zip_builder.h"

namespace {

namespace fs = std::filesystem;

// Gives each test a root folder of its own, where the service's fixed Windows paths are mapped,
// and sets the service's process-wide state back to known values. The binding tests put a real or
// broken library at its fixed path and watch NetpullModule. The download tests build on a bound
// library: they write packages into a served folder, start the peer, and call Download, the digest
// check, the unpacking and the installer in the service's order. Those steps share UpdateError,
// where 0 is success, 2 a failed download and 3 a wrong digest, so a test often checks it after a
// step.
class PipelineRoot : public ::testing::Test {
 protected:
  // VYX_ROOT has to be set before the first MapWindowsPath call, or the log and library paths
  // would not lead into this test's folder. UpdateError and IsChinaRegion are globals, so they are
  // reset here and not left to what ran before.
  void SetUp() override {
    folder_ = std::make_unique<vyxtest::TempFolder>("content-root.");
    root_ = folder_->path();
    ::setenv("VYX_ROOT", root_.c_str(), 1);
    // A simulated machine whose network is up, so netpull does not wait for one.
    nptest::WriteFile(root_ / "machine" / "network", "0x40");
    logFile_ = platform::MapWindowsPath(std::string_view(LogFilePath));
    fs::create_directories(logFile_.parent_path());
    DebugLogEnabled = true;
    InitLogging();
    UpdateError = 0;
    IsChinaRegion = false;
  }
  // The peer stops first because it serves files from the folder removed below. The error_code
  // overload keeps a failed removal from throwing out of the teardown.
  void TearDown() override {
    peer_.Stop();
    DebugLogEnabled = false;
    std::error_code ec;
    fs::remove_all(root_, ec);
  }
  fs::path LibraryFile() const { return platform::MapWindowsPath(NetpullLibraryPath); }
  // Puts `source` where the service looks for the library (replacing what is there).
  void PlaceLibrary(const char* source) {
    fs::create_directories(LibraryFile().parent_path());
    // The copy goes to a second name in the same folder and is then renamed over the target.
    // Writing into the target itself would change the bytes of a library that the process may
    // still have mapped, while the rename leaves that old file intact.
    const fs::path tmp = LibraryFile().string() + ".new";
    fs::copy_file(source, tmp, fs::copy_options::overwrite_existing);
    fs::rename(tmp, LibraryFile());
  }
  bool LibraryLoaded() const {
    // RTLD_NOLOAD loads nothing: it yields a handle only if the library is already in the process.
    // Such a handle adds a reference, which dlclose must give back, or the probe itself would keep
    // the library loaded.
    void* handle = ::dlopen(LibraryFile().c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (handle != nullptr) ::dlclose(handle);
    return handle != nullptr;
  }
  std::string Log() const { return nptest::ReadFile(logFile_); }
  // Counts plain substrings, so a text may stop before a part that varies: "[Download Fail]
  // Download Times : " matches whatever number follows it.
  int LogCount(const std::string& text) const {
    const std::string log = Log();
    int n = 0;
    for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) ++n;
    return n;
  }

  std::unique_ptr<vyxtest::TempFolder> folder_;
  fs::path root_;
  fs::path logFile_;
  nptest::Peer peer_;
};

// ---- Binding ----

TEST_F(PipelineRoot, BindsTheRealLibraryOnce) {
  PlaceLibrary(NETPULL_DLL);
  ASSERT_EQ(BindDownloadLibrary(NetpullLibraryPath), 1);
  void* module = NetpullModule.load();
  EXPECT_NE(module, nullptr);
  // Reads the table as an array of pointers, so that a newly bound function is checked without a
  // change here. This holds only while NetpullApi consists of nothing but pointers; a field of
  // another kind would break the loop.
  const void* const* slots = reinterpret_cast<const void* const*>(&NetpullApi);
  for (size_t i = 0; i < sizeof(NetpullApi) / sizeof(void*); ++i) EXPECT_NE(slots[i], nullptr) << i;
  // The loop above would also pass with two functions swapped, so two entries are compared with
  // the addresses that the module itself gives for their names.
  EXPECT_EQ(NetpullApi.runDownLoad, ::dlsym(module, "runDownLoad"));
  EXPECT_EQ(NetpullApi.setIgnoreCertCheck, ::dlsym(module, "setIgnoreCertCheck"));
  EXPECT_EQ(BindDownloadLibrary(NetpullLibraryPath), 0);  // already bound: nothing happens
  EXPECT_EQ(NetpullModule.load(), module);
}

// A return of 0 means either "already bound" or "could not bind", so the tests read NetpullModule
// as well to tell the two apart.
TEST_F(PipelineRoot, BrokenOrMissingLibraryIsUnloadedAndTheNextTryLoadsAfresh) {
  EXPECT_EQ(BindDownloadLibrary(NetpullLibraryPath), 0);  // no file yet
  EXPECT_EQ(NetpullModule.load(), nullptr);
  for (const char* broken : {FAKE_NETPULL_LAST, FAKE_NETPULL_FIRST}) {
    SCOPED_TRACE(broken);
    PlaceLibrary(broken);
    EXPECT_EQ(BindDownloadLibrary(NetpullLibraryPath), 0);
    EXPECT_EQ(NetpullModule.load(), nullptr);
    // A library left loaded would spoil the next try: dlopen returns the one it already holds
    // under the same path and does not read the file that replaced it.
    EXPECT_FALSE(LibraryLoaded());
  }
  // The file is replaced while start-up keeps trying: the next call binds it.
  PlaceLibrary(NETPULL_DLL);
  EXPECT_EQ(BindDownloadLibrary(NetpullLibraryPath), 1);
  EXPECT_NE(NetpullModule.load(), nullptr);
}

// ---- Download ----

class PackageDownload : public PipelineRoot {
 protected:
  void SetUp() override {
    PipelineRoot::SetUp();
    PlaceLibrary(NETPULL_DLL);
    // Expects 1, which a second bind in the same process does not return (see
    // BindsTheRealLibraryOnce). The fixtures unbind nothing, so each test of this class needs a
    // process of its own.
    ASSERT_EQ(BindDownloadLibrary(NetpullLibraryPath), 1);
    www_ = root_ / "www";
    fs::create_directories(www_);
  }
  // Left to the tests and not done in SetUp, because some pass settings that make the server fail.
  // The port is 443 because the package URLs name none, and https then implies it.
  void StartPeer(const std::vector<std::string>& settings = {}) { peer_.Start(root_, www_, 443, settings); }
  fs::path DownloadFile() const { return platform::MapWindowsPath(DownloadZipPath); }
  std::vector<std::string> Hosts() const {
    std::vector<std::string> hosts;
    for (const nptest::PeerRequest& r : peer_.Requests()) {
      // The searched text is 9 characters long, so the value starts at at + 9. For "Host":
      // "pkg.vyx.com" found at 0, the closing quote is at 20 and the length is 20 - 0 - 9 = 11.
      // Requests without the header are skipped.
      const size_t at = r.line.find("\"Host\": \"");
      if (at != std::string::npos) hosts.push_back(r.line.substr(at + 9, r.line.find('"', at + 9) - at - 9));
    }
    return hosts;
  }
  fs::path www_;
};

TEST_F(PackageDownload, PackageIsDownloadedCheckedUnpackedAndInstalled) {
  // The installer is a shell script that writes its arguments here, one a line. The file therefore
  // shows both that the installer ran and how its command line was split.
  const fs::path record = root_ / "installed.txt";
  ASSERT_TRUE(ziptest::WriteZip(www_ / "packages" / "app-1.2.zip",
                                {{"setup.exe", "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" + record.string() + "'\n", AE_IFREG, 0755},
                                 {"data/payload.bin", std::string(300000, 'p')}}));
  // Hashed from the served file at run time: the script inside holds the path of this test's root,
  // so the digest cannot be a constant.
  std::string sha256;
  {
    std::ifstream in(www_ / "packages" / "app-1.2.zip", std::ios::binary);
    ASSERT_TRUE(Sha256Hasher->HashStream(in, sha256));
  }
  StartPeer();
  // Starts from an error so that the 0 below must come from the successful download.
  UpdateError = 1;
  EXPECT_EQ(Download(L"https://pkg.vyx.com/packages/app-1.2.zip", DownloadZipPath), DownloadOutcome::kDone);
  EXPECT_EQ(UpdateError.load(), 0);
  EXPECT_EQ(DownloadAttempt.load(), 5);  // the success sets 4, the loop's step makes it 5
  EXPECT_EQ(LogCount("[Download] Path : https://pkg.vyx.com/packages/app-1.2.zip"), 1);
  EXPECT_EQ(LogCount("[Download Success] Download Times : "), 1);
  ASSERT_TRUE(nptest::SameFiles(DownloadFile(), www_ / "packages" / "app-1.2.zip"));

  ASSERT_TRUE(CheckFileMD5orSha256MatchOrNot(DownloadZipPath, L"null", Utf8ToWide(sha256)));
  EXPECT_TRUE(UnzipWithShell(DownloadZipPath, TempFolderPath));
  // The quotes group characters and are dropped, as on a Windows command line: /v"/qn" reaches the
  // installer as the single argument /v/qn, after /S.
  Install_300s(TempFolderPath + L"setup.exe", L" /S /v\"/qn\"", L"APP");
  EXPECT_EQ(UpdateError.load(), 0);
  EXPECT_EQ(nptest::ReadFile(record), "/S\n/v/qn\n");
}

TEST_F(PackageDownload, PackageZippedOnWindowsInstalls) {
  // A Windows archive carries no executable bits.
  const fs::path record = root_ / "installed.txt";
  ASSERT_TRUE(ziptest::WriteZip(www_ / "win.zip",
                                {{"Setup.exe", "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" + record.string() + "'\n", AE_IFREG, 0644},
                                 {"readme.txt", "read me", AE_IFREG, 0644}}));
  std::string sha256;
  {
    std::ifstream in(www_ / "win.zip", std::ios::binary);
    ASSERT_TRUE(Sha256Hasher->HashStream(in, sha256));
  }
  StartPeer();
  Download(L"https://pkg.vyx.com/win.zip", DownloadZipPath);
  ASSERT_EQ(UpdateError.load(), 0);
  ASSERT_TRUE(CheckFileMD5orSha256MatchOrNot(DownloadZipPath, L"null", Utf8ToWide(sha256)));
  ASSERT_TRUE(UnzipWithShell(DownloadZipPath, TempFolderPath));
  Install_300s(TempFolderPath + L"Setup.exe", L" /S", L"APP");
  EXPECT_EQ(UpdateError.load(), 0);
  EXPECT_EQ(nptest::ReadFile(record), "/S\n");
  struct stat st {};
  ASSERT_EQ(::stat(platform::MapWindowsPath(TempFolderPath + L"readme.txt").c_str(), &st), 0);
  // The installer ran although its entry had mode 0644 too. This file must keep that mode, so
  // execute permission may not simply be given to everything unpacked.
  EXPECT_EQ(st.st_mode & 0777, 0644u);
}

TEST_F(PackageDownload, WrongDigestStopsThePackageBeforeUnpacking) {
  ASSERT_TRUE(ziptest::WriteZip(www_ / "p.zip", {{"setup.exe", "#!/bin/sh\n", AE_IFREG, 0755}}));
  StartPeer();
  Download(L"https://pkg.vyx.com/p.zip", DownloadZipPath);
  ASSERT_EQ(UpdateError.load(), 0);
  EXPECT_FALSE(CheckFileMD5orSha256MatchOrNot(DownloadZipPath, L"00000000000000000000000000000000", L"null"));
  EXPECT_EQ(UpdateError.load(), 3);
  // The archive itself is sound and the call is told nothing of the digest, so the refusal must
  // come from what the failed check left behind.
  EXPECT_FALSE(UnzipWithShell(DownloadZipPath, TempFolderPath));
  EXPECT_FALSE(fs::exists(platform::MapWindowsPath(TempFolderPath + L"setup.exe")));
  // The same with a SHA-256 digest after a good download.
  Download(L"https://pkg.vyx.com/p.zip", DownloadZipPath);
  // The new download has to clear the 3 left by the failed check; otherwise the second half would
  // prove nothing.
  ASSERT_EQ(UpdateError.load(), 0);
  EXPECT_FALSE(CheckFileMD5orSha256MatchOrNot(DownloadZipPath, L"", std::wstring(64, L'0')));
  EXPECT_EQ(UpdateError.load(), 3);
  EXPECT_FALSE(UnzipWithShell(DownloadZipPath, TempFolderPath));
}

TEST_F(PackageDownload, RegionalMirror) {
  ASSERT_TRUE(ziptest::WriteZip(www_ / "p.zip", {{"a.txt", "a"}}));
  StartPeer();
  IsChinaRegion = true;
  // The query also ends in ".com", so a rewrite that changed the last or every match would show up
  // in the logged URL.
  Download(L"https://pkg.vyx.com/p.zip?from=x.com", DownloadZipPath);
  EXPECT_EQ(UpdateError.load(), 0);
  EXPECT_EQ(LogCount("[Download] CN Path : https://pkg.vyx.com.cn/p.zip?from=x.com"), 1);
  // A ".com" in the path stays: only the host moves to the mirror.
  ASSERT_TRUE(ziptest::WriteZip(www_ / "mirror.com" / "q.zip", {{"b.txt", "b"}}));
  Download(L"https://pkg.vyx.com/mirror.com/q.zip", DownloadZipPath);
  EXPECT_EQ(UpdateError.load(), 0);
  EXPECT_EQ(LogCount("[Download] CN Path : https://pkg.vyx.com.cn/mirror.com/q.zip"), 1);
  EXPECT_TRUE(nptest::SameFiles(DownloadFile(), www_ / "mirror.com" / "q.zip"));
  // Without this check the loop below would pass on an empty list.
  ASSERT_FALSE(Hosts().empty());
  for (const std::string& host : Hosts()) EXPECT_EQ(host, "pkg.vyx.com.cn");

  // A URL on the maker's storage host stays where it is.
  platform::registry::Key::Create(platform::registry::Hive::LocalMachine, L"SOFTWARE\\Kova\\VyxPulseAgentPackage")
      .Set(L"StorageHostWord", platform::registry::Value::String(L"storage.vyx"));
  // The earlier requests went to the mirror, so only those after this count are compared.
  // IsChinaRegion is still true, which leaves the StorageHostWord value as the reason the host is
  // kept.
  const size_t before = Hosts().size();
  Download(L"https://storage.vyx.com/p.zip", DownloadZipPath);
  EXPECT_EQ(UpdateError.load(), 0);
  EXPECT_EQ(LogCount("[Download] Path : https://storage.vyx.com/p.zip"), 1);
  const std::vector<std::string> hosts = Hosts();
  ASSERT_GT(hosts.size(), before);
  for (size_t i = before; i < hosts.size(); ++i) EXPECT_EQ(hosts[i], "storage.vyx.com");
}

TEST_F(PackageDownload, EveryAttemptFails) {
  ASSERT_TRUE(ziptest::WriteZip(www_ / "p.zip", {{"a.txt", "a"}}));
  // With -1 the "not found" answers never run out, unlike the 3 in the next test, so all four
  // attempts fail.
  StartPeer({"not_found=-1"});
  EXPECT_EQ(Download(L"https://pkg.vyx.com/p.zip", DownloadZipPath), DownloadOutcome::kFailed);
  EXPECT_EQ(UpdateError.load(), 2);
  EXPECT_EQ(LogCount("[Download Fail] Download Times : "), 4);  // a server failure keeps its attempts
  EXPECT_EQ(LogCount("not tried again"), 0);
  EXPECT_EQ(LogCount("[Download Success]"), 0);
  EXPECT_FALSE(fs::exists(DownloadFile()));
  // The digest check keeps the download's code.
  EXPECT_FALSE(CheckFileMD5orSha256MatchOrNot(DownloadZipPath, L"", L"null"));
  EXPECT_EQ(UpdateError.load(), 2);
}

TEST_F(PackageDownload, FirstAttemptFailsTheSecondSucceeds) {
  ASSERT_TRUE(ziptest::WriteZip(www_ / "p.zip", {{"a.txt", std::string(200000, 'a')}}));
  // One attempt asks three times (the first try and two retries).
  StartPeer({"not_found=3"});
  // The first attempt uses up the three "not found" answers, and the second finds the file. This
  // gives one failure line and one success line in the log.
  EXPECT_EQ(Download(L"https://pkg.vyx.com/p.zip", DownloadZipPath), DownloadOutcome::kDone);
  EXPECT_EQ(UpdateError.load(), 0);
  EXPECT_EQ(LogCount("[Download Fail] Download Times : "), 1);
  EXPECT_EQ(LogCount("[Download Success] Download Times : "), 1);
  EXPECT_TRUE(nptest::SameFiles(DownloadFile(), www_ / "p.zip"));
}

// A download file that no retry can mend: the library ends the first attempt
// at once and says why, and no further attempt starts.
class LocalFileError : public PackageDownload, public ::testing::WithParamInterface<vyxtest::Spoiled> {
 protected:
  // The folder is made usable again before the base class deletes the root, since a spoiled one
  // could resist removal.
  void TearDown() override {
    folder_.Restore();
    PackageDownload::TearDown();
  }
  // Hides the base class's member of the same name, which holds the temporary root. PipelineRoot's
  // own methods still use theirs.
  vyxtest::SpoiledFolder folder_;
};

TEST_P(LocalFileError, EndsTheDownloadAfterItsFirstAttempt) {
  std::mt19937 random(3);
  std::string noise(1 << 20, '\0');  // does not compress: more than the full disk holds
  for (char& c : noise) c = static_cast<char>(random());
  ASSERT_TRUE(ziptest::WriteZip(www_ / "p.zip", {{"a.bin", noise}}));
  StartPeer();
  ASSERT_TRUE(folder_.Spoil(DownloadFile().parent_path(), GetParam()));

  const auto began = std::chrono::steady_clock::now();
  EXPECT_EQ(Download(L"https://pkg.vyx.com/p.zip", DownloadZipPath), DownloadOutcome::kFailedByItsFile);
  // Guards against a library that keeps waiting or retrying inside the one attempt, which the
  // count of log lines below would not reveal.
  EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(10));
  EXPECT_EQ(UpdateError.load(), 2);
  EXPECT_EQ(LogCount("[Download Fail] Download Times : "), 1);
  EXPECT_EQ(LogCount("[Download] The download file cannot be created or written, not tried again: "
                     "C:\\ProgramData\\Kova\\VyxPulseAgentTemp\\file.zip"),
            1);
  EXPECT_LE(peer_.Requests().size(), 6u);  // the size query and one transfer a part
  EXPECT_FALSE(fs::is_regular_file(DownloadFile()));
  // The digest check keeps the download's code.
  EXPECT_FALSE(CheckFileMD5orSha256MatchOrNot(DownloadZipPath, L"", L"null"));
  EXPECT_EQ(UpdateError.load(), 2);
}

INSTANTIATE_TEST_SUITE_P(Folders, LocalFileError,
                         ::testing::Values(vyxtest::Spoiled::FolderIsAFile, vyxtest::Spoiled::ReadOnly,
                                           vyxtest::Spoiled::NoSpace),
                         [](const ::testing::TestParamInfo<vyxtest::Spoiled>& info) {
                           // GoogleTest accepts only letters, digits and underscores in these
                           // names, and each must be unique within the suite.
                           return std::string(vyxtest::SpoiledName(info.param));
                         });

TEST_F(PackageDownload, UrlsThatAreNotFetched) {
  StartPeer();
  for (const wchar_t* url : {L"http://pkg.vyx.com/p.zip", L"null", L"", L"ftp://x/https://pkg.vyx.com/p.zip"}) {
    // Cleared for each URL, so that the 2 below cannot be left over from the one before.
    UpdateError = 0;
    EXPECT_EQ(Download(url, DownloadZipPath), DownloadOutcome::kFailed) << WideToUtf8(url);
    EXPECT_EQ(UpdateError.load(), 2) << WideToUtf8(url);
  }
  EXPECT_EQ(LogCount("[Download] path : http://pkg.vyx.com/p.zip"), 1);
  EXPECT_EQ(LogCount("[Download] path : null"), 1);
  // The peer runs in this test only so that a request sent by mistake would be recorded.
  EXPECT_TRUE(peer_.Requests().empty());
  // The temporary folder exists even though no URL was accepted, so its creation does not depend
  // on a fetch.
  EXPECT_TRUE(fs::is_directory(platform::MapWindowsPath(TempFolderPath)));
}

}  // namespace
