// The service control manager emulation. Records live in <root>/services/ as
// "<key>.service" text files (docs/service-manager.md); every read-modify-write
// holds an exclusive flock on <root>/services/.lock, and every write replaces
// the record through a temporary file and a rename.
#include "platform/scm.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <thread>

#include "platform/clock.h"
#include "platform/failure_log.h"
#include "platform/file_store_internal.h"
#include "platform/key_value.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "platform/text.h"

namespace platform::scm {
namespace {

// RegisterServiceCtrlHandler reports this when no dispatcher is active in the process or the
// active one serves another name.
constexpr uint32_t kServiceNotInExe = 1083;
// StartService puts this variable with the service name into the child's environment, and
// StartServiceCtrlDispatcher refuses to connect without it.
constexpr const char* kMarkerVariable = "VYX_SCM_SERVICE";
constexpr uint32_t kInitialStartWaitHintMs = 2000;

// Config and status are the parts handed to callers; the remaining fields are the manager's own
// bookkeeping, shared between processes through the record file.
struct Record {
  Config config;
  Status status;
  uint64_t processStart = 0;   // start time of the process in clock ticks since boot
  bool connected = false;      // the process reached the dispatcher
  // Raised by the dispatcher after each control it has handled. ControlService notes the value
  // before it sends a signal and waits for a higher one.
  uint64_t controlsAnswered = 0;
  // Set when a service is deleted before it has stopped; the record is removed once the service is
  // found or reported stopped.
  bool deletePending = false;
};

// The file-name key of a service name: lower case, unsafe bytes as %XX.
std::string Key(std::wstring_view name) {
  const std::string utf8 = WideToUtf8(ToLower(name));
  std::string key;
  for (unsigned char c : utf8) {
    if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_' || c == '.') {
      key += static_cast<char>(c);
    } else {
      // The percent sign is escaped too, so different lower-case names keep different keys: "my
      // svc" becomes "my%20svc", while "my%20svc" becomes "my%2520svc".
      char hex[4];
      std::snprintf(hex, sizeof hex, "%%%02X", c);
      key += hex;
    }
  }
  return key;
}

std::filesystem::path RecordPath(std::wstring_view name) { return DatabaseFolder() / (Key(name) + ".service"); }
std::filesystem::path OutputPath(std::wstring_view name) { return DatabaseFolder() / (Key(name) + ".out"); }
std::filesystem::path HistoryPath(std::wstring_view name) { return DatabaseFolder() / (Key(name) + ".history"); }

// The database lock, held for one operation: <root>/services/.lock.
class DatabaseLock : public detail::StoreFileLock {
 public:
  DatabaseLock() : detail::StoreFileLock(DatabaseFolder() / "") {}
};

uint64_t Number(const std::string& text) {
  char* end = nullptr;
  const unsigned long long v = std::strtoull(text.c_str(), &end, 10);
  // The whole text must be a number: "12x" and an empty text both give 0, so a field absent from a
  // record reads as 0.
  return (end && *end == '\0' && !text.empty()) ? v : 0;
}

bool ParseRecord(const std::filesystem::path& file, Record& r) {
  // This reads the record as it stands. Load adds the check that the process still lives, so call
  // this directly only where a dead process must not be settled.
  std::ifstream in(file, std::ios::binary);
  if (!in) return false;
  std::map<std::string, std::string> kv;
  std::string line;
  while (std::getline(in, line)) {
    // Values are not trimmed, so spaces at the ends of a display name or path survive a write and
    // a read.
    const KeyValueLine pair = ParseKeyValueLine(line, {.trim = false, .sections = false, .comments = "#"});
    if (pair.kind == KeyValueLine::kPair) kv[std::string(pair.name)] = std::string(pair.value);
  }
  // Looking up an absent key yields an empty text, so other missing fields fall back to empty or
  // 0; without a name the file does not count as a record.
  if (kv["Name"].empty()) return false;
  r.config.name = Utf8ToWide(kv["Name"]);
  r.config.displayName = Utf8ToWide(kv["DisplayName"]);
  r.config.binaryPath = Utf8ToWide(kv["BinaryPath"]);
  r.config.serviceType = static_cast<uint32_t>(Number(kv["ServiceType"]));
  r.config.startType = static_cast<uint32_t>(Number(kv["StartType"]));
  r.config.errorControl = static_cast<uint32_t>(Number(kv["ErrorControl"]));
  r.status.serviceType = r.config.serviceType;
  r.status.currentState = static_cast<uint32_t>(Number(kv["State"]));
  // A state outside the known range, including a missing one, is read as stopped.
  if (r.status.currentState < kStopped || r.status.currentState > kPaused) r.status.currentState = kStopped;
  r.status.controlsAccepted = static_cast<uint32_t>(Number(kv["ControlsAccepted"]));
  r.status.win32ExitCode = static_cast<uint32_t>(Number(kv["Win32ExitCode"]));
  r.status.serviceExitCode = static_cast<uint32_t>(Number(kv["ServiceExitCode"]));
  r.status.checkPoint = static_cast<uint32_t>(Number(kv["CheckPoint"]));
  r.status.waitHint = static_cast<uint32_t>(Number(kv["WaitHint"]));
  r.status.processId = static_cast<uint32_t>(Number(kv["ProcessId"]));
  r.processStart = Number(kv["ProcessStart"]);
  r.connected = kv["Connected"] == "1";
  r.controlsAnswered = Number(kv["ControlsAnswered"]);
  r.deletePending = kv["DeletePending"] == "1";
  return true;
}

bool WriteRecord(const Record& r) {
  // The keys must match those in ParseRecord, so a new field has to be added in both places.
  // Callers hold the database lock from reading the record to this write, or another process's
  // change would be lost.
  std::ostringstream out;
  out << "Name=" << WideToUtf8(r.config.name) << "\n"
      << "DisplayName=" << WideToUtf8(r.config.displayName) << "\n"
      << "BinaryPath=" << WideToUtf8(r.config.binaryPath) << "\n"
      << "ServiceType=" << r.config.serviceType << "\n"
      << "StartType=" << r.config.startType << "\n"
      << "ErrorControl=" << r.config.errorControl << "\n"
      << "State=" << r.status.currentState << "\n"
      << "ControlsAccepted=" << r.status.controlsAccepted << "\n"
      << "Win32ExitCode=" << r.status.win32ExitCode << "\n"
      << "ServiceExitCode=" << r.status.serviceExitCode << "\n"
      << "CheckPoint=" << r.status.checkPoint << "\n"
      << "WaitHint=" << r.status.waitHint << "\n"
      << "ProcessId=" << r.status.processId << "\n"
      << "ProcessStart=" << r.processStart << "\n"
      << "Connected=" << (r.connected ? 1 : 0) << "\n"
      << "ControlsAnswered=" << r.controlsAnswered << "\n"
      << "DeletePending=" << (r.deletePending ? 1 : 0) << "\n";
  return detail::WriteFileAtomic(RecordPath(r.config.name), out.str());
}

// One line of <key>.history.
std::string HistoryLine(const Status& status) {
  return "State=" + std::to_string(status.currentState) + " CheckPoint=" + std::to_string(status.checkPoint) +
         " WaitHint=" + std::to_string(status.waitHint) + " Win32ExitCode=" + std::to_string(status.win32ExitCode) +
         "\n";
}

void RemoveRecord(std::wstring_view name) {
  // The error is dropped on purpose of the signature: callers get no result, and a record already
  // gone is no failure.
  std::error_code ec;
  std::filesystem::remove(RecordPath(name), ec);
}

// Field 3 (state) and field 22 (start time) of /proc/<pid>/stat.
bool ProcessInfo(uint32_t pid, char& state, uint64_t& start) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string text;
  if (!in || !std::getline(in, text)) return false;
  // The program name stands in parentheses and may itself hold spaces or a closing parenthesis, so
  // fields are counted from the last one. In "812 (my app) S 1", the text after it begins with the
  // state, field 3.
  const size_t paren = text.rfind(')');
  if (paren == std::string::npos) return false;
  std::istringstream rest(text.substr(paren + 2));
  std::string field;
  rest >> state;
  for (int i = 4; i <= 22 && rest >> field; ++i) {
    if (i == 22) start = Number(field);
  }
  return true;
}

