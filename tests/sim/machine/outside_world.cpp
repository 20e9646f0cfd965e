// The driver services and the console user of a simulated machine.
#include "outside_world.h"

#include <stdlib.h>

#include <fstream>
#include <optional>

#include "platform/paths.h"
#include "platform/registry.h"
#include "platform/scm.h"
#include "platform/text.h"

namespace sim {

namespace {

namespace scm = platform::scm;
namespace reg = platform::registry;

// The driver's two services; only the older one registers a version value.
struct KnownDriver {
  const char* name;
  // Decides whether a section may carry a version key. For an entry with false here, that key ends
  // in the unknown-key error of DriverServicesOf.
  bool versioned;
};
// Names are matched without regard to case but stored in this spelling. InstallDriverServices also
// walks this table to clear old services, so a service missing here would be neither accepted nor
// removed.
constexpr KnownDriver kDrivers[] = {{"Razovuz3", false}, {"Zaduriv2", true}};

// The key is in the 32-bit view of SOFTWARE on 64-bit Windows. Clearing and writing the version
// value share this constant, so a rebuild removes what the last build wrote.
constexpr const wchar_t* kOlderDriverKey = L"SOFTWARE\\WOW6432Node\\Kova\\ZUVIR2";

std::string Where(const Description& d, int line) { return d.name + ":" + std::to_string(line) + ": "; }

// Points VYX_ROOT at `root` while it lives, so the platform's stores are that root's.
class RootScope {
 public:
  // The old value is copied into a string before setenv runs, because the pointer from getenv may
  // no longer be valid after the variable changes.
  explicit RootScope(const std::filesystem::path& root) {
    if (const char* old = ::getenv("VYX_ROOT")) old_ = old;
    ::setenv("VYX_ROOT", root.c_str(), 1);
  }
  // An unset variable and an empty one are told apart: without a saved value the variable is
  // removed again, while an empty one is put back as empty.
  ~RootScope() {
    if (old_) ::setenv("VYX_ROOT", old_->c_str(), 1);
    else ::unsetenv("VYX_ROOT");
  }
  // A copy would restore the variable a second time when it goes, possibly while another scope
  // still relies on its own root.
  RootScope(const RootScope&) = delete;
  RootScope& operator=(const RootScope&) = delete;

