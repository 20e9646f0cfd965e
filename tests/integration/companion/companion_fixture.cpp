/*
 * Gives each companion test a machine in a known state and a content service with its own
 * catalogue, and writes the shell scripts that play the installers. A test writes its packages
 * first, which notes their digests, then calls Serve, which puts those digests into the catalogue,
 * starts the service and fetches a token. The scripts append their runs to calls.txt, and the
 * tests compare that and the new part of the log with what they expect. Log, pipe and download
 * library are set up once per process; records, registry keys and package files are cleared before
 * each test.
 */
#include "companion_fixture.h"

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include <cpprest/json.h>

#include "platform/clock.h"
#include "platform/ini.h"
#include "platform/paths.h"
#include "platform/registry.h"
#include "platform/scm.h"
#include "platform/text.h"
#include "service/content/access_token.h"
#include "service/content/netpull_binding.h"
#include "service/content/server_mode.h"
#include "service/host/constants.h"
#include "service/host/hashers.h"
#include "service/host/ini_records.h"
#include "service/host/log.h"
#include "service/host/state.h"
#include "service/ipc/pipe_client.h"
#include "service/workers/request_table.h"
#include "own_root_main.h"
#include "pipe_centre.h"
#include "temp_root.h"

namespace companiontest {

namespace reg = platform::registry;

namespace {
// Both ends take this one value: SetUpTestSuite writes it to the registry settings and
// ContentPeer::Start passes it to the service.
constexpr const char* kAccessToken = "5bfba6c769c068a5562db572ef4c6e3daac0c179";
constexpr const char* kHost = "content.vyxpulse.test";
// Keyed by file name and filled by NoteDigest. SetUp does not clear it, so a digest outlives its
// deleted file until the same name is written again.
std::map<std::string, std::string> packageDigests;

// Inside single quotes the shell takes everything literally, so backslashes and spaces of registry
// keys survive. A quote in the text closes the string, adds an escaped quote and opens it again:
// it's becomes 'it'\''s'.
std::string Quote(const std::string& text) {
  std::string out = "'";
  for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}
}  // namespace

fs::path Root() { return std::getenv("VYX_ROOT"); }
fs::path FilesDir() { return Root() / "www"; }
std::string Vyxreg() { return std::string(VYX_BIN_DIR) + "/vyxreg"; }
std::string Vyxsc() { return std::string(VYX_BIN_DIR) + "/vyxsc"; }

std::string RegisterLine(const std::string& key, const std::string& value, const std::string& version) {
  return Quote(Vyxreg()) + " add " + Quote("HKLM\\" + key) + " /v " + Quote(value) + " /d " + Quote(version) +
         " /f >/dev/null";
}
std::string UnregisterLine(const std::string& key) {
  return Quote(Vyxreg()) + " delete " + Quote("HKLM\\" + key) + " /f >/dev/null";
}
// The quoted name and the double-quoted arguments join into one word for printf, so each run gives
// one line. A run without arguments leaves a trailing space: "setup.exe ", as the tests expect it.
std::string RecordLine(const std::string& name) {
  return "printf '%s\\n' " + Quote(name) + "\" $*\" >> " + Quote((Root() / "calls.txt").string());
}
// Nothing stops the script at a failing line; it ends with the status of its last line unless a
// line exits by itself.
std::string Script(const std::vector<std::string>& lines) {
  std::string text = "#!/bin/sh\n";
  for (const std::string& line : lines) text += line + "\n";
  return text;
}
// No file means that no installer ran, and gives an empty list.
std::vector<std::string> Calls() {
  std::vector<std::string> out;
  std::ifstream in(Root() / "calls.txt");
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

namespace {
// Hashes the file as it lies on disk. A failed ASSERT returns from this function only: the old
// digest stays and the caller goes on.
void NoteDigest(const std::string& file) {
  std::ifstream in(FilesDir() / file, std::ios::binary);
  std::string digest;
  ASSERT_TRUE(Sha256Hasher->HashStream(in, digest));
  packageDigests[file] = digest;
}
}  // namespace

void WritePackage(const std::string& file, const std::vector<ziptest::Entry>& entries) {
  ASSERT_TRUE(ziptest::WriteZip(FilesDir() / file, entries));
  NoteDigest(file);
}

// Without the second NoteDigest the catalogue would list the whole file's digest, and the cut
// package would fail the digest check instead of the unpacking.
void CutPackage(const std::string& file, double keep) {
  ASSERT_TRUE(ziptest::CutFile(FilesDir() / file, keep));
  NoteDigest(file);
}

std::string PackageDigest(const std::string& file) { return packageDigests[file]; }

web::json::value ProfileValue(const Profile& p) {
  web::json::value v;
  v["id"] = web::json::value::number(p.id);
  v["category"] = web::json::value::number(p.category);
  v["model"] = web::json::value::string(p.model);
  v["version"] = web::json::value::string(p.version);
  v["parameters"] = web::json::value::string(p.parameters);
  v["advanced_param1"] = web::json::value::string("");
  v["advanced_param2"] = web::json::value::string("");
  v["advanced_param3"] = web::json::value::string("");
  // A profile without a package carries the text "null", not a JSON null.
  v["package"] = p.packageFile.empty() ? web::json::value::string("null")
                                       : web::json::value::string("{base}/files/" + p.packageFile);
  v["md5"] = web::json::value::string("");
  // Read when the catalogue is built, so the package must be written before Serve; an unknown name
  // yields an empty digest.
  v["file_hash_sha256"] = web::json::value::string(p.packageFile.empty() ? "" : packageDigests[p.packageFile]);
  v["prerequisites"] = web::json::value::null();
  v["modify_date"] = web::json::value::string(p.modifyDate);
  v["brand"] = web::json::value::number(1);
  v["status"] = web::json::value::number(1);
  return v;
}

std::string ProfileText(const Profile& p) {
  std::string text = ProfileValue(p).serialize();
  const std::string base = "{base}";
  const size_t at = text.find(base);
  if (at != std::string::npos) text.replace(at, base.size(), std::string("https://") + kHost);
  return text;
}

void ContentPeer::Start(const std::vector<Profile>& profiles) {
  Stop();
  web::json::value list = web::json::value::array();
  size_t n = 0;
  for (const Profile& p : profiles) list[n++] = ProfileValue(p);
  web::json::value catalogue;
  catalogue["profiles"] = list;
  catalogue["dependencies"] = web::json::value::object();
  const fs::path work = Root() / "peer";
  fs::create_directories(work);
  fs::create_directories(FilesDir());
  // The temporary stream closes at the end of this statement, so the catalogue is complete on disk
  // before the service starts.
  std::ofstream(work / "catalogue.json") << catalogue.serialize();
  ASSERT_TRUE(peer_.Start(work, {"python3", PEER_SCRIPT, "--catalogue", (work / "catalogue.json").string(),
                                 "--access-token", kAccessToken, "--files", FilesDir().string()}));
}

std::vector<std::string> ContentPeer::Requests() const {
  std::vector<std::string> out;
  for (const vyxtest::ContentRequest& r : peer_.Requests()) out.push_back(r.method + " " + r.path);
  return out;
}

std::vector<std::string> ContentPeer::RequestsAt(const std::string& host) const {
  std::vector<std::string> out;
  for (const vyxtest::ContentRequest& r : peer_.Requests()) {
    // Matches the start of the Host header, so a port after the name does not matter.
    if (r.host.rfind(host, 0) == 0) out.push_back(r.method + " " + r.path + " " + r.authorization);
  }
  return out;
}

int ContentPeer::Count(const std::string& line) const {
  int n = 0;
  // The whole line must be equal: a query with a further "&category__id__exact=13" is not counted
  // for the shorter one.
  for (const std::string& r : Requests()) n += r == line;
  return n;
}

ContentPeer Companion::peer_;
std::unique_ptr<peers::ControlCentrePipe> Companion::centre_;

void Companion::SetUpTestSuite() {
  // Once per process: the pipe client and the bound library live as long as it.
  static bool ready = false;
  if (ready) return;
  // Set before the steps below, so suites that follow a failed ASSERT do not repeat them.
  ready = true;
  fs::create_directories(platform::MapWindowsPath(std::string_view(LogFilePath)).parent_path());
  InitLogging();
  DebugLogEnabled = true;
  reg::Key settings = reg::Key::Create(reg::Hive::LocalMachine, L"SOFTWARE\\Kova\\VyxPulseAgentPackage");
  settings.Set(kContentHostSetting, reg::Value::String(Utf8ToWide(kHost)));
  settings.Set(kProductionAccessTokenSetting, reg::Value::String(Utf8ToWide(kAccessToken)));
  // A machine whose network is up, and the real download library in its place.
  vyxtest::WriteFile(Root() / "machine" / "network", "0x40");
  const fs::path library = platform::MapWindowsPath(NetpullLibraryPath);
  fs::create_directories(library.parent_path());
  fs::copy_file(NETPULL_DLL, library, fs::copy_options::overwrite_existing);
  ASSERT_EQ(BindDownloadLibrary(NetpullLibraryPath), 1);
  centre_ = std::make_unique<peers::ControlCentrePipe>();
  ASSERT_TRUE(vyxtest::ConnectPipeClient(*centre_));
}

// Tests with several cases call this again for each case, so it must stay repeatable within one
// test.
void Companion::SetUp() {
  for (const std::wstring& file : {VersionInfoIniPath, OptionInfoIniPath, DeviceInfoIniPath}) {
    vyxtest::WriteFile(platform::MapWindowsPath(file), "");
  }
  fs::remove(Root() / "calls.txt");
  std::error_code error;
  fs::remove_all(FilesDir(), error);
  for (const wchar_t* key : {L"SOFTWARE\\WOW6432Node", L"SOFTWARE\\Kova\\RAMPART HOUSE Service",
                             L"SOFTWARE\\Kova\\LUMO lighting effect add-on x64", L"SOFTWARE\\Kova\\FWVersion",
                             L"HARDWARE", L"WOW6432Node"}) {
    reg::DeleteTree(reg::Hive::LocalMachine, key);
  }
  reg::DeleteTree(reg::Hive::ClassesRoot, L"WOW6432Node");
  // Only this value goes: the same key holds the content host and token settings, which are
  // written once per process.
  reg::Key::Open(reg::Hive::LocalMachine, L"SOFTWARE\\Kova\\VyxPulseAgentPackage").DeleteValue(L"OptionHalVersion");
  // The record files were rewritten behind the ini layer's back, so its cached readings must go.
  platform::ini::ClearCache();
  UpdateError = 0;
  UpdatePercentage = 0;
  RestartNeeded = false;
  NeedStartFramework = false;
  centre_->ClearFrames();
  sleeps_.clear();
  // The flows' own sleeps are recorded and skipped; other threads sleep.
  const std::thread::id self = std::this_thread::get_id();
  // The callback holds this fixture, so TearDown takes it out before the fixture is gone. Only the
  // test's own thread touches sleeps_, which therefore needs no lock; the values are recorded
  // unscaled.
  platform::SetSleeper([this, self](uint64_t ms) {
    if (std::this_thread::get_id() == self) {
      sleeps_.push_back(ms);
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(platform::ScaledMs(ms)));
    }
  });
  // Taken last, so NewLog leaves out whatever was logged before the test's body.
  from_ = vyxtest::ReadFile(platform::MapWindowsPath(std::string_view(LogFilePath))).size();
}

void Companion::TearDown() {
  platform::SetSleeper({});
  peer_.Stop();
  for (const std::wstring& name : platform::scm::ListServices()) {
    platform::scm::Status status;
    // Process id 0 must be skipped: kill with 0 would signal the test's own process group. The
    // negative id reaches the service's group with its children, the plain one a service that
    // leads no group.
    if (platform::scm::QueryStatus(name, status) == 0 && status.processId != 0) {
      ::kill(-static_cast<pid_t>(status.processId), SIGKILL);
      ::kill(static_cast<pid_t>(status.processId), SIGKILL);
    }
    platform::scm::DeleteService(name);
  }
}

void Companion::Serve(const std::vector<Profile>& profiles) {
  peer_.Start(profiles);
  // This request shows in the service's list too: tests that count token requests start from one.
  GetLimitedToken(true);
  ASSERT_TRUE(TokenValid.load());
}

std::string Companion::NewLog() const {
  const std::string text = vyxtest::ReadFile(platform::MapWindowsPath(std::string_view(LogFilePath)));
  // A log no longer than the mark gives an empty text; substr past the end would throw.
  return from_ < text.size() ? text.substr(from_) : std::string();
}

std::wstring Companion::Version(const std::wstring& section, const std::wstring& key) {
  return ReadIniString(section, key, VersionInfoIniPath);
}
std::wstring Companion::Option(const std::wstring& section, const std::wstring& key) {
  return ReadIniString(section, key, OptionInfoIniPath);
}
void Companion::SetHklm(const std::wstring& key, const std::wstring& name, const std::wstring& text) {
  reg::Key::Create(reg::Hive::LocalMachine, key).Set(name, reg::Value::String(text));
}

}  // namespace companiontest

int main(int argc, char** argv) {
  // The pipe client's thread goes on retrying: the process ends without static destructors.
  vyxtest::RunTestsInOwnRoot(argc, argv, "vyx-companion-");
}