bool ProcessAlive(uint32_t pid, uint64_t recordedStart) {
  if (pid == 0) return false;
  char state = '?';
  uint64_t start = 0;
  if (!ProcessInfo(pid, state, start)) return false;
  // A zombie still has its /proc entry but no longer runs, so it counts as dead.
  if (state == 'Z' || state == 'X') return false;
  // A process number can be reused, so the start time must match as well. A recorded 0 means the
  // time could not be read at the start; then the number alone decides.
  return recordedStart == 0 || start == recordedStart;
}

// Loads a record under the lock and settles a service whose process is gone.
bool Load(std::wstring_view name, Record& r) {
  // The caller must hold the database lock, since this may rewrite or remove the record. False
  // means that there is no such service, or that it was marked for deletion and has just been
  // removed.
  if (!ParseRecord(RecordPath(name), r)) return false;
  if (IsDriverType(r.config.serviceType)) return true;  // no process to lose
  // A process that died without reporting a stop leaves its last state in the record; the next
  // caller to load it turns that into a stop with kProcessAborted.
  if (r.status.currentState != kStopped && !ProcessAlive(r.status.processId, r.processStart)) {
    r.status.currentState = kStopped;
    r.status.win32ExitCode = kProcessAborted;
    r.status.checkPoint = 0;
    r.status.waitHint = 0;
    r.status.controlsAccepted = 0;
    r.status.processId = 0;
    r.connected = false;
    if (r.deletePending) {
      RemoveRecord(r.config.name);
      return false;
    }
    WriteRecord(r);
  }
  return true;
}

