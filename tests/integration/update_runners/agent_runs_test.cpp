// The agent program in console mode, in the sandbox, answering the apps'
// update requests: the control centre's update all and update one, the
// editor's update one with its FileCourier start, and the editor's content
// update with its polled figure. An item is told done only when its records
// show the offered versions installed (or none was offered).
#include <gtest/gtest.h>
#include <pwd.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "console_agent.h"
#include "control_centre_pipe.h"
#include "lumo_app_client.h"
#include "machine_lateness.h"
#include "platform/clock.h"
#include "platform/ini.h"
#include "platform/registry.h"
#include "platform/text.h"
#include "runner_support.h"
#include "service_test_support.h"
#include "zip_builder.h"

namespace {

namespace fs = std::filesystem;
namespace reg = platform::registry;
using Frames = std::vector<std::pair<int, std::string>>;

constexpr const wchar_t* kAgentPath = L"C:\\Program Files (x86)\\Kova\\Vyx Pulse Agent\\VyxPulseAgent";
constexpr const wchar_t* kNetpullPath = L"C:\\Program Files (x86)\\Kova\\Vyx Pulse Agent\\netpull.dll";
constexpr const wchar_t* kCourierPath = L"C:\\Program Files (x86)\\Kova\\Vyx Pulse Agent\\FileCourier.exe";

std::string Int32(int32_t value) {
  std::string bytes(4, '\0');
  std::memcpy(bytes.data(), &value, 4);
  return bytes;
}

// Bytes that do not compress, so that a package is as large in its zip.
std::string Noise(size_t size) {
  std::mt19937 random(7);
  std::string bytes(size, '\0');
  for (char& c : bytes) c = static_cast<char>(random());
  return bytes;
}

class AgentRuns : public servicetest::TempRoot {
 protected:
  void SetUp() override {
    servicetest::TempRoot::SetUp();
    reg::Key package = reg::Key::Create(reg::Hive::LocalMachine, L"SOFTWARE\\Kova\\VyxPulseAgentPackage");
    package.Set(L"ContentHost", reg::Value::String(Utf8ToWide(runnertest::kHost)));
    package.Set(L"ProductionAccessToken", reg::Value::String(Utf8ToWide(runnertest::kAccessToken)));
    package.Set(L"Mode", reg::Value::String(L"0"));
    package.Set(L"EnableLog", reg::Value::String(L"debug"));
    const passwd* self = getpwuid(getuid());
    ASSERT_NE(self, nullptr);
    WriteFile(root_ / "machine" / "console-user", std::string(self->pw_name) + "\n");
    runnertest::WriteScript(Local(kCourierPath),
                            "IFS='|'; echo \"$*\" >> '" + (root_ / "courier.log").string() + "'\n");
  }
  void TearDown() override {
    app_.Close();
    if (agent_.Started()) {
      agent_.Signal(SIGTERM);
      if (!agent_.Wait(platform::ProgramMsFor(30000))) agent_.KillGroup();
    }
    peer_.Stop();
    servicetest::TempRoot::TearDown();
  }
  void StartAgent(bool withContentService = true) {
    if (withContentService) {
      ASSERT_TRUE(runnertest::StartContentPeer(peer_, root_ / "peer", runnertest::kAccessToken));
    }
    Install("VyxPulseAgent", kAgentPath);
    LaunchAgent(root_ / "console.out");
  }
  // Starts the installed agent again, its output in `console`, and connects the app.
  // `environment` ("NAME=value") is added to the test's own.
  void LaunchAgent(const fs::path& console, std::vector<std::string> environment = {}) {
    agent_ = vyxtest::StartConsoleAgent(Local(kAgentPath), console, std::move(environment));
    ASSERT_TRUE(agent_.Started());
    ASSERT_TRUE(runnertest::WaitFor([&]() { return app_.Connect(); }, 60000));
  }
  void Register(uint8_t channel) {
    ASSERT_TRUE(app_.Send(channel, 200));
    platform::SleepMs(1000);  // the registration is made before the next frame is read
  }
  std::string Console() { return ReadFile(root_ / "console.out"); }
  bool ConsoleShows(const std::string& line) {
    return runnertest::WaitFor([&]() { return Console().find(line) != std::string::npos; });
  }
  Frames ReceiveUntil(uint8_t last) {
    Frames frames;
    while (auto frame = app_.Receive()) {
      frames.emplace_back(frame->type, frame->payload);
      if (frame->type == last) return frames;
    }
    ADD_FAILURE() << "no frame of type " << int(last);
    return frames;
  }
  std::vector<int32_t> PollUntilEnd() {
    std::vector<int32_t> figures;
    for (int serial = 1; serial < 2000; ++serial) {
      if (!app_.Send(2, 130, Int32(serial))) break;
      auto frame = app_.Receive();
      if (!frame || frame->type != 130 || frame->payload.size() != 8) break;
      int32_t figure = 0;
      std::memcpy(&figure, frame->payload.data() + 4, 4);
      figures.push_back(figure);
      if (figure == 100 || figure == 813) break;
    }
    return figures;
  }

