// Shared set-up of the netpull integration tests (see netpull_fixture.h).
#include "netpull_fixture.h"

#include <dlfcn.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <regex>
#include <sstream>
#include <thread>

// Runs the real library against a child file server inside a throw-away folder. SetUp lays out the
// folder, points VYX_ROOT at it and only then calls Load, which binds the exports into api_. Tests
// put files under www_, start peer_ and hand the library Windows-style targets, which Linux maps
// back to paths under root_. The server is steered through a control file and observed through its
// log. TearDown stops the server, unloads the library, prints its log after a failure and removes
// the folder.
extern char** environ;

namespace nptest {

namespace fs = std::filesystem;

// Load stores the address of the i-th name in the i-th pointer of Api, so this order must match
// the struct's fields. A swapped pair would still resolve and then call the wrong function.
const std::vector<std::string>& ExportNames() {
  static const std::vector<std::string> names = {
      "getDownLoadFullHandle", "getDownLoadFullHandleByUrl", "getDownLoadHandleByUrl",
      "getDownLoadHandle", "getDownLoadFileInfo", "setIgnoreCertCheck", "setDownLoadInterruptReport",
      "setReportContextCallBack", "changeReportMinMax", "setServiceFileNotFoundRetryTime",
      "setServiceNotConnectRetryTime", "getDownLoadReportValue", "runDownLoad", "stopDownLoad",
      "freeDownLoadHandle", "isNetWorkConnect", "registerNetWorkListen", "unRegisterNetWorkListen",
      "onDetachLeave", "onGetWebContent", "onGetWebContentSecurityCheck", "onPostWebContent",
      "onFreeWebContent"};
  return names;
}

// Widens char by char without decoding, so it is right for ASCII input only.
std::u16string U16(const std::string& ascii) { return std::u16string(ascii.begin(), ascii.end()); }

std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Writes a sibling .tmp file and renames it over the target. The rename replaces the old file in
// one step, so a process reading the control file meets the old text or the new, not a
// half-written one.
void WriteFile(const fs::path& path, const std::string& content) {
  fs::create_directories(path.parent_path());
  const fs::path tmp = path.string() + ".tmp";
  {
    // The inner scope closes the stream, and so flushes it, before the rename.
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    out << content;
  }
  fs::rename(tmp, path);
}

bool SameFiles(const fs::path& a, const fs::path& b) {
  std::error_code ec;
  if (!fs::exists(a, ec) || !fs::exists(b, ec) || fs::file_size(a) != fs::file_size(b)) return false;
  std::ifstream x(a, std::ios::binary), y(b, std::ios::binary);
  std::vector<char> bx(1 << 20), by(1 << 20);
  while (x && y) {
    x.read(bx.data(), static_cast<std::streamsize>(bx.size()));
    y.read(by.data(), static_cast<std::streamsize>(by.size()));
    // gcount is the length of the last read, so a short final block compares only bytes really
    // read: 1.5 MiB files compare 1 MiB, then 0.5 MiB, and that short read ends the loop.
    if (x.gcount() != y.gcount() || std::memcmp(bx.data(), by.data(), static_cast<size_t>(x.gcount())) != 0) {
      return false;
    }
  }
  return true;
}

// --- Peer -------------------------------------------------------------------------

Peer::~Peer() { Stop(); }

void Peer::Start(const fs::path& work, const fs::path& www, int port, const std::vector<std::string>& settings,
                 const std::vector<std::string>& extraArgs) {
  Stop();
  const std::string tag = std::to_string(port);
  log_ = work / ("peer-" + tag + ".log");
  control_ = work / ("peer-" + tag + ".control");
  const fs::path ready = work / ("peer-" + tag + ".ready");
  // A ready file from an earlier start on this port could pass for the new server's, and an old
  // log would add its requests to Requests().
  fs::remove(ready);
  fs::remove(log_);
  const std::string python = fs::exists("/usr/bin/python3") ? "/usr/bin/python3" : "python3";
  std::vector<std::string> args = {python,        PEER_SCRIPT,  "--root",        www.string(),
                                   "--port",      tag,          "--log",         log_.string(),
                                   "--ready",     ready.string(), "--control",   control_.string()};
  for (const std::string& s : settings) {
    args.push_back("--set");
    args.push_back(s);
  }
  args.insert(args.end(), extraArgs.begin(), extraArgs.end());
  ASSERT_TRUE(process_.Start(args)) << "the file server could not be started";
  ASSERT_TRUE(process_.WaitReady(ready)) << "the file server did not start";
}

void Peer::Stop() { process_.Stop(); }

void Peer::Control(const std::string& json) { WriteFile(control_, json); }

// Parses one request per log line. The patterns need exactly one space after the colon, and the
// first match counts. A field that does not match keeps its default, and a log that cannot be
// opened gives an empty list.
std::vector<PeerRequest> Peer::Requests() const {
  std::vector<PeerRequest> out;
  std::ifstream in(log_);
  std::string line;
  static const std::regex method("\"method\": \"([A-Z]+)\"");
  static const std::regex path("\"path\": \"([^\"]*)\"");
  static const std::regex range("\"range\": \"([^\"]*)\"");
  static const std::regex status("\"status\": (\\d+)");
  while (std::getline(in, line)) {
    PeerRequest r;
    r.line = line;
    std::smatch m;
    if (std::regex_search(line, m, method)) r.method = m[1];
    if (std::regex_search(line, m, path)) r.path = m[1];
    if (std::regex_search(line, m, range)) r.range = m[1];
    if (std::regex_search(line, m, status)) r.status = std::stoi(m[1]);
    out.push_back(r);
  }
  return out;
}

// --- NetpullTest --------------------------------------------------------------------

void NetpullTest::SetUp() {
  folder_ = std::make_unique<vyxtest::TempFolder>("netpull-root.");
  root_ = folder_->path();
  www_ = root_ / "www";
  fs::create_directories(www_);
  ::setenv("VYX_ROOT", root_.c_str(), 1);
  // Tests choose these contents by overriding the virtuals, since a test body runs only after
  // Load.
  if (!NetworkFlags().empty()) WriteFile(root_ / "machine" / "network", NetworkFlags());
  if (!LogConfig().empty()) WriteFile(root_ / "drive_c" / "ProgramData" / "KOVA" / "SCD" / "kova.cfg", LogConfig());
  Load();
}

void NetpullTest::TearDown() {
  peer_.Stop();
  Unload();
  // Asked after Unload, so a library that stayed loaded gets its log printed too.
  if (HasFailure()) {  // the library's own log tells why
    const fs::path log = root_ / "drive_c" / "ProgramData" / "KOVA" / "SCD" / "netpull_integration_test_Network.log";
    const std::string text = ReadFile(log);
    std::cerr << "---- netpull log (last 6000 bytes)\n" << text.substr(text.size() > 6000 ? text.size() - 6000 : 0) << "\n";
  }
  std::error_code ec;
  fs::remove_all(root_, ec);
}

void NetpullTest::Load() {
  library_ = ::dlopen(NETPULL_DLL, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(library_, nullptr) << ::dlerror();
  // Api is filled as an array of 23 pointers. The static_assert checks the struct only;
  // ExportNames must stay at 23 names as well, or the loop would leave fields null or write past
  // the struct.
  void** slots = reinterpret_cast<void**>(&api_);
  const auto& names = ExportNames();
  static_assert(sizeof(Api) == 23 * sizeof(void*));
  for (size_t i = 0; i < names.size(); ++i) {
    slots[i] = ::dlsym(library_, names[i].c_str());
    ASSERT_NE(slots[i], nullptr) << names[i];
  }
}

void NetpullTest::Unload() {
  // Null after a failed dlopen or after a test's own Unload, so TearDown can call this in both
  // cases.
  if (library_ == nullptr) return;
  api_.onDetachLeave();
  ::dlclose(library_);
  library_ = nullptr;
  // Unloading must really unload (no thread left running in it, nothing pinning it).
  void* still = ::dlopen(NETPULL_DLL, RTLD_NOW | RTLD_NOLOAD);
  // RTLD_NOLOAD gives a handle only if the library is still resident. That handle holds a
  // reference of its own, hence the second dlclose.
  EXPECT_EQ(still, nullptr) << "netpull.dll stayed loaded";
  if (still != nullptr) ::dlclose(still);
}

// Drops the three-character drive prefix and turns the slashes: C:\dl\a.bin becomes
// drive_c/dl/a.bin under root_. The drive letter is not looked at.
fs::path NetpullTest::Linux(const std::string& windowsPath) const {
  std::string rest = windowsPath.substr(3);  // "C:\"
  for (char& c : rest) {
    if (c == '\\') c = '/';
  }
  return root_ / "drive_c" / rest;
}

fs::path NetpullTest::WriteRandomFile(const std::string& name, uint64_t size, uint32_t seed) {
  const fs::path path = www_ / name;
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  std::vector<uint64_t> block(1 << 17);
  // A zero state would yield only zeros. The 32-bit seed cannot clear the constant's upper half,
  // so no seed leads there. Equal seed and size give equal bytes.
  uint64_t x = 0x9E3779B97F4A7C15ULL ^ seed;
  uint64_t left = size;
  while (left > 0) {
    for (uint64_t& v : block) {
      x ^= x << 13;
      x ^= x >> 7;
      x ^= x << 17;
      v = x;
    }
    const uint64_t n = std::min<uint64_t>(left, block.size() * sizeof(uint64_t));
    out.write(reinterpret_cast<const char*>(block.data()), static_cast<std::streamsize>(n));
    left -= n;
  }
  // Closed before utimes, because a later flush would set the modification time to the present
  // again. Seed 3 gives 1700000300.
  out.close();
  // Distinct seeds give distinct modification times (whole seconds apart).
  timeval times[2] = {{1700000000 + static_cast<time_t>(seed) * 100, 0},
                      {1700000000 + static_cast<time_t>(seed) * 100, 0}};
  ::utimes(path.c_str(), times);
  return path;
}

std::u16string NetpullTest::Url(const std::string& name) { return U16(std::string("https://") + kHost + "/" + name); }

std::u16string NetpullTest::Target(const std::string& name) {
  fs::create_directories(root_ / "drive_c" / "dl");
  return U16("C:\\dl\\" + name);
}

// Matches .dat anywhere in the path, not just as the extension, and does not descend into
// subfolders. Without a dl folder the iterator reports through ec and the list is empty.
std::vector<fs::path> NetpullTest::PartFilesLeft() const {
  std::vector<fs::path> left;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(root_ / "drive_c" / "dl", ec)) {
    if (e.path().string().find(".dat") != std::string::npos) left.push_back(e.path());
  }
  return left;
}

}  // namespace nptest