// Polls `done` every few real milliseconds for at most `timeoutMs` of program time.
template <typename Done>
bool WaitFor(Done done, uint32_t timeoutMs) {
  const uint64_t start = TickMs();
  const double scale = TimeScale();
  // The step is 5 real milliseconds expressed in program time: a scale of 0.5 gives 10, and a
  // scale of 10 gives 0, which is raised to 1 so that the loop still sleeps.
  const uint64_t step = std::max<uint64_t>(1, static_cast<uint64_t>(5.0 / (scale > 0 ? scale : 1.0)));
  while (true) {
    // Tested before the time, so the condition is tried at least once even with a timeout of 0,
    // and once more after the last, shortened sleep.
    if (done()) return true;
    const uint64_t elapsed = TickMs() - start;
    if (elapsed >= timeoutMs) return false;
    SleepMs(std::min<uint64_t>(step, timeoutMs - elapsed));
  }
}

// A record holds one field per line: no text of it may hold a control character.
bool HasControlCharacter(std::wstring_view text) {
  // A line feed in a name or path would start a new line in the record, which ParseRecord would
  // read as another field.
  for (wchar_t c : text) {
    if (c < 0x20 || c == 0x7F) return true;
  }
  return false;
}

bool ValidName(std::wstring_view name) {
  return !name.empty() && name.size() <= 256 && name.find_first_of(L"\\/") == std::wstring_view::npos &&
         !HasControlCharacter(name);
}

// The dispatcher of this process.
struct Dispatcher {
  // Guards the fields below, which the dispatcher loop shares with the threads that register a
  // handler or report a status.
  std::mutex lock;
  std::wstring name;
  bool active = false;
  HandlerFunction handler;
  // The event descriptor that ends the dispatcher loop when a stop is reported; -1 while there is
  // none to write to.
  int wakeFd = -1;
};

Dispatcher& ThisDispatcher() {
  static Dispatcher d;
  return d;
}