  vyxtest::ContentPeerLauncher peer_;
  vyxtest::ConsoleAgent agent_;
  peers::LumoAppClient app_;
};

TEST_F(AgentRuns, ControlCentreUpdateAllAndOne) {
  WriteFile(Local(L"C:\\ProgramData\\Kova\\Vyx Pulse Agent\\versioninfo.ini"),
            "[LightingService]\nLocalVersion=1.0\nServerVersion=1.1\n");
  WriteFile(Local(L"C:\\ProgramData\\Kova\\Vyx Pulse Agent\\deviceinfo.ini"),
            "[Vyx Mouse_046D0001]\nPlugin=1\nName=Vyx Mouse\nPID=046D0001\nDeviceType=Mouse\nHALCount=1\n"
            "LocalVersion=1\nServerVersion=2\n"
            "[ALL MB]\nPlugin=1\nName=ALL MB\nPID=none\nDisplayName=Vyx Board Z9\n");
  StartAgent();
  Register(3);
  // A second request in the same write finds the slot taken and is dropped.
  ASSERT_TRUE(app_.SendRaw(peers::LumoAppClient::Frame(3, 85, "") + peers::LumoAppClient::Frame(3, 86, "")));
  // The catalogue offers no lighting-service package: that item ends with the
  // failed look-up's code 1. It names no profile for the mouse either: the
  // mouse's newer HAL is not installed, so its item fails with 1 as well.
  EXPECT_EQ(ReceiveUntil(91), (Frames{{87, "LUMO Service"}, {95, "0.5,50"}, {90, "LUMO Service,1"},
                                      {87, "Vyx Mouse"}, {95, "0.5,30"}, {90, "Vyx Mouse,1"},
                                      {96, "NORMAL"}, {91, "\n"}}));
  EXPECT_TRUE(ConsoleShows("[SocketServer][RH] Update request 86 dropped: an update is running"));
  EXPECT_FALSE(app_.Receive(500));

  struct Case {
    const char* name;
    Frames frames;
  };
  const Case cases[] = {
      // No plugged record of that name: a device that is not there.
      {"Nothing Known", {{87, "Nothing Known"}, {90, "Nothing Known,24"}, {96, "NORMAL"}, {91, "\n"}}},
      {"ALL MB", {{87, "Vyx Board Z9"}, {89, "ALL MB,0"}, {96, "NORMAL"}, {91, "\n"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The slot is free again once the previous run has ended.
    ASSERT_TRUE(runnertest::WaitFor([&]() {
      if (!app_.Send(3, 96)) return false;
      auto answer = app_.Receive();
      return answer && answer->payload == "NORMAL";
    }));
    platform::SleepMs(1000);
    ASSERT_TRUE(app_.Send(3, 87, c.name));
    EXPECT_EQ(ReceiveUntil(91), c.frames);
  }
}

// The agent killed in the middle of a package download leaves the part file
// of the download behind; started again on the same root, it fetches the
// package from a content service that trickles it, answering the control
// centre all along and keeping its pipe.
class KilledInADownload : public AgentRuns {
 protected:
  // The package `zip` of `entries` served as the catalogue's one profile
  // (`profile`: its fields but the package and its digest), the download
  // library installed and the control centre on the pipe.
  void Serve(const std::string& zip, const std::vector<ziptest::Entry>& entries, const std::string& profile) {
    Install("netpull.dll", kNetpullPath);
    const fs::path files = root_ / "www";
    ASSERT_TRUE(ziptest::WriteZip(files / zip, entries));
    const std::string digest = Run("/usr/bin/sha256sum", {(files / zip).string()}).text.substr(0, 64);
    WriteFile(root_ / "catalogue.json", R"({"dependencies": {}, "profiles": [{)" + profile +
                                            R"(, "advanced_param1": "", "advanced_param2": "", "advanced_param3": "",
                "package": "{base}/files/)" + zip + R"(", "md5": "", "file_hash_sha256": ")" + digest +
                                            R"(", "prerequisites": null,
                "modify_date": "2024-03-01T00:00:00Z", "brand": 1, "status": 1}]})");
    ASSERT_TRUE(peer_.Start(root_ / "peer", {"python3", PEER_SCRIPT, "--catalogue",
                                             (root_ / "catalogue.json").string(), "--access-token",
                                             runnertest::kAccessToken, "--files", files.string()}));
    ASSERT_TRUE(centre_.Start());
    zip_ = zip;
  }
  // The control centre's update of `item`, its package trickling for longer
  // than the test: the agent is killed in its download, and its pipe (if it
  // opened one) is gone.
  void KillInTheDownloadOf(const std::string& item) {
    const auto fileRequests = [&] { return vyxtest::CountOf(ReadFile(peer_.LogFile()), "/files/" + zip_); };
    peer_.Control(R"({"faults": {"files": {"mode": "trickle", "interval": 0.02, "seconds": 600}}})");
    StartAgent(false);
    Register(3);
    ASSERT_TRUE(app_.Send(3, 87, item));
    ASSERT_TRUE(runnertest::WaitFor([&] { return fileRequests() >= 2 && fs::exists(Part()); }, 60000)) << Console();
    agent_.Signal(SIGKILL);
    ASSERT_TRUE(agent_.Wait(platform::ProgramMsFor(20000)));
    app_.Close();
    EXPECT_TRUE(fs::exists(Part()));
    ASSERT_TRUE(runnertest::WaitFor([&] { return centre_.Ended() == centre_.Connections(); }));
    pipes_ = centre_.Connections();
  }
  // Asks for the status every half second of real time until the update's
  // end: each question is answered before the next is asked, within the 5 s a
  // free machine takes (slowed as `lateness` saw the machine run, when given;
  // a question held behind the download would wait for all of it). Returns
  // the update's frames.
  Frames AskTheStatusUntilTheEnd(int& asked, const vyxtest::MachineLateness* lateness = nullptr) {
    Frames frames;
    int answered = 0;
    const auto started = std::chrono::steady_clock::now();
    while (frames.empty() || frames.back().first != 91) {
      if (std::chrono::steady_clock::now() - started > std::chrono::minutes(5)) {
        ADD_FAILURE() << "the update did not end";
        break;
      }
      if (!app_.Send(3, 96)) {
        ADD_FAILURE() << "the status question " << asked + 1 << " was not sent";
        break;
      }
      ++asked;
      for (int answer = answered; answered == answer;) {
        const auto patience = lateness ? lateness->Allow(std::chrono::seconds(5), std::chrono::seconds(20))
                                       : std::chrono::milliseconds(5000);
        auto frame = app_.Receive(platform::ProgramMsFor(static_cast<uint64_t>(patience.count())));
        if (!frame) {
          ADD_FAILURE() << "no answer to the status question " << asked;
          return frames;
        }
        if (frame->type == 96) {
          ++answered;
        } else {
          frames.emplace_back(frame->type, frame->payload);
        }
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }
    return frames;
  }
  // The part file of the download.
  fs::path Part() const { return Local(L"C:\\ProgramData\\Kova\\VyxPulseAgentTemp\\file.zip.dat0"); }
  void TearDown() override {
    centre_.Stop();
    AgentRuns::TearDown();
  }

  peers::ControlCentrePipe centre_;
  std::string zip_;
  int pipes_ = 0;  // the pipes opened before the restart
};

TEST_F(KilledInADownload, ThenATrickledOne) {
  ASSERT_NO_FATAL_FAILURE(Serve(
      "hal.zip",
      {{"hal/HalSetup.exe",
        "#!/bin/sh\n'" + (servicetest::BinDir() / "vyxreg").string() +
            "' add 'HKLM\\SOFTWARE\\Kova\\VyxPulseAgentPackage' /v OptionHalVersion /d 1.1.0.0 /f >/dev/null\n",
        AE_IFREG, 0755},
       {"hal/data.bin", Noise(256 * 1024)}},
      R"("id": 905, "category": 13, "model": "OptionHal", "version": "1.1.0.0",
         "parameters": "5B0C7E21-94D3-4A6F-8E12-C3D7A9F04B61")"));
  ASSERT_NO_FATAL_FAILURE(KillInTheDownloadOf("KOVA HAL Central"));

  // Started again: a byte every 50 ms for 3 s, then the rest.
  peer_.Control(R"({"faults": {"files": {"mode": "trickle", "interval": 0.05, "seconds": 3}}})");
  LaunchAgent(root_ / "console2.out");
  Register(3);
  ASSERT_TRUE(app_.Send(3, 87, "KOVA HAL Central"));
  int asked = 0;
  EXPECT_EQ(AskTheStatusUntilTheEnd(asked),
            (Frames{{87, "KOVA HAL Central"}, {95, "0.5,90"}, {89, "KOVA HAL Central,0"}, {91, "\n"}}));
  EXPECT_GE(asked, 4);
  const std::string console = ReadFile(root_ / "console2.out");
  EXPECT_NE(console.find("[Download Success]"), std::string::npos) << console;
  EXPECT_FALSE(fs::exists(Part()));
  // The second start opens the pipe, and keeps it.
  EXPECT_TRUE(runnertest::WaitFor([&] { return centre_.Connections() == pipes_ + 1; }));
  app_.Send(3, 96);
  EXPECT_TRUE(app_.Receive());
  EXPECT_EQ(centre_.Ended(), pipes_);
  EXPECT_EQ(vyxtest::SanitizerReportAt(console), std::string::npos) << vyxtest::SanitizerReport(console);
}

// No start-up step waits behind an app's item. Started again at real time
// after a kill in the lighting service's download, the agent is asked at once
// for that item by the control centre, and the package trickles for 45 s: the
// start-up opens the pipe while the package still comes (within the 5 s a
// free machine takes, slowed as this machine runs, and far within the
// package's time), every status question is answered meanwhile, and the
// update ends as it does without the restart. The order is forced: the
// download library comes back only once the update holds the content state
// (its start line), so the start-up, which waits for that library, reaches
// its device re-sync beside the update; the profile's answer trickles for
// 10 s, so that the update's download finds the library bound.
TEST_F(KilledInADownload, TheStartupOpensThePipeWhileAnUpdateAskedAtOnceDownloads) {
  const std::string lumoKey = "HKLM\\SOFTWARE\\WOW6432Node\\Kova\\KvVyxLumoService";
  const auto registers = [&](const char* version) {
    return "#!/bin/sh\n'" + (servicetest::BinDir() / "vyxreg").string() + "' add '" + lumoKey +
           "' /v Version /d " + version + " /f >/dev/null\n";
  };
  ASSERT_EQ(Run((servicetest::BinDir() / "vyxreg").string(), {"add", lumoKey, "/v", "Version", "/d", "5.1.0", "/f"})
                .exitCode,
            0);
  WriteFile(Local(L"C:\\ProgramData\\Kova\\Vyx Pulse Agent\\versioninfo.ini"),
            "[VyxPulseAgent]\nName=VyxPulseAgent\n[LightingService]\nLocalVersion=5.1.0\nServerVersion=5.2.0\n");
  ASSERT_NO_FATAL_FAILURE(Serve("ls.zip",
                                {{"ls/ls.exe", registers("5.2.0"), AE_IFREG, 0755},
                                 {"ls/checkkb.exe", "#!/bin/sh\n", AE_IFREG, 0755},
                                 {"ls/data.bin", Noise(256 * 1024)}},
                                R"("id": 801, "category": 13, "model": "LightingService", "version": "5.2.0",
                                   "parameters": "")"));
  ASSERT_NO_FATAL_FAILURE(KillInTheDownloadOf("LUMO Service"));

  // Started again at real time, without its download library: a byte of the
  // package every half second for 45 s, then the rest.
  const fs::path netpull = Local(kNetpullPath);
  fs::remove(netpull);
  peer_.Control(R"({"faults": {"profile": {"mode": "trickle", "interval": 0.5, "seconds": 10},
                               "files": {"mode": "trickle", "interval": 0.5, "seconds": 45}}})");
  const vyxtest::MachineLateness lateness;
  const auto started = std::chrono::steady_clock::now();
  LaunchAgent(root_ / "console2.out", {"VYX_TIME_SCALE=1"});
  Register(3);
  ASSERT_TRUE(app_.Send(3, 87, "LUMO Service"));
  ASSERT_TRUE(runnertest::WaitFor([&] {
    return ReadFile(root_ / "console2.out").find("[AppUpdate] LightingService Start") != std::string::npos;
  })) << ReadFile(root_ / "console2.out");
  fs::create_symlink(servicetest::BinDir() / "netpull.dll", netpull);
  // When the pipe opened, and whether the package had come by then.
  std::atomic<bool> watching{true};
  std::chrono::steady_clock::duration pipeAfter{};
  bool downloadedFirst = false;
  std::thread watcher([&] {
    while (watching && centre_.Connections() == pipes_) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    pipeAfter = std::chrono::steady_clock::now() - started;
    downloadedFirst = ReadFile(root_ / "console2.out").find("[Download Success]") != std::string::npos;
  });
  int asked = 0;
  const Frames frames = AskTheStatusUntilTheEnd(asked, &lateness);
  ASSERT_TRUE(runnertest::WaitFor([&] { return centre_.Connections() > pipes_; }));
  watching = false;
  watcher.join();

  EXPECT_FALSE(downloadedFirst) << "the pipe opened only after the package had come";
  // A start-up that waited for the package would open it after 45 s.
  const auto allowed = lateness.Allow(std::chrono::seconds(5), std::chrono::seconds(20));
  EXPECT_LT(pipeAfter, allowed) << std::chrono::duration_cast<std::chrono::milliseconds>(pipeAfter).count()
                                << " ms, allowed " << allowed.count() << " ms at a slowdown of "
                                << lateness.Slowdown();
  EXPECT_EQ(frames, (Frames{{87, "LUMO Service"}, {95, "0.5,50"}, {89, "LUMO Service,0"}, {91, "\n"}}));
  EXPECT_GT(asked, 10);  // questions all through the download, each answered before the next
  const std::string console = ReadFile(root_ / "console2.out");
  EXPECT_NE(console.find("[InitializeService] CheckUSBdevicePlugStatus leaves the temp folder to the update that "
                         "holds it"),
            std::string::npos)
      << console;
  EXPECT_NE(console.find("[Download Success]"), std::string::npos) << console;
  EXPECT_FALSE(fs::exists(Part()));
  const std::string record = ReadFile(Local(L"C:\\ProgramData\\Kova\\Vyx Pulse Agent\\versioninfo.ini"));
  EXPECT_NE(record.find("LocalVersion=5.2.0"), std::string::npos) << record;
  EXPECT_EQ(centre_.Ended(), pipes_);
  EXPECT_EQ(vyxtest::SanitizerReportAt(console), std::string::npos) << vyxtest::SanitizerReport(console);
}

// ---- A failure's three keys after a kill ----

// The agent killed with SIGKILL the moment its log shows a failure's write:
// the start-up's clearing of one settled failure (the kill lands among the
// replaces of that record and the records after it), or the line an item
// end's failure write follows (the kill lands right after it). Each record's ErrorCode, what it was written for ("ErrorCodeFor") and
// the device kit's mark ("DeviceKitErrorCode") change in one replace of the
// record file, so whenever the kill lands, each record holds its three keys
// as before or as after: never an "ErrorCodeFor" or a mark beside ErrorCode 0,
// nor a code beside another code's entries. Each kill starts from a fresh
// copy of the records; the kill points spread over the writes.
class KilledAtAFailureWrite : public AgentRuns {
 protected:
  // A record's failure keys, as the file holds them.
  struct Keys {
    std::optional<std::wstring> code, writtenFor, mark;
    bool operator==(const Keys&) const = default;
  };
  static fs::path RecordFile(const char* name) {
    return Local(L"C:\\ProgramData\\Kova\\Vyx Pulse Agent\\" + Utf8ToWide(name));
  }
  static Keys KeysOf(const fs::path& file, const std::wstring& section) {
    platform::ini::ClearCache();
    return {platform::ini::Read(file, section, L"ErrorCode"), platform::ini::Read(file, section, L"ErrorCodeFor"),
            platform::ini::Read(file, section, L"DeviceKitErrorCode")};
  }
  static std::string Shown(const Keys& keys) {
    const auto one = [](const std::optional<std::wstring>& value) { return value ? WideToUtf8(*value) : "-"; };
    return "ErrorCode " + one(keys.code) + ", ErrorCodeFor " + one(keys.writtenFor) + ", mark " + one(keys.mark);
  }
  // Every record of the three files: 0 (or none) with neither key beside it,
  // or a code with what it was written for and a mark, if any, of that code.
  static void ExpectEveryRecordWhole() {
    for (const char* name : {"versioninfo.ini", "optioninfo.ini", "deviceinfo.ini"}) {
      const fs::path file = RecordFile(name);
      if (!fs::exists(file)) continue;
      for (const std::wstring& section : platform::ini::Sections(file)) {
        const Keys keys = KeysOf(file, section);
        SCOPED_TRACE(std::string(name) + " [" + WideToUtf8(section) + "] " + Shown(keys));
        if (!keys.code || *keys.code == L"0") {
          EXPECT_FALSE(keys.writtenFor);
          EXPECT_FALSE(keys.mark);
        } else {
          EXPECT_TRUE(keys.writtenFor);
          EXPECT_TRUE(!keys.mark || *keys.mark == *keys.code);
        }
      }
    }
  }
  // Starts the installed agent on the records as they are, its log from `from`.
  void StartOnFreshRecords(const std::string& versions, const std::string& options) {
    WriteFile(RecordFile("versioninfo.ini"), versions);
    WriteFile(RecordFile("optioninfo.ini"), options);
    WriteFile(RecordFile("deviceinfo.ini"), "");
    from_ = ReadFile(Log()).size();
    const fs::path agentPath = Local(kAgentPath);
    agent_ = vyxtest::StartConsoleAgent(agentPath, root_ / "console.out");
    ASSERT_TRUE(agent_.Started());
  }
  // SIGKILL once the agent's log shows `line` for the `nth` time since its
  // start. False when it never did.
  bool KillAtLine(const std::string& line, int nth) {
    bool seen = false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!seen && std::chrono::steady_clock::now() < deadline) {
      const std::string text = ReadFile(Log());
      int count = 0;
      for (size_t at = text.find(line, from_); at != std::string::npos; at = text.find(line, at + 1)) ++count;
      seen = count >= nth;
      if (!seen) std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    agent_.Signal(SIGKILL);
    EXPECT_TRUE(agent_.Wait(platform::ProgramMsFor(20000)));
    agent_ = {};
    app_.Close();
    return seen;
  }
  static fs::path Log() { return Local(L"C:\\ProgramData\\Kova\\Vyx Pulse Agent\\VyxPulseAgent.log"); }

  size_t from_ = 0;
};

TEST_F(KilledAtAFailureWrite, EveryRecordKeepsItsCodeWithWhatItWasWrittenFor) {
  Install("VyxPulseAgent", kAgentPath);
  // Settled failures for the start-up to clear (their offers are what each
  // record shows installed), some with the device kit's mark, beside
  // failures that stand.
  std::string versions = "[VyxPulseAgent]\nName=VyxPulseAgent\n";
  std::string options;
  constexpr int kSettled = 12;
  for (int i = 0; i < kSettled; ++i) {
    std::string& records = i % 2 == 0 ? versions : options;
    records += "[Settled" + std::to_string(i) + "]\nLocalVersion=1.0\nServerVersion=1.0\nErrorCode=" +
               std::to_string(4 + i % 3) + "\nErrorCodeFor=LocalVersion=1.0\n" +
               (i % 4 == 0 ? "DeviceKitErrorCode=" + std::to_string(4 + i % 3) + "\n" : "");
  }
  versions += "[Behind]\nLocalVersion=1.0\nServerVersion=2.0\nErrorCode=5\nErrorCodeFor=LocalVersion=2.0\n";

  // 15 kills at the start-up's clearing, each at another record's line.
  constexpr int kStartupKills = 15;
  for (int i = 0; i < kStartupKills; ++i) {
    SCOPED_TRACE("start-up kill " + std::to_string(i + 1));
    ASSERT_NO_FATAL_FAILURE(StartOnFreshRecords(versions, options));
    ASSERT_TRUE(KillAtLine(" is cleared: ", 1 + i % kSettled)) << ReadFile(Log()).substr(from_);
    ExpectEveryRecordWhole();
  }

  // 15 kills at the end of the control centre's update of LUMO Service,
  // whose look-ups fail: its record held the main SDK's failure 4, still
  // behind, and gets the item's 1 for its own offer beside that entry.
  ASSERT_TRUE(runnertest::StartContentPeer(peer_, root_ / "peer", runnertest::kAccessToken));
  peer_.Control(R"({"faults": {"list": {"mode": "500"}}})");
  const std::string sdkEntry = "versioninfo.ini|MainSDK|LocalVersion=2.1";
  const std::string itemVersions = versions + "[MainSDK]\nLocalVersion=2.0\nServerVersion=2.1\nErrorCode=0\n" +
                                   "[LightingService]\nLocalVersion=1.0\nServerVersion=1.1\nErrorCode=4\n"
                                   "ErrorCodeFor=" + sdkEntry + "\n";
  const Keys before{L"4", Utf8ToWide(sdkEntry), std::nullopt};
  constexpr int kItemKills = 15;
  for (int i = 0; i < kItemKills; ++i) {
    SCOPED_TRACE("item end kill " + std::to_string(i + 1));
    ASSERT_NO_FATAL_FAILURE(StartOnFreshRecords(itemVersions, options));
    ASSERT_TRUE(runnertest::WaitFor([&]() { return app_.Connect(); }, 60000));
    Register(3);
    ASSERT_TRUE(app_.Send(3, 87, "LUMO Service"));
    ASSERT_TRUE(KillAtLine("LUMO Service is not updated: offered ", 1)) << ReadFile(Log()).substr(from_);
    ExpectEveryRecordWhole();
    // The item's record: the old failure whole, or the item's 1 with the
    // SDK's entry still beside its own.
    const Keys kept = KeysOf(RecordFile("versioninfo.ini"), L"LightingService");
    SCOPED_TRACE("[LightingService] " + Shown(kept));
    if (kept.code == L"4") {
      EXPECT_EQ(kept, before);
    } else {
      EXPECT_EQ(kept.code, L"1");
      ASSERT_TRUE(kept.writtenFor);
      EXPECT_NE(kept.writtenFor->find(Utf8ToWide(sdkEntry)), std::wstring::npos);
      EXPECT_NE(kept.writtenFor->find(L"LocalVersion=1.1"), std::wstring::npos);
      EXPECT_FALSE(kept.mark);
    }
  }
}

// The agent itself, restarted on its records. The mouse's HAL row offers
// "1.2.0.0;rc" (read as 1.2.0.0) and the catalogue names no profile for it,
// so the control centre's update of the mouse installs nothing and is told 1;
// the pad's record holds a failure whose one entry is coded 0, written by
// hand. What the list shows and what each record holds, after each start:
// the mouse 1 for its entry, also after a restart, and 0 once the machine
// shows 1.2.0.0; the pad's entry dropped with its one line at the first
// start, never ErrorCode 0 beside "ErrorCodeFor".
TEST_F(AgentRuns, AFailureForAnOfferOfAnyTextStandsAcrossARestartAndACodeOf0IsNone) {
  const fs::path records = Local(L"C:\\ProgramData\\Kova\\Vyx Pulse Agent\\deviceinfo.ini");
  const fs::path log = Local(L"C:\\ProgramData\\Kova\\Vyx Pulse Agent\\VyxPulseAgent.log");
  WriteFile(records,
            "[Vyx Mouse_046D0001]\nPlugin=1\nName=Vyx Mouse\nPID=046D0001\nDeviceType=Mouse\nHALCount=1\n"
            "LocalVersion=1.1.0.0\nServerVersion=1.2.0.0;rc\nErrorCode=0\n"
            "[Vyx Pad_046D0002]\nPlugin=1\nName=Vyx Pad\nPID=046D0002\nDeviceType=Mouse\nHALCount=1\n"
            "LocalVersion=1.1.0.0\nServerVersion=1.2.0.0\nErrorCode=1\nErrorCodeFor=LocalVersion=1.2.0.0@0\n");
  const auto keyOf = [&records](const wchar_t* section, const wchar_t* key) {
    platform::ini::ClearCache();
    return WideToUtf8(platform::ini::Read(records, section, key).value_or(L"-"));
  };
  // The list's ErrorCode for `name` ("" when it is not listed).
  const auto listed = [this](const std::string& name) {
    EXPECT_TRUE(app_.Send(3, 81));
    const auto answer = app_.Receive();
    if (!answer || answer->type != 82) return std::string("no list");
    const std::string& xml = answer->payload;
    const size_t at = xml.find("\"" + name + "\"");
    if (at == std::string::npos) return std::string();
    const size_t code = xml.find("ErrorCode=\"", xml.rfind('<', at));
    if (code == std::string::npos) return std::string();
    const size_t from = code + std::strlen("ErrorCode=\"");
    return xml.substr(from, xml.find('"', from) - from);
  };
  // Ends the agent, runs `whileDown`, and starts it again.
  const auto restart = [this](const std::string& console, const std::function<void()>& whileDown) {
    app_.Close();
    kill(agent_.Pid(), SIGTERM);
    ASSERT_TRUE(agent_.Wait(platform::ProgramMsFor(30000)));
    whileDown();
    LaunchAgent(root_ / console);
    Register(3);
  };

  StartAgent();
  Register(3);
  ASSERT_TRUE(app_.Send(3, 87, "Vyx Mouse"));
  const Frames told = ReceiveUntil(91);
  EXPECT_NE(std::find(told.begin(), told.end(), std::pair<int, std::string>{90, "Vyx Mouse,1"}), told.end());
  EXPECT_EQ(listed("Vyx Mouse"), "1");
  EXPECT_EQ(keyOf(L"Vyx Mouse_046D0001", L"ErrorCode"), "1");
  EXPECT_EQ(keyOf(L"Vyx Mouse_046D0001", L"ErrorCodeFor"), "LocalVersion=1.2.0.0");
  EXPECT_EQ(keyOf(L"Vyx Pad_046D0002", L"ErrorCode"), "0");
  EXPECT_EQ(keyOf(L"Vyx Pad_046D0002", L"ErrorCodeFor"), "-");
  EXPECT_EQ(listed("Vyx Pad"), "0");

  ASSERT_NO_FATAL_FAILURE(restart("console2.out", [] {}));
  EXPECT_EQ(listed("Vyx Mouse"), "1");
  EXPECT_EQ(keyOf(L"Vyx Mouse_046D0001", L"ErrorCode"), "1");
  EXPECT_EQ(keyOf(L"Vyx Mouse_046D0001", L"ErrorCodeFor"), "LocalVersion=1.2.0.0");
  EXPECT_EQ(keyOf(L"Vyx Pad_046D0002", L"ErrorCode"), "0");

  // The mouse's HAL installed by other means while the agent was down.
  ASSERT_NO_FATAL_FAILURE(restart("console3.out", [&records] {
    platform::ini::ClearCache();
    ASSERT_TRUE(platform::ini::Write(records, L"Vyx Mouse_046D0001", L"LocalVersion", L"1.2.0.0"));
  }));
  const std::string mouseListed = listed("Vyx Mouse");
  EXPECT_TRUE(mouseListed.empty() || mouseListed == "0") << mouseListed;
  EXPECT_EQ(keyOf(L"Vyx Mouse_046D0001", L"ErrorCode"), "0");
  EXPECT_EQ(keyOf(L"Vyx Mouse_046D0001", L"ErrorCodeFor"), "-");

  const std::string text = ReadFile(log);
  size_t lines = 0;
  for (size_t at = text.find("names an entry the agent cannot read"); at != std::string::npos;
       at = text.find("names an entry the agent cannot read", at + 1)) {
    ++lines;
  }
  EXPECT_EQ(lines, 1u) << text;
}

TEST_F(AgentRuns, EditorUpdateOneStartsFileCourier) {
  // Plugged in, with nothing newer offered: done.
  WriteFile(Local(L"C:\\ProgramData\\Kova\\Vyx Pulse Agent\\deviceinfo.ini"),
            "[Vyx Mouse_046D0001]\nPlugin=1\nName=Vyx Mouse\nPID=046D0001\nDeviceType=Mouse\nHALCount=1\n"
            "LocalVersion=2\nServerVersion=2\n");
  StartAgent();
  Register(2);
  ASSERT_TRUE(app_.Send(2, 54, "Vyx Mouse"));
  EXPECT_EQ(ReceiveUntil(57), (Frames{{54, "Vyx Mouse"}, {58, "0.5,80"}, {55, "Vyx Mouse,0"}, {57, "[UPDATEEND]"}}));
  EXPECT_TRUE(runnertest::WaitFor([&]() { return ReadFile(root_ / "courier.log") == "Vyx Mouse|Vyx Mouse|1\n"; }))
      << ReadFile(root_ / "courier.log");
}

TEST_F(AgentRuns, ContentUpdateEndsAt100) {
  WriteFile(Local(L"C:\\ProgramData\\Kova\\Vyx Pulse Agent\\deviceinfo.ini"),
            "[Vyx Mouse_046D0001]\nPlugin=1\nName=Vyx Mouse\nPID=046D0001\nDeviceType=Mouse\nHALCount=1\n"
            "LocalVersion=1\nServerVersion=2\nContentCount=1\nContentLocalVersion=1\nContentServerVersion=2\n");
  StartAgent();
  Register(2);
  ASSERT_TRUE(app_.Send(2, 6));
  std::vector<int32_t> figures = PollUntilEnd();
  ASSERT_FALSE(figures.empty());
  EXPECT_EQ(figures.back(), 100);
  EXPECT_TRUE(ConsoleShows("[VidodezUpdate] Vyx Mouse_046D0001 Hal"));
  EXPECT_TRUE(ConsoleShows("[VidodezUpdate] Vyx Mouse_046D0001 Content"));
  EXPECT_TRUE(ConsoleShows("[VidodezUpdate][updatepct] End"));

}

TEST_F(AgentRuns, ContentUpdateWithoutTokenGives813) {
  StartAgent(false);
  Register(2);
  ASSERT_TRUE(app_.Send(2, 6));
  const std::vector<int32_t> figures = PollUntilEnd();
  ASSERT_FALSE(figures.empty());
  EXPECT_EQ(figures.back(), 813);
}

}  // namespace
