// Shared set-up of the netpull integration tests. Each test gets a fresh
// system root (VYX_ROOT), loads the real netpull.dll with dlopen (and unloads
// it at the end, checking that it really went), and can start the HTTPS file
// server of tests/peers on 127.0.0.1:443 under kHost. The tests run inside
// tests/support/sandbox, which maps kHost to 127.0.0.1 and trusts its test CA.
#pragma once
#include <gtest/gtest.h>
#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "netpull/netpull.h"
#include "peer_process.h"
#include "real_time.h"
#include "temp_folder.h"

namespace nptest {

inline constexpr const char* kHost = "files.netpull.test";

// The 23 exports, bound by name.
struct Api {
  decltype(&::getDownLoadFullHandle) getDownLoadFullHandle;
  decltype(&::getDownLoadFullHandleByUrl) getDownLoadFullHandleByUrl;
  decltype(&::getDownLoadHandleByUrl) getDownLoadHandleByUrl;
  decltype(&::getDownLoadHandle) getDownLoadHandle;
  decltype(&::getDownLoadFileInfo) getDownLoadFileInfo;
  decltype(&::setIgnoreCertCheck) setIgnoreCertCheck;
  decltype(&::setDownLoadInterruptReport) setDownLoadInterruptReport;
  decltype(&::setReportContextCallBack) setReportContextCallBack;
  decltype(&::changeReportMinMax) changeReportMinMax;
  decltype(&::setServiceFileNotFoundRetryTime) setServiceFileNotFoundRetryTime;
  decltype(&::setServiceNotConnectRetryTime) setServiceNotConnectRetryTime;
  decltype(&::getDownLoadReportValue) getDownLoadReportValue;
  decltype(&::runDownLoad) runDownLoad;
  decltype(&::stopDownLoad) stopDownLoad;
  decltype(&::freeDownLoadHandle) freeDownLoadHandle;
  decltype(&::isNetWorkConnect) isNetWorkConnect;
  decltype(&::registerNetWorkListen) registerNetWorkListen;
  decltype(&::unRegisterNetWorkListen) unRegisterNetWorkListen;
  decltype(&::onDetachLeave) onDetachLeave;
  decltype(&::onGetWebContent) onGetWebContent;
  decltype(&::onGetWebContentSecurityCheck) onGetWebContentSecurityCheck;
  decltype(&::onPostWebContent) onPostWebContent;
  decltype(&::onFreeWebContent) onFreeWebContent;
};

// Names of the exports, in the order of Api.
const std::vector<std::string>& ExportNames();

// One request as the file server logged it.
struct PeerRequest {
  std::string method;
  std::string path;
  std::string range;  // empty when none
  int status = 0;
  std::string line;  // the raw JSON line
};

// Collects what a download's status and progress callbacks report.
struct Recorder {
  std::mutex mutex;
  std::vector<int32_t> statuses;
  std::vector<int64_t> progress;
  std::atomic<int64_t> latest{0};

  static void Status(void* self, int32_t status) {
    auto* r = static_cast<Recorder*>(self);
    std::lock_guard lock(r->mutex);
    r->statuses.push_back(status);
  }
  static void Progress(void* self, int64_t value) {
    auto* r = static_cast<Recorder*>(self);
    std::lock_guard lock(r->mutex);
    r->progress.push_back(value);
    r->latest = value;
  }
};

// runDownLoad of a handle on a thread of its own, for tests that act on a
// running download. The destructor waits for it.
class BackgroundRun {
 public:
  BackgroundRun(const Api& api, DownLoadFilesInfo* handle) : api_(api), handle_(handle) {
    thread_ = std::thread([this] {
      ok_ = api_.runDownLoad(handle_);
      returned_ = std::chrono::steady_clock::now();
    });
  }
  ~BackgroundRun() { Wait(); }
  BackgroundRun(const BackgroundRun&) = delete;
  BackgroundRun& operator=(const BackgroundRun&) = delete;

  // Waits for runDownLoad to return and gives its result.
  bool Wait() {
    if (thread_.joinable()) thread_.join();
    return ok_;
  }
  // stopDownLoad now; how long runDownLoad then took to return.
  std::chrono::milliseconds Stop() {
    const auto stopped = std::chrono::steady_clock::now();
    api_.stopDownLoad(handle_);
    Wait();
    return std::chrono::duration_cast<std::chrono::milliseconds>(returned_ - stopped);
  }

 private:
  const Api& api_;
  DownLoadFilesInfo* handle_;
  std::atomic<bool> ok_{false};
  std::chrono::steady_clock::time_point returned_;
  std::thread thread_;
};

// The fault-injecting HTTPS file server, a child process.
class Peer {
 public:
  Peer() = default;
  ~Peer();
  Peer(const Peer&) = delete;
  Peer& operator=(const Peer&) = delete;
  // Starts serving `www` on 127.0.0.1:port; `settings` are --set KEY=JSON items.
  void Start(const std::filesystem::path& work, const std::filesystem::path& www, int port = 443,
             const std::vector<std::string>& settings = {}, const std::vector<std::string>& extraArgs = {});
  void Stop();
  // Replaces the fault settings (a JSON object); countdowns restart.
  void Control(const std::string& json);
  std::vector<PeerRequest> Requests() const;

 private:
  vyxtest::PeerProcess process_;
  std::filesystem::path log_;
  std::filesystem::path control_;
};

class NetpullTest : public ::testing::Test {
 protected:
  // Connectivity flags of the simulated machine's network file; empty: no
  // machine folder, the real rtnetlink source is used.
  virtual std::string NetworkFlags() const { return "0x40"; }
  // Content of kova.cfg, written before the library loads; empty: none.
  virtual std::string LogConfig() const { return ""; }

  void SetUp() override;
  void TearDown() override;

  // Loads the library (SetUp does this); exposed for tests that reload.
  void Load();
  void Unload();

  std::filesystem::path Linux(const std::string& windowsPath) const;  // under root_
  std::filesystem::path WriteRandomFile(const std::string& name, uint64_t size, uint32_t seed);
  void StartPeer(const std::vector<std::string>& settings = {}) { peer_.Start(root_, www_, 443, settings); }
  // https://files.netpull.test/<name>
  static std::u16string Url(const std::string& name);
  // "C:\dl\<name>", folder made.
  std::u16string Target(const std::string& name);
  std::vector<std::filesystem::path> PartFilesLeft() const;

  std::unique_ptr<vyxtest::TempFolder> folder_;
  std::filesystem::path root_;
  std::filesystem::path www_;
  Peer peer_;
  Api api_{};
  void* library_ = nullptr;
};

std::u16string U16(const std::string& ascii);
bool SameFiles(const std::filesystem::path& a, const std::filesystem::path& b);
std::string ReadFile(const std::filesystem::path& path);
void WriteFile(const std::filesystem::path& path, const std::string& content);

}  // namespace nptest