// A process has one dispatcher state and so one service, which is why a fixed nonzero handle is
// enough; 0 is the failure value.
constexpr StatusHandle kHandle = 0x5C3;

}  // namespace

std::filesystem::path DatabaseFolder() { return SystemRoot() / "services"; }

uint32_t OpenManager() {
  std::error_code ec;
  std::filesystem::create_directories(DatabaseFolder(), ec);
  // An existing folder is no error for create_directories, so the access test is what finds a
  // database this user cannot read and write.
  if (ec || access(DatabaseFolder().c_str(), R_OK | W_OK) != 0) return kAccessDenied;
  return kSuccess;
}

uint32_t CreateService(const Config& config) {
  if (!ValidName(config.name)) return kInvalidName;
  if (config.serviceType != kOwnProcess && !IsDriverType(config.serviceType)) return kInvalidParameter;
  if (config.binaryPath.empty() || HasControlCharacter(config.binaryPath) ||
      HasControlCharacter(config.displayName)) {
    return kInvalidParameter;
  }
  DatabaseLock hold;
  if (!hold.Held()) return kAccessDenied;
  Record existing;
  // Load and not ParseRecord: a service marked for deletion whose process has died is removed
  // here, which frees the name for the new record.
  if (Load(config.name, existing)) return existing.deletePending ? kServiceMarkedForDelete : kServiceExists;
  Record r;
  r.config = config;
  if (r.config.displayName.empty()) r.config.displayName = config.name;
  r.status.serviceType = config.serviceType;
  return WriteRecord(r) ? kSuccess : kAccessDenied;
}

uint32_t DeleteService(std::wstring_view name) {
  DatabaseLock hold;
  Record r;
  if (!Load(name, r)) return kServiceDoesNotExist;
  if (r.deletePending) return kServiceMarkedForDelete;
  if (r.status.currentState == kStopped) {
    RemoveRecord(r.config.name);
    return kSuccess;
  }
  // The service has not stopped, so its record must stay for now. It goes when SetServiceStatus
  // reports the stop, when Load finds the process dead, when a driver gets the stop control, or
  // when a pending start fails.
  r.deletePending = true;
  return WriteRecord(r) ? kSuccess : kAccessDenied;
}

namespace {
// One member of a service's record, read under the database lock.
template <class Part>
uint32_t QueryRecord(std::wstring_view name, Part Record::*part, Part& out) {
  DatabaseLock hold;
  Record r;
  // Because this goes through Load, a query never shows a dead process as running, and a mere
  // query can rewrite the record.
  if (!Load(name, r)) return kServiceDoesNotExist;
  out = r.*part;
  return kSuccess;
}
}  // namespace

uint32_t QueryConfig(std::wstring_view name, Config& config) { return QueryRecord(name, &Record::config, config); }

uint32_t QueryStatus(std::wstring_view name, Status& status) { return QueryRecord(name, &Record::status, status); }

std::vector<std::wstring> ListServices() {
  std::vector<std::wstring> names;
  DatabaseLock hold;
  std::error_code ec;
  for (std::filesystem::directory_iterator it(DatabaseFolder(), ec), end; !ec && it != end; it.increment(ec)) {
    // The folder also holds the .out and .history files, which are passed over here.
    if (it->path().extension() != ".service") continue;
    Record r;
    // Only names are wanted, so processes are not checked. A service marked for deletion is left
    // out even while it still runs.
    if (ParseRecord(it->path(), r) && !r.deletePending) names.push_back(r.config.name);
  }
  return names;
}

