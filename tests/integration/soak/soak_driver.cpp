// soak_driver: a seeded soak of the running agent on the demo desktop. Two
// apps on the UI socket, the control-centre app (channel 3) and the lighting
// editor (channel 2), send a random mix of version checks, updates of
// everything and updates of one item, each after a random pause or right on
// reading the answer before; the maker mouse is plugged out and in through the
// simulated machine's USB control socket; and now and then the older
// installation comes back (a .reg file of older versions imported with
// vyxreg, only while no update runs), so that later checks find items to
// update again. The seed fixes the sequence of requests, plugs and pauses;
// when each goes out depends on the agent's answers.
//
// What it holds the agent to, seen from outside:
//   - every request gets its answer: 84 for 83, 52 for 51, 57 for 53 and 54,
//     and the end message (91 or 92) for an update the agent took on. An
//     update request of the control-centre app that the agent drops (its log
//     line "... dropped: an update is running") is in order only while an
//     update really runs: the editor's, or a device flow the log shows begun
//     since the last run ended; right after the end message it is not;
//   - no run is left "UPDATING": each run's end says "NORMAL", and after the
//     soak 96 answers "NORMAL" and a last update of everything is taken on;
//   - every item an app was told is updated ("<name>,0") is installed when its
//     run ends: no record of the item has a server version newer than its
//     local one;
//   - an update of everything leaves out no item that the last check before
//     it found outdated, unless the item was installed or plugged out meanwhile.
//
// Usage: soak_driver --root ROOT --seed N [--seconds S] [--older REG --vyxreg PATH]
//                    [--port N] [--wait S] [AGENT_PID]
//   --seconds  how long requests are sent, real seconds (default 60)
//   --wait     bound of every answer, real seconds (default 240)
//   --older    the .reg file of the older installation (none: never imported)
//   AGENT_PID  ignored (the demo run passes the agent's pid as its last word)
// Exit status: 0 when every invariant held, 1 when one broke, 2 when the soak
// could not start.
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "lumo_app_client.h"
#include "platform/ini.h"
#include "platform/local_socket.h"
#include "platform/text.h"
#include "real_time.h"
#include "service/host/versions.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr const char* kDataFolder = "drive_c/ProgramData/Kova/Vyx Pulse Agent";
constexpr const char* kMouseIds = "2D19 1A61";

// The items an update of one item names: the control centre's, and the
// editor's, which lists no device kit (a name it does not list is a device's).
constexpr std::array<const char*, 5> kCentreItems = {"LUMO Service", "LUMO lighting effect add-on", "ALL MB",
                                                     "KM520 VORTEX", "Device Kit"};
constexpr std::array<const char*, 4> kEditorItems = {"LUMO Service", "LUMO lighting effect add-on", "ALL MB",
                                                     "KM520 VORTEX"};

// ---- Time and output ----

const Clock::time_point kStart = Clock::now();
std::mutex outputLock;

double Seconds(Clock::time_point at) { return std::chrono::duration<double>(at - kStart).count(); }

void Say(const std::string& line) {
  const std::lock_guard<std::mutex> hold(outputLock);
  std::printf("soak: %8.3f %s\n", Seconds(Clock::now()), line.c_str());
  std::fflush(stdout);
}