 private:
  std::optional<std::string> old_;
};

std::wstring DriverFile(const std::string& name) {
  return L"C:\\Windows\\System32\\drivers\\" + Utf8ToWide(name) + L".sys";
}

}  // namespace

// Mistakes are added to errors and reading goes on, so one pass reports as many as it can. The
// services come back in the order of their sections.
std::vector<DriverService> DriverServicesOf(const Description& d, std::vector<std::string>& errors) {
  std::vector<DriverService> services;
  bool none = false;
  if (const Section* driver = d.Find("driver")) {
    if (auto v = driver->Find("services")) {
      if (Lower(*v) == "none") none = true;
      else errors.push_back(Where(d, driver->line) + "services = none is the only value (name the services in "
                                                     "[driver-service NAME] sections)");
    }
  }
  const auto sections = d.OfKind("driver-service");
  if (none && !sections.empty())
    errors.push_back(Where(d, sections.front()->line) + "[driver-service] with [driver] services = none");
  // When services = none meets [driver-service] sections, the contradiction is reported above and
  // none wins: the list stays empty.
  if (none) return services;
  // The default service takes its other values from the struct: running, with no version.
  if (sections.empty()) return {DriverService{"Razovuz3"}};

  for (const Section* s : sections) {
    const KnownDriver* known = nullptr;
    for (const KnownDriver& k : kDrivers)
      if (Lower(s->argument) == Lower(k.name)) known = &k;
    if (!known) {
      errors.push_back(Where(d, s->line) + "unknown driver service '" + s->argument + "' (Razovuz3 or Zaduriv2)");
      continue;
    }
    // Names can be compared exactly here, since both sides come from kDrivers and have its
    // spelling.
    for (const DriverService& earlier : services)
      if (earlier.name == known->name) errors.push_back(Where(d, s->line) + "driver service named twice");
    DriverService service{known->name};
    for (const Entry& e : s->entries) {
      if (e.key == "state") {
        const std::string state = Lower(e.value);
        // With a state that is neither word, the service keeps its default of running, and the
        // error marks the scenario as wrong.
        if (state == "running" || state == "stopped") service.running = state == "running";
        else errors.push_back(Where(d, e.line) + "state is running or stopped");
      } else if (e.key == "version" && known->versioned) {
        uint64_t n = 0;
        if (!ParseNumber(e.value, n) || n > 0xFFFFFFFFu) errors.push_back(Where(d, e.line) + "bad version");
        service.hasVersion = true;
        service.version = static_cast<uint32_t>(n);
      } else {
        errors.push_back(Where(d, e.line) + "unknown key '" + e.key + "' in [driver-service " + known->name + "]");
      }
    }
    services.push_back(service);
  }
  return services;
}

void InstallDriverServices(const std::filesystem::path& root, const std::vector<DriverService>& services,
                           std::vector<std::string>& errors) {
  // Has to come before the first service manager, registry or path call, as these follow VYX_ROOT.
  // The early return below restores the variable too.
  RootScope scope(root);
  if (scm::OpenManager() != scm::kSuccess) {
    errors.push_back("cannot open the service manager under " + root.string());
    return;
  }
  // What an earlier build left goes first: a rebuilt machine has only what its scenario says.
  for (const KnownDriver& k : kDrivers) {
    const std::wstring name = Utf8ToWide(k.name);
    scm::Status status;
    // Stopping comes before deleting because Windows only marks a running service for deletion.
    // The results are ignored, since on a fresh root neither service is there.
    scm::ControlService(name, scm::kControlStop, status);
    scm::DeleteService(name);
  }
  if (reg::Key older = reg::Key::Open(reg::Hive::LocalMachine, kOlderDriverKey); older.IsOpen())
    older.DeleteValue(L"Version");

  for (const DriverService& s : services) {
    const std::filesystem::path file = platform::MapWindowsPath(std::wstring_view(DriverFile(s.name)));
    std::error_code ec;
    std::filesystem::create_directories(file.parent_path(), ec);
    std::ofstream(file) << "Stand-in for the " << s.name
                        << " driver of the port and memory driver (simulated machine, demo and tests only).\n";
    scm::Config config;
    config.name = Utf8ToWide(s.name);
    config.displayName = config.name;
    config.binaryPath = DriverFile(s.name);
    config.serviceType = scm::kKernelDriver;
    config.startType = scm::kSystemStart;
    // A service that could not be registered is neither started nor given its version value; the
    // next one is still tried.
    if (uint32_t err = scm::CreateService(config); err != scm::kSuccess) {
      errors.push_back("cannot register the driver service " + s.name + " (" + std::to_string(err) + ")");
      continue;
    }
    if (s.running) {
      if (uint32_t err = scm::StartService(config.name); err != scm::kSuccess)
        errors.push_back("cannot start the driver service " + s.name + " (" + std::to_string(err) + ")");
    }
    // Does not depend on the state: a stopped service with a version in its section gets its
    // registry value as well.
    if (s.hasVersion &&
        reg::Key::Create(reg::Hive::LocalMachine, kOlderDriverKey).Set(L"Version", reg::Value::DWord(s.version)) != 0)
      errors.push_back("cannot register the version of " + s.name);
  }
}

void WriteConsoleUser(const Description& d, const std::filesystem::path& machineFolder,
                      std::vector<std::string>& errors) {
  // Without [console] no file is written. BuildMachineFolder has emptied the folder before this
  // call, so no user of an earlier build remains either.
  const Section* console = d.Find("console");
  if (!console) return;
  for (const Entry& e : console->entries)
    if (e.key != "user") errors.push_back(Where(d, e.line) + "unknown key '" + e.key + "' in [console]");
  const std::string user = console->Get("user");
  if (user.empty() || user.find_first_of(" \t/:") != std::string::npos) {
    errors.push_back(Where(d, console->line) + "[console] needs user = an account name");
    return;
  }
  std::ofstream(machineFolder / "console-user") << user << "\n";
}

}  // namespace sim