Status WaitWhilePending(std::wstring_view name, uint32_t pending) {
  constexpr uint32_t kMinimumPollMs = 100;
  Status status;
  // With no such service the caller gets a default Status, not an error.
  if (QueryStatus(name, status) != kSuccess) return status;
  const uint64_t begin = TickMs();
  uint64_t lastAdvance = begin;
  uint32_t checkPoint = status.checkPoint;
  while (status.currentState == pending) {
    const uint64_t waited = TickMs() - begin;
    if (waited >= kPendingWaitLimitMs) break;
    // Sleeps for the service's own wait hint, at least 100 ms, but never past the overall limit. A
    // hint of 0 polls every 100 ms; a hint of 2000 sleeps 2000 ms.
    SleepMs(std::min<uint64_t>(std::max(status.waitHint, kMinimumPollMs), kPendingWaitLimitMs - waited));
    Status now;
    if (QueryStatus(name, now) != kSuccess) break;
    // Stalled means still pending with the same check point for longer than the hint allows. This
    // must be worked out before the lines below move the check point on.
    const bool stalled = now.checkPoint == checkPoint && now.currentState == pending &&
                         TickMs() - lastAdvance > std::max(now.waitHint, kMinimumPollMs);
    if (now.checkPoint != checkPoint) {
      checkPoint = now.checkPoint;
      lastAdvance = TickMs();
    }
    // Stored before the stall test ends the loop, so the caller gets the newest status read.
    status = now;
    if (stalled) break;
  }
  return status;
}

uint32_t StartService(std::wstring_view name, const std::vector<std::wstring>& arguments) {
  process::Child child;
  std::wstring recordName;
  {
    // Held from the state check until the child's record is written. Two starts thus cannot both
    // find the service stopped, and a child that reaches its dispatcher early waits for the lock
    // and then finds its own process number.
    DatabaseLock hold;
    Record r;
    if (!Load(name, r)) return kServiceDoesNotExist;
    if (r.deletePending) return kServiceMarkedForDelete;
    if (r.config.startType == kDisabled) return kServiceDisabled;
    if (r.status.currentState != kStopped) return kServiceAlreadyRunning;
    std::vector<std::wstring> command = process::SplitCommandLine(r.config.binaryPath);
    if (command.empty()) return kFileNotFound;
    const std::filesystem::path program = process::ResolveProgram(command.front());
    if (program.empty()) return kFileNotFound;
    // Reached only when the binary path resolves, so a driver with a missing file fails to start
    // just as a program does.
    if (IsDriverType(r.config.serviceType)) {
      // The driver is "loaded": it runs at once and accepts only the stop control.
      r.status = Status{};
      r.status.serviceType = r.config.serviceType;
      r.status.currentState = kRunning;
      r.status.controlsAccepted = kAcceptStop;
      r.connected = true;
      std::ofstream(HistoryPath(r.config.name), std::ios::trunc) << HistoryLine(r.status);
      return WriteRecord(r) ? kSuccess : kAccessDenied;
    }
    // Start arguments follow those already in the binary path: a path of "svc -a" started with "b"
    // runs as svc, -a, b.
    for (const std::wstring& a : arguments) command.push_back(a);
    std::vector<std::string> argv;
    for (const std::wstring& a : command) argv.push_back(WideToUtf8(a));

    process::SpawnOptions options;
    options.environment.push_back(std::string(kMarkerVariable) + "=" + WideToUtf8(r.config.name));
    options.nullInput = true;
    options.outputFile = OutputPath(r.config.name);
    std::error_code ec;
    const std::filesystem::path system32 = MapWindowsPath(std::wstring_view(L"C:\\Windows\\System32"));
    if (std::filesystem::is_directory(system32, ec)) options.workingDirectory = system32;
    // Opening with truncation empties the history, so it covers the current start only.
    std::ofstream(HistoryPath(r.config.name), std::ios::trunc);
    int error = 0;
    child = process::Spawn(program, argv, options, &error);
    if (!child.Started()) return error == EACCES ? kAccessDenied : kFileNotFound;
    r.status = Status{};
    r.status.serviceType = r.config.serviceType;
    r.status.currentState = kStartPending;
    // Until the program reports from its dispatcher, the start gets the
    // manager's own wait hint: a waiting caller must not take a program that
    // is still loading for a start that has stalled.
    r.status.waitHint = kInitialStartWaitHintMs;
    r.status.processId = static_cast<uint32_t>(child.Pid());
    char state;
    uint64_t start = 0;
    // When /proc cannot be read, 0 is stored and ProcessAlive later goes by the process number
    // alone.
    r.processStart = ProcessInfo(r.status.processId, state, start) ? start : 0;
    r.connected = false;
    recordName = r.config.name;
    // Without this record the child could not connect, since its dispatcher looks for its own
    // process number there, so it is ended at once.
    if (!WriteRecord(r)) {
      child.KillGroup();
      return kAccessDenied;
    }
  }
  bool connected = false;
  bool gone = false;
  // Each probe takes the lock and drops it again, because the child needs the same lock to mark
  // itself connected; holding it across the wait would make every start time out.
  WaitFor(
      [&]() {
        Record r;
        DatabaseLock hold;
        // ParseRecord is used so that the probe does not settle a dead process itself; the code
        // after the wait records the reason. This return leaves both flags false, so the start
        // ends as a timeout.
        if (!ParseRecord(RecordPath(recordName), r)) return true;  // deleted meanwhile
        connected = r.connected;
        // Being connected wins: a service that reached its dispatcher and has already finished
        // still counts as started.
        gone = !ProcessAlive(static_cast<uint32_t>(child.Pid()), r.processStart) && !connected;
        return connected || gone;
      },
      kDispatcherConnectMs);
  if (connected) {
    child.Detach();
    return kSuccess;
  }
  child.KillGroup();  // reaps it too when it has ended by itself
  DatabaseLock hold;
  Record r;
  // Read again, because the record may have changed or gone since the last probe. The fresh Status
  // also clears the process number.
  if (ParseRecord(RecordPath(recordName), r)) {
    r.status = Status{};
    r.status.serviceType = r.config.serviceType;
    r.status.win32ExitCode = gone ? kProcessAborted : kServiceRequestTimeout;
    r.connected = false;
    if (r.deletePending) {
      RemoveRecord(recordName);
    } else {
      WriteRecord(r);
    }
  }
  return gone ? kProcessAborted : kServiceRequestTimeout;
}