// Sleeps `ms` of real time, in steps, until `until`; false when `until` came first.
bool PauseUntil(uint64_t ms, Clock::time_point until) {
  const auto end = Clock::now() + std::chrono::milliseconds(ms);
  while (Clock::now() < end) {
    if (Clock::now() >= until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return Clock::now() < until;
}

// ---- The seeded script ----

enum class Ask { Check, UpdateAll, UpdateOne };
const char* AskName(Ask ask) {
  switch (ask) {
    case Ask::Check: return "check";
    case Ask::UpdateAll: return "update all";
    case Ask::UpdateOne: return "update one";
  }
  return "?";
}

struct Step {
  Ask ask;
  std::string item;
  uint64_t pauseMs;  // before the request, after the answer of the one before; 0: right on reading it
};

// A plain modulo of the generator's numbers (the standard distributions may
// differ between libraries; the sequence of a seed must not).
uint32_t Pick(std::mt19937& random, uint32_t n) { return random() % n; }

uint64_t Pause(std::mt19937& random) { return Pick(random, 10) < 3 ? 0 : 50 + Pick(random, 4000); }

template <size_t N>
std::vector<Step> AppScript(std::mt19937& random, size_t steps, const std::array<const char*, N>& items) {
  std::vector<Step> script;
  for (size_t i = 0; i < steps; ++i) {
    const uint32_t roll = Pick(random, 8);  // 3 checks, 3 updates of everything, 2 of one item in 8
    const Ask ask = roll < 3 ? Ask::Check : roll < 6 ? Ask::UpdateAll : Ask::UpdateOne;
    const std::string item = items[Pick(random, static_cast<uint32_t>(items.size()))];
    script.push_back({ask, ask == Ask::UpdateOne ? item : std::string(), Pause(random)});
  }
  return script;
}

std::vector<uint64_t> Pauses(std::mt19937& random, size_t n, uint64_t from, uint64_t span) {
  std::vector<uint64_t> pauses;
  for (size_t i = 0; i < n; ++i) pauses.push_back(from + Pick(random, static_cast<uint32_t>(span)));
  return pauses;
}

// ---- The records: what is installed ----

// Where an item's versions are recorded; a device item is the deviceinfo.ini
// record of that Name which is plugged in.
struct Place {
  const char* item;
  const char* file;
  const wchar_t* section;
};
constexpr Place kComponentPlaces[] = {
    {"LUMO Service", "versioninfo.ini", L"LightingService"},
    {"LUMO lighting effect add-on", "optioninfo.ini", L"LUMO lighting effect add-on"},
    {"KOVA HAL Central", "optioninfo.ini", L"OptionHal"},
    {"Device Kit", "versioninfo.ini", L"FrameworkServiceSetup"},
    {"Device Kit", "versioninfo.ini", L"MainSDK"},
};
// The components both apps' lists of everything name by themselves (the kit
// and the HAL centre only the control-centre app, and the kit rides on others).
constexpr const char* kListedComponents[] = {"LUMO Service", "LUMO lighting effect add-on"};

// The version kinds both apps compare: the plain keys (the HAL of a device)
// and the device content kit, as the demo's summary reads them.
struct KindKeys {
  const wchar_t* count;
  const wchar_t* prefix;
};
constexpr KindKeys kKinds[] = {{L"HALCount", L""}, {L"ContentCount", L"Content"}};

enum class Installed { Yes, No, Gone };

class Records {
 public:
  explicit Records(const fs::path& root) : data_(root / kDataFolder) {}

  // The outdated items both apps' updates of everything must include.
  std::set<std::string> Outdated() {
    platform::ini::ClearCache();
    std::set<std::string> items;
    for (const char* item : kListedComponents) {
      if (StateOf(item) == Installed::No) items.insert(item);
    }
    const fs::path devices = data_ / "deviceinfo.ini";
    for (const std::wstring& section : platform::ini::Sections(devices)) {
      const auto keys = Keys(devices, section);
      if (Value(keys, L"Plugin") == L"1" && Behind(keys)) items.insert(WideToUtf8(Value(keys, L"Name")));
    }
    return items;
  }

  Installed StateOf(const std::string& item) {
    platform::ini::ClearCache();
    bool component = false;
    for (const Place& place : kComponentPlaces) {
      if (item != place.item) continue;
      component = true;
      if (Behind(Keys(data_ / place.file, place.section))) return Installed::No;
    }
    if (component) return Installed::Yes;
    const fs::path devices = data_ / "deviceinfo.ini";
    for (const std::wstring& section : platform::ini::Sections(devices)) {
      const auto keys = Keys(devices, section);
      if (Value(keys, L"Plugin") != L"1" || WideToUtf8(Value(keys, L"Name")) != item) continue;
      return Behind(keys) ? Installed::No : Installed::Yes;
    }
    return Installed::Gone;
  }

 private:
  using KeyMap = std::map<std::wstring, std::wstring>;

  static KeyMap Keys(const fs::path& file, const std::wstring& section) {
    KeyMap keys;
    for (auto& [key, value] : platform::ini::SectionPairs(file, section)) keys[key] = value;
    return keys;
  }
  static std::wstring Value(const KeyMap& keys, const std::wstring& key) {
    const auto found = keys.find(key);
    return found == keys.end() ? std::wstring() : found->second;
  }
  // A record without a count key holds one plain entry (a component's).
  static bool Behind(const KeyMap& keys) {
    for (const KindKeys& kind : kKinds) {
      const std::wstring prefix = kind.prefix;
      const std::wstring count = Value(keys, kind.count);
      const int n = count.empty() ? (prefix.empty() ? 1 : 0) : std::atoi(WideToUtf8(count).c_str());
      for (int i = 0; i < n; ++i) {
        const std::wstring index = i == 0 ? std::wstring() : std::to_wstring(i);
        if (IsNewerVersion(Value(keys, prefix + L"ServerVersion" + index), Value(keys, prefix + L"LocalVersion" + index))) {
          return true;
        }
      }
    }
    return false;
  }

  fs::path data_;
};

// ---- The agent's log: what became of the control-centre app's update requests ----

struct CentreOutcome {
  bool accepted = false;
  bool deviceFlowBefore = false;  // dropped while a device flow begun since the last run's end may hold the slot
};

class LogWatcher {
 public:
  explicit LogWatcher(fs::path path) : path_(std::move(path)) {}

  // The outcome of the control-centre app's update request number `index` (from 0).
  std::optional<CentreOutcome> Outcome(size_t index) {
    const std::lock_guard<std::mutex> hold(lock_);
    Read();
    if (index < outcomes_.size()) return outcomes_[index];
    return std::nullopt;
  }
  // True once a line holding `text` was logged.
  bool Saw(const std::string& text) {
    const std::lock_guard<std::mutex> hold(lock_);
    Read();
    return seen_.find(text) != std::string::npos;
  }

 private:
  enum class Marker { None, RunStart, RunEnd, DeviceFlow };

  void Read() {
    std::ifstream in(path_, std::ios::binary);
    if (!in) return;
    in.seekg(static_cast<std::streamoff>(offset_));
    std::string chunk((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    offset_ += chunk.size();
    partial_ += chunk;
    size_t end;
    while ((end = partial_.find('\n')) != std::string::npos) {
      Line(partial_.substr(0, end));
      partial_.erase(0, end + 1);
    }
  }

  void Line(const std::string& line) {
    auto has = [&line](const char* text) { return line.find(text) != std::string::npos; };
    if (has("[Recovery] ")) seen_ += line + "\n";
    if (has("[SocketServer][RH] UPDATE ALL START") || has("[SocketServer][RH] UPDATE START : ")) {
      outcomes_.push_back({true, false});
      last_ = Marker::RunStart;
    } else if (has("[SocketServer][RH] Update request ") && has(" dropped: an update is running")) {
      outcomes_.push_back({false, last_ == Marker::DeviceFlow});
    } else if (has("[SocketServer][Zuvizuz] UPDATE ALL START") || has("[SocketServer][Zuvizuz] UPDATE START")) {
      last_ = Marker::RunStart;
    } else if (has("[SocketServer][RH] UPDATE ALL END") || has("[SocketServer][Zuvizuz] UPDATE ALL END") ||
               has("[SocketServer][Zuvizuz] UPDATE END")) {
      last_ = Marker::RunEnd;
    } else if (has("Connected : ") || has("[addUSBDeviceinfo]") || has("[removeUSBDevice")) {
      last_ = Marker::DeviceFlow;
    }
  }

  fs::path path_;
  std::mutex lock_;
  uint64_t offset_ = 0;
  std::string partial_;
  std::string seen_;
  Marker last_ = Marker::None;
  std::vector<CentreOutcome> outcomes_;
};

// ---- The apps ----

// The message types of one app's channel.
struct Protocol {
  const char* name;
  uint8_t channel, support, check, checkEnd, updateAll, updateOne, succeeded, failed;
  uint8_t refused;  // the answer that says a request was refused (0: none)
  uint8_t status;   // the service's update state, pushed at a run's end (0: none)
  std::array<uint8_t, 2> ends;
  bool dropsRefused;  // a refused update gets no answer at all (the control-centre app's)
};
constexpr Protocol kCentre{"centre", 3, 79, 83, 84, 85, 87, 89, 90, 0, 96, {91, 92}, true};
constexpr Protocol kEditor{"editor", 2, 47, 51, 52, 53, 54, 55, 56, 255, 0, {57, 57}, false};

struct CheckDone {
  Clock::time_point sent, ended;
  std::set<std::string> outdated;
};

class Soak;

class App {
 public:
  App(Soak& soak, const Protocol& protocol, std::vector<Step> script)
      : soak_(soak), p_(protocol), script_(std::move(script)) {}

  bool Connect(uint16_t port);
  // Runs the script until `until`; the request under way is finished.
  void Run(Clock::time_point until);
  // One request and its answer; false when the connection is lost.
  bool Perform(const Step& step);
  bool AskStatusNormal();
  bool UpdateOutstanding() const { return updating_; }

 private:
  std::optional<peers::LumoFrame> Next(uint64_t realMs);
  bool Check(Clock::time_point sent);
  bool Update(const Step& step, Clock::time_point sent, bool editorBusy);

  Soak& soak_;
  const Protocol& p_;
  std::vector<Step> script_;
  peers::LumoAppClient client_;
  size_t updateRequests_ = 0;  // the control-centre app's, in the order the agent logs them
  bool updating_ = false;      // under the soak's lock
};

class Soak {
 public:
  Soak(const fs::path& root, uint64_t waitMs)
      : records(root), log(root / kDataFolder / "VyxPulseAgent.log"), waitMs(waitMs) {}

  void Broken(const std::string& invariant, const std::string& detail) {
    Say("BROKEN (" + invariant + "): " + detail);
    const std::lock_guard<std::mutex> hold(brokenLock_);
    ++broken_[invariant];
  }
  std::map<std::string, int> BrokenCounts() {
    const std::lock_guard<std::mutex> hold(brokenLock_);
    return broken_;
  }

  // The answer of a check: what is outdated now.
  void CheckEnded(Clock::time_point sent) {
    CheckDone done{sent, Clock::now(), records.Outdated()};
    std::string names;
    for (const std::string& item : done.outdated) names += (names.empty() ? "" : ", ") + item;
    Say("  outdated after the check: " + (names.empty() ? std::string("nothing") : names));
    checks.push_back(std::move(done));
  }

  // The end of a run that was taken on: the told items and the items left out.
  void RunEnded(const char* app, bool all, Clock::time_point sent, const std::map<std::string, std::string>& told) {
    for (const auto& [item, code] : told) {
      if (code != "0") continue;
      // A device out of its port when the request was sent, or plugged in or
      // out since, has nothing the run could install: it is told done.
      if (IsDevice(item) && (UnpluggedAt(sent) || PlugsSince(sent))) {
        Say("  " + item + ": plugged out or in during the run; not judged");
        continue;
      }
      const Installed state = records.StateOf(item);
      if (state == Installed::No) {
        Broken("told updated => installed",
               std::string(app) + " was told \"" + item + ",0\" but a record still offers a newer version");
      } else if (state == Installed::Gone) {
        Say("  " + item + ": no plugged-in record at the run's end (plugged out); not judged");
      }
    }
    if (!all) return;
    const CheckDone* last = nullptr;
    for (const CheckDone& check : checks) {
      if (check.sent <= sent) last = &check;
    }
    if (!last) return;
    for (const std::string& item : last->outdated) {
      if (told.count(item) || records.StateOf(item) != Installed::No) continue;
      if (IsDevice(item) && PlugsSince(last->sent)) continue;
      Broken("no item left out of an update all after a check",
             std::string(app) + "'s update of everything (sent at " + Format(sent) + ") left out \"" + item +
                 "\", outdated at the check sent at " + Format(last->sent) + " and still outdated");
    }
  }

  static std::string Format(Clock::time_point at) {
    char text[32];
    std::snprintf(text, sizeof text, "%.3f", Seconds(at));
    return text;
  }
  // A device item, which a plug-out takes off the lists.
  static bool IsDevice(const std::string& item) {
    for (const Place& place : kComponentPlaces) {
      if (item == place.item) return false;
    }
    return true;
  }
  // The plug loop starts with the mouse in and takes turns: out, in, ...
  bool UnpluggedAt(Clock::time_point at) const {
    size_t before = 0;
    for (Clock::time_point plug : plugs) before += plug <= at ? 1 : 0;
    return before % 2 == 1;
  }
  bool PlugsSince(Clock::time_point from) const {
    for (Clock::time_point plug : plugs) {
      if (plug >= from) return true;
    }
    return false;
  }

  // Everything below is used under `lock`.
  std::mutex lock;
  Records records;
  std::vector<CheckDone> checks;
  std::vector<Clock::time_point> plugs;
  App* centre = nullptr;
  App* editor = nullptr;

  LogWatcher log;
  const uint64_t waitMs;

 private:
  std::mutex brokenLock_;
  std::map<std::string, int> broken_;
};

bool App::Connect(uint16_t port) {
  const auto until = Clock::now() + std::chrono::seconds(60);
  while (!client_.Connect(port)) {
    if (Clock::now() >= until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  if (!client_.Send(p_.channel, p_.support, p_.channel == kCentre.channel ? "1.0.0-soak" : "")) return false;
  const auto answer = Next(soak_.waitMs);
  return answer && answer->type == p_.support && answer->payload == "SUPPORT\n";
}

std::optional<peers::LumoFrame> App::Next(uint64_t realMs) {
  if (client_.Connection().WaitReadable(vyxtest::RealMs(realMs)) != platform::SocketIo::Ok) return std::nullopt;
  return client_.Receive(vyxtest::RealMs(20000));
}

void App::Run(Clock::time_point until) {
  for (const Step& step : script_) {
    if (!PauseUntil(step.pauseMs, until)) return;
    if (!Perform(step)) return;
  }
}

bool App::Perform(const Step& step) {
  const std::string what = std::string(p_.name) + ": -> " + AskName(step.ask) +
                           (step.item.empty() ? std::string() : " \"" + step.item + "\"");
  Clock::time_point sent;
  bool editorBusy = false;
  {
    const std::lock_guard<std::mutex> hold(soak_.lock);
    const uint8_t type = step.ask == Ask::Check ? p_.check : step.ask == Ask::UpdateAll ? p_.updateAll : p_.updateOne;
    sent = Clock::now();
    if (!client_.Send(p_.channel, type, step.item)) {
      soak_.Broken("every request gets its answer", std::string(p_.name) + ": the connection is lost");
      return false;
    }
    Say(what);
    if (step.ask != Ask::Check) {
      updating_ = true;
      editorBusy = this != soak_.editor && soak_.editor && soak_.editor->updating_;
    }
  }
  return step.ask == Ask::Check ? Check(sent) : Update(step, sent, editorBusy);
}

bool App::Check(Clock::time_point sent) {
  const auto until = sent + std::chrono::milliseconds(soak_.waitMs);
  while (Clock::now() < until) {
    const auto frame = Next(1000);
    if (!frame) continue;
    if (frame->type != p_.checkEnd) continue;
    Say(std::string(p_.name) + ": <- check end");
    const std::lock_guard<std::mutex> hold(soak_.lock);
    soak_.CheckEnded(sent);
    return true;
  }
  soak_.Broken("every request gets its answer", std::string(p_.name) + ": the check sent at " + Soak::Format(sent) +
                                                    " got no end within " + std::to_string(soak_.waitMs / 1000) + " s");
  return false;
}

bool App::Update(const Step& step, Clock::time_point sent, bool editorBusy) {
  const size_t request = updateRequests_;
  if (p_.dropsRefused) ++updateRequests_;
  std::map<std::string, std::string> told;
  bool refused = false;
  const auto until = sent + std::chrono::milliseconds(soak_.waitMs);
  auto finish = [this]() {
    const std::lock_guard<std::mutex> hold(soak_.lock);
    updating_ = false;
  };
  while (Clock::now() < until) {
    const auto frame = Next(500);
    if (!frame) {
      if (!p_.dropsRefused) continue;
      const std::optional<CentreOutcome> outcome = soak_.log.Outcome(request);
      if (!outcome || outcome->accepted) continue;
      Say(std::string(p_.name) + ": (the agent logs the request dropped: an update is running)");
      if (!editorBusy && !outcome->deviceFlowBefore) {
        soak_.Broken("every request gets its answer",
                     std::string(p_.name) + ": the update request sent at " + Soak::Format(sent) +
                         " was dropped unanswered although no update ran (no editor update under way, no "
                         "device flow since the last run's end)");
      }
      finish();
      return true;
    }
    const std::string& text = frame->payload;
    const uint8_t type = frame->type;
    if (type == p_.succeeded || type == p_.failed) {
      const size_t comma = text.rfind(',');
      const std::string item = text.substr(0, comma);
      const std::string code = comma == std::string::npos ? "?" : text.substr(comma + 1);
      told[item] = code;
      Say(std::string(p_.name) + ": <- " + (code == "0" ? "updated " : "failed ") + item + " (" + code + ")");
    } else if (p_.refused && type == p_.refused) {
      refused = true;
    } else if (p_.status && type == p_.status && text != "NORMAL") {
      soak_.Broken("no run left UPDATING", std::string(p_.name) + ": the run's end says \"" + text + "\"");
    } else if (type == p_.ends[0] || type == p_.ends[1]) {
      Say(std::string(p_.name) + ": <- end" + (refused ? " (refused: an update is running)" : ""));
      const std::lock_guard<std::mutex> hold(soak_.lock);
      if (!refused) soak_.RunEnded(p_.name, step.ask == Ask::UpdateAll, sent, told);
      updating_ = false;
      return true;
    }
  }
  soak_.Broken("every request gets its answer",
               std::string(p_.name) + ": the " + AskName(step.ask) + " sent at " + Soak::Format(sent) +
                   " got no end within " + std::to_string(soak_.waitMs / 1000) + " s");
  finish();
  return false;
}

bool App::AskStatusNormal() {
  if (!client_.Send(p_.channel, p_.status)) return false;
  const auto until = Clock::now() + std::chrono::milliseconds(soak_.waitMs);
  while (Clock::now() < until) {
    const auto frame = Next(1000);
    if (frame && frame->type == p_.status) {
      Say(std::string(p_.name) + ": <- service update status " + frame->payload);
      return frame->payload == "NORMAL";
    }
  }
  return false;
}

// ---- The machine: USB plugs and the older installation ----

bool UsbControl(const fs::path& root, const std::string& line) {
  platform::SocketConnection connection = platform::ConnectLocalSocket(root / "run/usb/control");
  if (!connection.IsOpen()) return false;
  const std::string request = line + "\n";
  if (connection.Send(request.data(), request.size(), vyxtest::RealMs(20000)) != platform::SocketIo::Ok) return false;
  std::string answer;
  char c = 0;
  while (connection.Receive(&c, 1, vyxtest::RealMs(20000)) == platform::SocketIo::Ok && c != '\n') answer += c;
  return answer == "ok";
}

void PlugLoop(Soak& soak, const fs::path& root, const std::vector<uint64_t>& pauses, Clock::time_point until) {
  bool plugged = true;
  for (uint64_t pause : pauses) {
    if (!PauseUntil(pause, until)) return;
    const std::string line = std::string(plugged ? "unplug " : "plug ") + kMouseIds;
    {
      const std::lock_guard<std::mutex> hold(soak.lock);
      soak.plugs.push_back(Clock::now());
    }
    Say("usb: " + line + (UsbControl(root, line) ? "" : " (the control socket did not say ok)"));
    plugged = !plugged;
  }
}

void OlderInstallationLoop(Soak& soak, const std::string& vyxreg, const fs::path& root, const std::string& older,
                           const std::vector<uint64_t>& pauses, Clock::time_point until) {
  if (older.empty()) return;
  const std::string command =
      "VYX_ROOT='" + root.string() + "' '" + vyxreg + "' import '" + older + "' > /dev/null 2>&1";
  for (uint64_t pause : pauses) {
    if (!PauseUntil(pause, until)) return;
    // Only while no update runs: an item told updated stays installed until its run's end is judged.
    while (Clock::now() < until) {
      {
        const std::lock_guard<std::mutex> hold(soak.lock);
        if (!soak.centre->UpdateOutstanding() && !soak.editor->UpdateOutstanding()) {
          const int status = std::system(command.c_str());
          Say(std::string("machine: the older installation is back") + (status == 0 ? "" : " (vyxreg failed)"));
          break;
        }
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
  }
}

int Usage() {
  std::fprintf(stderr,
               "usage: soak_driver --root ROOT --seed N [--seconds S] [--older REG --vyxreg PATH] [--port N] "
               "[--wait S] [AGENT_PID]\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  fs::path root;
  std::string older, vyxreg;
  uint32_t seed = 0;
  bool seeded = false;
  double seconds = 60, waitSeconds = 240;
  uint16_t port = 13030;
  for (int i = 1; i < argc; ++i) {
    const std::string flag = argv[i];
    if (flag.rfind("--", 0) != 0) continue;  // the agent's pid
    if (i + 1 >= argc) return Usage();
    const std::string value = argv[++i];
    if (flag == "--root") root = value;
    else if (flag == "--seed") seed = static_cast<uint32_t>(std::strtoul(value.c_str(), nullptr, 10)), seeded = true;
    else if (flag == "--seconds") seconds = std::atof(value.c_str());
    else if (flag == "--wait") waitSeconds = std::atof(value.c_str());
    else if (flag == "--older") older = value;
    else if (flag == "--vyxreg") vyxreg = value;
    else if (flag == "--port") port = static_cast<uint16_t>(std::atoi(value.c_str()));
    else return Usage();
  }
  if (root.empty() || !seeded || (!older.empty() && vyxreg.empty())) return Usage();
  std::setvbuf(stdout, nullptr, _IOLBF, 0);

  // The whole sequence of the seed, drawn before anything runs.
  std::mt19937 random(seed);
  const std::vector<Step> centreScript = AppScript(random, 400, kCentreItems);
  const std::vector<Step> editorScript = AppScript(random, 400, kEditorItems);
  const std::vector<uint64_t> plugPauses = Pauses(random, 400, 2000, 12000);
  const std::vector<uint64_t> olderPauses = Pauses(random, 100, 10000, 20000);

  Soak soak(root, static_cast<uint64_t>(waitSeconds * 1000));
  // The recovery worker runs once after the start-up; the soak begins after it.
  if (!vyxtest::WaitFor([&soak]() { return soak.log.Saw("[Recovery] "); }, 120000) ||
      !vyxtest::WaitFor([&soak]() { return soak.log.Saw("[Recovery] End") || soak.log.Saw("[Recovery] No Need"); },
                        300000)) {
    Say("the recovery worker did not end within its bound; going on");
  }
  App centre(soak, kCentre, centreScript);
  App editor(soak, kEditor, editorScript);
  soak.centre = &centre;
  soak.editor = &editor;
  if (!centre.Connect(port) || !editor.Connect(port)) {
    Say("the apps cannot connect to the agent's UI socket on port " + std::to_string(port));
    return 2;
  }
  Say("seed " + std::to_string(seed) + ", " + std::to_string(seconds) + " s of requests");

  const auto until = Clock::now() + std::chrono::milliseconds(static_cast<uint64_t>(seconds * 1000));
  std::thread centreThread([&]() { centre.Run(until); });
  std::thread editorThread([&]() { editor.Run(until); });
  std::thread plugThread([&]() { PlugLoop(soak, root, plugPauses, until); });
  OlderInstallationLoop(soak, vyxreg, root, older, olderPauses, until);
  plugThread.join();
  centreThread.join();
  editorThread.join();

  // The end: the mouse back in, nothing left "UPDATING", and the slot free for
  // a last update of everything (after a check, so it has its items).
  Say("the requests end; the last checks");
  if (!UsbControl(root, std::string("plug ") + kMouseIds)) Say("usb: the last plug-in was not taken");
  if (!centre.AskStatusNormal()) soak.Broken("no run left UPDATING", "96 does not answer \"NORMAL\" after the soak");
  if (!editor.Perform({Ask::Check, "", 0}) || !centre.Perform({Ask::UpdateAll, "", 0})) {
    soak.Broken("every request gets its answer", "the last check and update of everything did not both end");
  }

  const auto broken = soak.BrokenCounts();
  if (broken.empty()) {
    Say("seed " + std::to_string(seed) + ": every invariant held");
    return 0;
  }
  for (const auto& [invariant, count] : broken) {
    Say("seed " + std::to_string(seed) + ": broken " + std::to_string(count) + " time(s): " + invariant);
  }
  return 1;
}
