// The console session through sd-login: seat0's active session, when it is a
// graphical one, names the user to run as. A simulated machine names its
// console user in machine/console-user instead (no file: nobody is logged on).
#include "platform/console_session.h"

#include <grp.h>
#include <pwd.h>
#include <systemd/sd-login.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>

#include "platform/paths.h"
#include "platform/text.h"

namespace platform::console {
namespace {

struct FreeDeleter {
  void operator()(char* p) const { std::free(p); }
};
using CString = std::unique_ptr<char, FreeDeleter>;

bool IsGraphical(const std::string& type) { return type == "x11" || type == "wayland" || type == "mir"; }

// The user named on a simulated machine, or "" for none.
std::string SimulatedConsoleUser() {
  std::ifstream in(MachineFolder() / "console-user");
  std::string name;
  std::getline(in, name);
  while (!name.empty() && (name.back() == '\r' || name.back() == ' ')) name.pop_back();
  return name;
}

// Variables that name the emulated machine itself: every process on it sees
// the same root (and the same time scale), as every process on Windows sees C:.
constexpr const char* kMachineVariables[] = {"VYX_ROOT", "VYX_TIME_SCALE"};

}  // namespace

std::optional<ConsoleUser> ActiveConsoleUser() {
  std::optional<uid_t> sessionUid;
  std::string simulatedName;
  CString session;
  if (IsSimulatedMachine()) {
    simulatedName = SimulatedConsoleUser();
    if (simulatedName.empty()) return std::nullopt;
  } else {
    char* rawSession = nullptr;
    uid_t uid = 0;
    if (sd_seat_get_active("seat0", &rawSession, &uid) < 0 || !rawSession) return std::nullopt;
    session.reset(rawSession);
    char* rawType = nullptr;
    if (sd_session_get_type(session.get(), &rawType) < 0 || !rawType) return std::nullopt;
    CString type(rawType);
    if (!IsGraphical(type.get()) || sd_session_is_active(session.get()) <= 0) return std::nullopt;
    sessionUid = uid;
  }

  long size = sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(size > 0 ? static_cast<size_t>(size) : 16384);
  passwd pw{};
  passwd* found = nullptr;
  const int looked = sessionUid ? getpwuid_r(*sessionUid, &pw, buffer.data(), buffer.size(), &found)
                                : getpwnam_r(simulatedName.c_str(), &pw, buffer.data(), buffer.size(), &found);
  if (looked != 0 || !found) return std::nullopt;
  const uid_t uid = pw.pw_uid;

  ConsoleUser user;
  user.identity.uid = pw.pw_uid;
  user.identity.gid = pw.pw_gid;
  int count = 64;
  std::vector<gid_t> groups(count);
  if (getgrouplist(pw.pw_name, pw.pw_gid, groups.data(), &count) < 0) {
    groups.resize(count);
    if (getgrouplist(pw.pw_name, pw.pw_gid, groups.data(), &count) < 0) count = 0;
  }
  groups.resize(count);
  user.identity.groups = groups;
  user.home = pw.pw_dir ? pw.pw_dir : "/";

  const std::string name = pw.pw_name ? pw.pw_name : "";
  user.environment = {"HOME=" + user.home,
                      "USER=" + name,
                      "LOGNAME=" + name,
                      "SHELL=" + std::string(pw.pw_shell && *pw.pw_shell ? pw.pw_shell : "/bin/sh"),
                      "PATH=/usr/local/bin:/usr/bin:/bin"};
  const std::string runtime = "/run/user/" + std::to_string(uid);
  std::error_code ec;
  if (std::filesystem::is_directory(runtime, ec)) {
    user.environment.push_back("XDG_RUNTIME_DIR=" + runtime);
    if (std::filesystem::exists(runtime + "/bus", ec)) {
      user.environment.push_back("DBUS_SESSION_BUS_ADDRESS=unix:path=" + runtime + "/bus");
    }
  }
  for (const char* name : kMachineVariables) {
    if (const char* value = std::getenv(name)) user.environment.push_back(std::string(name) + "=" + value);
  }
  char* rawDisplay = nullptr;
  if (session && sd_session_get_display(session.get(), &rawDisplay) >= 0 && rawDisplay) {
    CString display(rawDisplay);
    user.environment.push_back("DISPLAY=" + std::string(display.get()));
  }
  return user;
}

bool LaunchInConsoleSession(const std::wstring& program, const std::vector<std::string>& arguments) {
  const std::optional<ConsoleUser> user = ActiveConsoleUser();
  if (!user) return false;
  const std::filesystem::path file = process::ResolveProgram(program);
  if (file.empty()) return false;
  std::vector<std::string> argv{WideToUtf8(program)};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  process::SpawnOptions options;
  options.environment = user->environment;
  options.replaceEnvironment = true;
  options.nullInput = true;
  // Dropping to the account that already runs us changes nothing, and an
  // unprivileged caller could not set its groups anyway.
  if (user->identity.uid != geteuid() || user->identity.gid != getegid()) options.identity = user->identity;
  process::Child child = process::Spawn(file, argv, options);
  if (!child.Started()) return false;
  child.Detach();
  return true;
}

}  // namespace platform::console