uint32_t ControlService(std::wstring_view name, uint32_t control, Status& status) {
  Record r;
  uint64_t answered = 0;
  {
    DatabaseLock hold;
    if (!Load(name, r)) return kServiceDoesNotExist;
    // Filled in before the checks, so a refused control still tells the caller the current status.
    status = r.status;
    if (control < kControlStop || control > kControlShutdown) return kInvalidParameter;
    if (r.status.currentState == kStopped) return kServiceNotActive;
    // Answered from the record alone; the service is not signalled.
    if (control == kControlInterrogate) return kSuccess;
    const uint32_t needed = control == kControlStop       ? kAcceptStop
                            : control == kControlShutdown ? kAcceptShutdown
                                                          : kAcceptPauseContinue;
    // Pause and continue share one accept bit, while stop and shutdown each have their own.
    if ((r.status.controlsAccepted & needed) == 0) return kInvalidServiceControl;
    if (IsDriverType(r.config.serviceType)) {
      // Unloading a driver: stopped at once; one marked for deletion goes.
      r.status = Status{};
      r.status.serviceType = r.config.serviceType;
      r.connected = false;
      status = r.status;
      std::ofstream(HistoryPath(r.config.name), std::ios::app) << HistoryLine(r.status);
      if (r.deletePending) {
        RemoveRecord(r.config.name);
        return kSuccess;
      }
      return WriteRecord(r) ? kSuccess : kAccessDenied;
    }
    // An unconnected process may not have blocked the control signals yet, and their default
    // action would end it.
    if (r.status.currentState == kStartPending || r.status.currentState == kStopPending || !r.connected) {
      return kServiceCannotAcceptControl;
    }
    // The dispatcher loop turns these signals back into controls, so the two mappings must change
    // together.
    const int signal = control == kControlStop       ? SIGTERM
                       : control == kControlShutdown ? SIGPWR
                       : control == kControlPause    ? SIGUSR1
                                                     : SIGUSR2;
    // Taken before the signal goes out and under the lock the dispatcher needs to raise it, so a
    // quick answer is not missed: with 3 here, the wait ends at 4.
    answered = r.controlsAnswered;
    if (kill(static_cast<pid_t>(r.status.processId), signal) != 0) return kServiceNotActive;
  }
  const bool done = WaitFor(
      [&]() {
        DatabaseLock hold;
        Record now;
        // The record can vanish when a service marked for deletion stops, so its absence is
        // reported as stopped.
        if (!Load(name, now)) {
          status.currentState = kStopped;
          return true;
        }
        status = now.status;
        // An answer means that the control was handled, not that the service has reached the new
        // state; the status may still be pending when this returns success.
        return now.controlsAnswered > answered || now.status.currentState == kStopped;
      },
      kControlAnswerMs);
  return done ? kSuccess : kServiceRequestTimeout;
}

uint32_t StartServiceCtrlDispatcher(std::wstring_view name, ServiceMainFunction serviceMain) {
  const char* marker = std::getenv(kMarkerVariable);
  if (!marker || !EqualsNoCase(Utf8ToWide(marker), name)) return kFailedServiceControllerConnect;
  Dispatcher& d = ThisDispatcher();
  std::wstring recordName;
  sigset_t controls;
  sigemptyset(&controls);
  for (int s : {SIGTERM, SIGPWR, SIGUSR1, SIGUSR2}) sigaddset(&controls, s);
  {
    DatabaseLock hold;
    Record r;
    // The process number shuts out a child of the service that merely inherited the variable, and
    // the connected flag shuts out a second dispatcher for the same start.
    if (!Load(name, r) || r.status.processId != static_cast<uint32_t>(getpid()) || r.connected) {
      return kFailedServiceControllerConnect;
    }
    // Threads made from here on (the service's own) inherit the blocked set,
    // so the controls arrive only through the signal descriptor below.
    pthread_sigmask(SIG_BLOCK, &controls, nullptr);
    // Set only after the signals are blocked, since ControlService signals a service as soon as it
    // sees this flag.
    r.connected = true;
    if (!WriteRecord(r)) return kFailedServiceControllerConnect;
    recordName = r.config.name;
  }
  const int signals = signalfd(-1, &controls, SFD_CLOEXEC);
  const int wake = eventfd(0, EFD_CLOEXEC);
  if (signals < 0 || wake < 0) {
    if (signals >= 0) close(signals);
    if (wake >= 0) close(wake);
    return kFailedServiceControllerConnect;
  }
  {
    // Must come before the service main starts: it may register its handler at once, and that is
    // refused while no dispatcher is active.
    std::lock_guard<std::mutex> g(d.lock);
    d.name = recordName;
    d.active = true;
    d.wakeFd = wake;
  }
  try {
    // Detached because this function returns when a stop is reported, not when the service main
    // returns. Exceptions are caught inside, since one leaving the thread would end the whole
    // process.
    std::thread([serviceMain, recordName]() {
      try {
        serviceMain({recordName});
      } catch (const std::exception& e) {
        LogFailure(std::string("[SCM] The service main ended by an error: ") + e.what());
      } catch (...) {
        LogFailure("[SCM] The service main ended by an unknown error");
      }
    }).detach();
  } catch (...) {
    close(signals);
    close(wake);
    std::lock_guard<std::mutex> g(d.lock);
    d.active = false;
    d.wakeFd = -1;
    return kFailedServiceControllerConnect;
  }
  while (true) {
    pollfd fds[2] = {{signals, POLLIN, 0}, {wake, POLLIN, 0}};
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    // Looked at first, so once a stop is reported a control arriving with it is no longer handled.
    if (fds[1].revents & POLLIN) break;
    if (fds[0].revents & POLLIN) {
      signalfd_siginfo info{};
      if (read(signals, &info, sizeof info) != static_cast<ssize_t>(sizeof info)) continue;
      const uint32_t control = info.ssi_signo == SIGTERM   ? kControlStop
                               : info.ssi_signo == SIGPWR  ? kControlShutdown
                               : info.ssi_signo == SIGUSR1 ? kControlPause
                                                           : kControlContinue;
      HandlerFunction handler;
      {
        std::lock_guard<std::mutex> g(d.lock);
        // Copied so that the handler runs without this mutex. Handlers commonly call
        // SetServiceStatus, which takes both this mutex and the database lock, so neither may be
        // held during the call.
        handler = d.handler;
      }
      if (handler) {
        try {
          handler(control);
        } catch (const std::exception& e) {
          LogFailure("[SCM] The control handler failed on control " + std::to_string(control) + ": " + e.what());
        } catch (...) {
          LogFailure("[SCM] The control handler failed on control " + std::to_string(control));
        }
      }
      // The record is read only now, as the handler may have changed it through SetServiceStatus.
      // The count goes up even when there is no handler or it failed, so that ControlService does
      // not wait in vain.
      DatabaseLock hold;
      Record r;
      if (ParseRecord(RecordPath(recordName), r)) {
        ++r.controlsAnswered;
        WriteRecord(r);
      }
    }
  }
  {
    std::lock_guard<std::mutex> g(d.lock);
    // A SetServiceStatus call that begins after this gets kInvalidHandle.
    d.active = false;
    d.wakeFd = -1;
  }
  close(signals);
  close(wake);
  return kSuccess;
}

StatusHandle RegisterServiceCtrlHandler(std::wstring_view name, HandlerFunction handler, uint32_t* error) {
  Dispatcher& d = ThisDispatcher();
  std::lock_guard<std::mutex> g(d.lock);
  if (!d.active || !EqualsNoCase(d.name, name)) {
    if (error) *error = kServiceNotInExe;
    return 0;
  }
  // A later registration replaces the handler; the loop picks it up with the next control.
  d.handler = std::move(handler);
  if (error) *error = kSuccess;
  return kHandle;
}

uint32_t SetServiceStatus(StatusHandle handle, const Status& status) {
  Dispatcher& d = ThisDispatcher();
  std::wstring name;
  {
    std::lock_guard<std::mutex> g(d.lock);
    if (handle != kHandle || !d.active) return kInvalidHandle;
    // Copied so that the mutex is free while waiting for the database lock. The order is database
    // lock first, then this mutex, as at the end of this function; the reverse could deadlock.
    name = d.name;
  }
  DatabaseLock hold;
  Record r;
  if (!ParseRecord(RecordPath(name), r)) return kInvalidHandle;
  // Only the reported fields are taken over; the service type and process number remain the
  // manager's own.
  r.status.currentState = status.currentState;
  r.status.controlsAccepted = status.controlsAccepted;
  r.status.win32ExitCode = status.win32ExitCode;
  r.status.serviceExitCode = status.serviceExitCode;
  r.status.checkPoint = status.checkPoint;
  r.status.waitHint = status.waitHint;
  const bool stopped = status.currentState == kStopped;
  if (stopped) {
    // A stopped record names no process, even though this one may still be finishing its work.
    r.status.processId = 0;
    r.status.controlsAccepted = 0;
  }
  std::ofstream(HistoryPath(name), std::ios::app) << HistoryLine(status);
  // A service marked for deletion loses its record with its stop report instead of having it
  // rewritten.
  const bool ok = (stopped && r.deletePending) ? (RemoveRecord(name), true) : WriteRecord(r);
  if (stopped) {
    // Under the lock: the dispatcher closes the descriptor once it has woken
    // and cleared it, so a second stop report never writes to a closed (or
    // reused) descriptor.
    std::lock_guard<std::mutex> g(d.lock);
    if (d.wakeFd >= 0) {
      // Adding one to the event counter makes the descriptor readable, which ends the dispatcher's
      // poll loop.
      const uint64_t one = 1;
      ssize_t ignored = write(d.wakeFd, &one, sizeof one);
      (void)ignored;
    }
  }
  return ok ? kSuccess : kAccessDenied;
}

}  // namespace platform::scm
