// soak_driver: a seeded soak of the running agent on the demo desktop. Two
// apps on the UI socket, the control-centre app (channel 3) and the lighting
// editor (channel 2), send a random mix of version checks, updates of
// everything and updates of one item, each after a random pause or right on
// reading the answer before; the maker mouse is plugged out and in through the
// simulated machine's USB control socket, now and then right before a check or
// an update of the mouse (a plug-in the agent must handle before the run); and
// now and then the older installation comes back (a .reg file of older
// versions imported with vyxreg, only while no update runs), so that later
// checks find items to update again. The seed fixes the sequence of requests,
// plugs and pauses; when each goes out depends on the agent's answers. The
// soak opens with one app (the control centre for an even seed, the editor
// for an odd one) bringing the older installation back, checking, and
// updating the mouse right after plugging it out and in.
//
// Every line names a device as the apps do: the board by its display name,
// the mouse by its model name.
//
// What it holds the agent to, seen from outside. A plug counts as reported
// once the control socket said "ok"; the agent handles the plugs reported
// before a request before that request's run, and may handle a plug reported
// after the request after the run.
//   - every request gets its answer: 84 for 83, 52 for 51, 57 for 53 and 54,
//     and the end message (91 or 92) for an update the agent took on. An
//     update request of the control-centre app that the agent drops (its log
//     line "... dropped: an update is running") is in order only while an
//     update really runs: the editor's, or a device flow the log shows begun
//     since the last run ended; right after the end message it is not;
//   - no run is left "UPDATING": each run's end says "NORMAL", and after the
//     soak 96 answers "NORMAL" and a last update of everything is taken on;
//   - a check answers after the plugs reported before it: at its end the
//     mouse's record is plugged in or out as the last of them left it;
//   - every item an app was told is updated ("<name>,0") whose record offered
//     a newer version when the request was sent is installed when its run
//     ends: the registry holds the offered version (the value its installer
//     writes) and the record's local version is the offered one. An item
//     whose record offered nothing newer was legitimately told done;
//   - the mouse is told done only when it was in its port: out of it when the
//     request was sent and not plugged since, it fails with 24 ("device not
//     present"); 24 for the mouse plugged in before the request and not moved
//     since, or for any other item, is a fault;
//   - an update of everything that follows a check the agent made leaves out
//     no item that its record offered at the update's start, as the agent
//     chooses its items: the records when the request was sent, or as a
//     check still running then left them (the agent waits for it). An item a
//     run installed since that check, and the mouse plugged out or in since
//     it, are not judged. What this run was told does not decide it: an item
//     a run installed after a refused check and whose older installation came
//     back since is offered by no record until the next check. A check is
//     answered "[CHECKEND]" whether it was made or not; the agent's log tells
//     which: a check it refused (another check or an update held the gate)
//     logs nothing between its app's CHECKVERSION and CHECKVERSION END lines,
//     and one that checked nothing says so there ("no check is made",
//     "nothing is checked"). Such a check offers nothing new and is not the
//     check an update of everything follows; after two apps' checks under way
//     together, of which the log does not tell the made one, the update of
//     everything is not judged;
//   - the agent's standard error shows no sanitizer report.
// The ledger (soak_ledger.h) holds these rules; soak_ledger_test.cpp tests
// them on scripted sequences.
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
#include "platform/local_socket.h"
#include "real_time.h"
#include "soak_ledger.h"

namespace {

namespace fs = std::filesystem;
using namespace soak;

constexpr const char* kMouseIds = "2D19 1A61";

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
  std::optional<Item> item;  // the item of an update of one item
  uint64_t pauseMs;          // before the request, after the answer of the one before; 0: right on reading it
  bool plugFirst = false;    // the mouse is plugged in (out and in when it is in) right before the request
};

// A plain modulo of the generator's numbers (the standard distributions may
// differ between libraries; the sequence of a seed must not).
uint32_t Pick(std::mt19937& random, uint32_t n) { return random() % n; }

uint64_t Pause(std::mt19937& random) { return Pick(random, 10) < 3 ? 0 : 50 + Pick(random, 4000); }

template <size_t N>
std::vector<Step> AppScript(std::mt19937& random, size_t steps, const std::array<Item, N>& items) {
  std::vector<Step> script;
  for (size_t i = 0; i < steps; ++i) {
    const uint32_t roll = Pick(random, 8);  // 3 checks, 3 updates of everything, 2 of one item in 8
    const Ask ask = roll < 3 ? Ask::Check : roll < 6 ? Ask::UpdateAll : Ask::UpdateOne;
    const Item item = items[Pick(random, static_cast<uint32_t>(items.size()))];
    const uint64_t pause = Pause(random);
    // A plug-in right before: half the updates of the mouse, a quarter of the checks.
    const uint32_t plugRoll = Pick(random, 4);
    const bool plugFirst = ask == Ask::UpdateOne ? item == Item::Mouse && plugRoll < 2 : ask == Ask::Check && plugRoll == 0;
    script.push_back({ask, ask == Ask::UpdateOne ? std::optional<Item>(item) : std::nullopt, pause, plugFirst});
  }
  return script;
}

std::vector<uint64_t> Pauses(std::mt19937& random, size_t n, uint64_t from, uint64_t span) {
  std::vector<uint64_t> pauses;
  for (size_t i = 0; i < n; ++i) pauses.push_back(from + Pick(random, static_cast<uint32_t>(span)));
  return pauses;
}

// ---- The agent's log: what became of the control-centre app's update requests and of the checks ----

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

  // A check about to be sent by the app whose request lines begin with `tag`:
  // its lines are that tag's next "CHECKVERSION" and the "CHECKVERSION END"
  // after it. Returns the number Fate() takes.
  size_t CheckSending(const std::string& tag) {
    const std::lock_guard<std::mutex> hold(lock_);
    Read();
    checks_.push_back({tag});
    waiting_[tag] = checks_.size() - 1;
    return checks_.size() - 1;
  }
  // What became of check `id`, once its "CHECKVERSION END" is logged. The
  // check's own lines ("[CheckVersion] ...") fall between its app's two lines;
  // a refused check logs none. A line while the other app's check is under
  // way too may be either's.
  std::optional<CheckFate> Fate(size_t id) {
    const std::lock_guard<std::mutex> hold(lock_);
    Read();
    const CheckLines& check = checks_[id];
    if (check.state != CheckLines::Ended) return std::nullopt;
    if (check.nothing) return CheckFate::NotMade;
    if (check.work) return CheckFate::Made;
    return check.shared ? CheckFate::Unknown : CheckFate::NotMade;
  }

 private:
  enum class Marker { None, RunStart, RunEnd, DeviceFlow };

  struct CheckLines {
    std::string tag;
    enum { Sent, Logged, Ended } state = Sent;
    bool work = false;     // a line of a check's work while this check alone was under way
    bool nothing = false;  // a line of a check that checked nothing while this one alone was under way
    bool shared = false;   // a check's line while another check was under way too
  };

  void CheckLine(const std::string& line) {
    for (auto& [tag, id] : waiting_) {
      if (line.find(tag + " CHECKVERSION END") != std::string::npos) {
        const auto open = open_.find(tag);
        if (open != open_.end()) {
          checks_[open->second].state = CheckLines::Ended;
          open_.erase(open);
        }
        return;
      }
      if (line.find(tag + " CHECKVERSION") != std::string::npos) {
        if (id < checks_.size() && checks_[id].state == CheckLines::Sent) {
          checks_[id].state = CheckLines::Logged;
          open_[tag] = id;
        }
        return;
      }
    }
    if (line.find("[CheckVersion] ") == std::string::npos || open_.empty()) return;
    if (open_.size() > 1) {
      for (const auto& [tag, id] : open_) checks_[id].shared = true;
      return;
    }
    CheckLines& check = checks_[open_.begin()->second];
    const bool nothing =
        line.find("no check is made") != std::string::npos || line.find("nothing is checked") != std::string::npos;
    (nothing ? check.nothing : check.work) = true;
  }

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
    CheckLine(line);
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
  std::vector<CheckLines> checks_;
  std::map<std::string, size_t> waiting_;  // by tag: the check sent last
  std::map<std::string, size_t> open_;     // by tag: the check between its two lines
};

// ---- The apps ----

// The message types of one app's channel, and the tag of its request lines in
// the agent's log.
struct Protocol {
  const char* name;
  const char* logTag;
  uint8_t channel, support, check, checkEnd, updateAll, updateOne, succeeded, failed;
  uint8_t refused;  // the answer that says a request was refused (0: none)
  uint8_t status;   // the service's update state, pushed at a run's end (0: none)
  std::array<uint8_t, 2> ends;
  bool dropsRefused;  // a refused update gets no answer at all (the control-centre app's)
};
constexpr Protocol kCentre{"centre", "[SocketServer][RH]", 3, 79, 83, 84, 85, 87, 89, 90, 0, 96, {91, 92}, true};
constexpr Protocol kEditor{"editor", "[SocketServer][Zuvizuz]", 2, 47, 51, 52, 53, 54, 55, 56, 255, 0, {57, 57}, false};

class Soak;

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
  bool Outstanding() const { return updating_ || checking_; }

 private:
  std::optional<peers::LumoFrame> Next(uint64_t realMs);
  bool Check(Clock::time_point sent, bool alone, size_t logged);
  CheckFate Fate(size_t logged);
  bool Update(const Step& step, const UpdateSent& request, bool editorBusy);

  Soak& soak_;
  const Protocol& p_;
  std::vector<Step> script_;
  peers::LumoAppClient client_;
  size_t updateRequests_ = 0;  // the control-centre app's, in the order the agent logs them
  bool updating_ = false;      // under the soak's lock
  bool checking_ = false;      // under the soak's lock
};

// The running soak: the ledger (under `lock`), the two apps, the agent's log
// and the machine's USB control socket.
class Soak : public Ledger {
 public:
  Soak(const fs::path& root, uint64_t waitMs)
      : Ledger(root), log(root / kDataFolder / "VyxPulseAgent.log"), waitMs(waitMs), root_(root) {}

  // Plugs the mouse in or out through the machine's USB control socket; the
  // plug counts once the socket took it.
  void PlugMouse(bool in) {
    const std::string line = std::string(in ? "plug " : "unplug ") + kMouseIds;
    if (!UsbControl(line)) {
      Say("usb: " + line + " (the control socket did not say ok)");
      return;
    }
    Plugged(in);
    Say("usb: " + line);
  }

  // A sanitizer's report on the agent's standard error (the demo run keeps it
  // beside the root).
  void CheckAgentOutput() {
    std::ifstream in(root_ / "demo" / "agent.out");
    std::string line;
    while (std::getline(in, line)) {
      if (line.find("Sanitizer") != std::string::npos &&
          (line.find("ERROR: ") != std::string::npos || line.find("WARNING: ") != std::string::npos)) {
        Broken("no sanitizer report from the agent", line);
        return;
      }
    }
  }

  // The ledger and the apps' state are used under `lock`.
  std::mutex lock;
  App* centre = nullptr;
  App* editor = nullptr;

  LogWatcher log;
  const uint64_t waitMs;

 private:
  bool UsbControl(const std::string& line) {
    platform::SocketConnection connection = platform::ConnectLocalSocket(root_ / "run/usb/control");
    if (!connection.IsOpen()) return false;
    const std::string request = line + "\n";
    if (connection.Send(request.data(), request.size(), platform::ProgramMsFor(20000)) != platform::SocketIo::Ok) return false;
    std::string answer;
    char c = 0;
    while (connection.Receive(&c, 1, platform::ProgramMsFor(20000)) == platform::SocketIo::Ok && c != '\n') answer += c;
    return answer == "ok";
  }

  const fs::path root_;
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
  if (client_.Connection().WaitReadable(platform::ProgramMsFor(realMs)) != platform::SocketIo::Ok) return std::nullopt;
  return client_.Receive(platform::ProgramMsFor(20000));
}

void App::Run(Clock::time_point until) {
  for (const Step& step : script_) {
    if (!PauseUntil(step.pauseMs, until)) return;
    if (!Perform(step)) return;
  }
}

bool App::Perform(const Step& step) {
  const std::string item = step.item ? soak_.names.Of(*step.item) : std::string();
  const std::string what =
      std::string(p_.name) + ": -> " + AskName(step.ask) + (item.empty() ? std::string() : " \"" + item + "\"");
  Clock::time_point sent;
  bool editorBusy = false;
  bool alone = false;
  size_t logged = 0;  // a check's number in the log watcher
  UpdateSent request;
  if (step.plugFirst && step.item == Item::Mouse) {
    // Before an update of the mouse, the mouse is out as the agent sees it
    // (its record plugged out, within a bound), so that the plug-in right
    // before the request is one the run must wait for.
    {
      const std::lock_guard<std::mutex> hold(soak_.lock);
      if (soak_.MouseIn()) soak_.PlugMouse(false);
    }
    const auto bound = Clock::now() + std::chrono::seconds(10);
    while (Clock::now() < bound) {
      {
        const std::lock_guard<std::mutex> hold(soak_.lock);
        if (!soak_.records.MousePlugged()) break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  }
  {
    const std::lock_guard<std::mutex> hold(soak_.lock);
    if (step.plugFirst) {
      if (soak_.MouseIn()) soak_.PlugMouse(false);
      soak_.PlugMouse(true);
    }
    const uint8_t type = step.ask == Ask::Check ? p_.check : step.ask == Ask::UpdateAll ? p_.updateAll : p_.updateOne;
    alone = !soak_.centre->Outstanding() && !soak_.editor->Outstanding();
    sent = Clock::now();
    if (step.ask == Ask::Check) {
      logged = soak_.log.CheckSending(p_.logTag);
    } else {
      request = soak_.Sending(sent);
    }
    soak_.requests.push_back(sent);
    if (!client_.Send(p_.channel, type, item)) {
      soak_.Broken("every request gets its answer", std::string(p_.name) + ": the connection is lost");
      return false;
    }
    Say(what);
    if (step.ask == Ask::Check) {
      checking_ = true;
    } else {
      updating_ = true;
      editorBusy = this != soak_.editor && soak_.editor && soak_.editor->updating_;
    }
  }
  return step.ask == Ask::Check ? Check(sent, alone, logged) : Update(step, request, editorBusy);
}

// The agent logs a check's "CHECKVERSION END" right after its answer.
CheckFate App::Fate(size_t logged) {
  const auto until = Clock::now() + std::chrono::seconds(20);
  while (Clock::now() < until) {
    if (const std::optional<CheckFate> fate = soak_.log.Fate(logged)) return *fate;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  Say(std::string(p_.name) + ": the log shows no end of the check within 20 s");
  return CheckFate::Unknown;
}

bool App::Check(Clock::time_point sent, bool alone, size_t logged) {
  const auto until = sent + std::chrono::milliseconds(soak_.waitMs);
  while (Clock::now() < until) {
    const auto frame = Next(1000);
    if (!frame) continue;
    if (frame->type != p_.checkEnd) continue;
    Say(std::string(p_.name) + ": <- check end");
    const CheckFate fate = Fate(logged);
    const std::lock_guard<std::mutex> hold(soak_.lock);
    checking_ = false;
    soak_.CheckEnded(sent, alone, fate);
    return true;
  }
  soak_.Broken("every request gets its answer", std::string(p_.name) + ": the check sent at " + Format(sent) +
                                                    " got no end within " + std::to_string(soak_.waitMs / 1000) + " s");
  const std::lock_guard<std::mutex> hold(soak_.lock);
  checking_ = false;
  return false;
}

bool App::Update(const Step& step, const UpdateSent& request, bool editorBusy) {
  const Clock::time_point sent = request.sent;
  const size_t requestIndex = updateRequests_;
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
      const std::optional<CentreOutcome> outcome = soak_.log.Outcome(requestIndex);
      if (!outcome || outcome->accepted) continue;
      Say(std::string(p_.name) + ": (the agent logs the request dropped: an update is running)");
      if (!editorBusy && !outcome->deviceFlowBefore) {
        soak_.Broken("every request gets its answer",
                     std::string(p_.name) + ": the update request sent at " + Format(sent) +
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
      Say(std::string(p_.name) + ": <- " + (code == "0" ? "updated " : "failed ") + soak_.names.Shown(item) + " (" +
          code + ")");
    } else if (p_.refused && type == p_.refused) {
      refused = true;
    } else if (p_.status && type == p_.status && text != "NORMAL") {
      soak_.Broken("no run left UPDATING", std::string(p_.name) + ": the run's end says \"" + text + "\"");
    } else if (type == p_.ends[0] || type == p_.ends[1]) {
      Say(std::string(p_.name) + ": <- end" + (refused ? " (refused: an update is running)" : ""));
      const std::lock_guard<std::mutex> hold(soak_.lock);
      if (!refused) soak_.RunEnded(p_.name, step.ask == Ask::UpdateAll, request, told);
      updating_ = false;
      return true;
    }
  }
  soak_.Broken("every request gets its answer",
               std::string(p_.name) + ": the " + AskName(step.ask) + " sent at " + Format(sent) +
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

// Plugs the mouse out and in by turns, whatever the apps' plug-ins before
// their requests left it.
void PlugLoop(Soak& soak, const std::vector<uint64_t>& pauses, Clock::time_point until) {
  for (uint64_t pause : pauses) {
    if (!PauseUntil(pause, until)) return;
    const std::lock_guard<std::mutex> hold(soak.lock);
    soak.PlugMouse(!soak.MouseIn());
  }
}

// The older installation back (the caller holds the soak's lock, and no
// update is outstanding: an item told updated stays installed until its run's
// end is judged).
void BringOlderBack(const std::string& command) {
  const int status = std::system(command.c_str());
  Say(std::string("machine: the older installation is back") + (status == 0 ? "" : " (vyxreg failed)"));
}

std::string OlderCommand(const std::string& vyxreg, const fs::path& root, const std::string& older) {
  if (older.empty()) return {};
  return "VYX_ROOT='" + root.string() + "' '" + vyxreg + "' import '" + older + "' > /dev/null 2>&1";
}

void OlderInstallationLoop(Soak& soak, const std::string& command, const std::vector<uint64_t>& pauses,
                           Clock::time_point until) {
  if (command.empty()) return;
  for (uint64_t pause : pauses) {
    if (!PauseUntil(pause, until)) return;
    while (Clock::now() < until) {
      {
        const std::lock_guard<std::mutex> hold(soak.lock);
        if (!soak.centre->UpdateOutstanding() && !soak.editor->UpdateOutstanding()) {
          BringOlderBack(command);
          break;
        }
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
  }
}

// The opening, by one app: the older installation back, a check (the mouse
// is in, so its record offers the newer HAL), then the mouse out (as the agent
// sees it) and in again right before the app's update of the mouse, whose run
// must wait for that plug-in and install the HAL.
bool Opening(Soak& soak, App& app, const std::string& command) {
  if (!command.empty()) {
    const std::lock_guard<std::mutex> hold(soak.lock);
    BringOlderBack(command);
  }
  return app.Perform({Ask::Check, std::nullopt, 0}) && app.Perform({Ask::UpdateOne, Item::Mouse, 0, true});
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

  // The registry is read in place, as vyxreg reads it.
  setenv("VYX_ROOT", root.c_str(), 1);
  Soak soak(root, static_cast<uint64_t>(waitSeconds * 1000));
  // The recovery worker runs once after the start-up; the soak begins after it.
  if (!vyxtest::WaitFor([&soak]() { return soak.log.Saw("[Recovery] "); }, 120000) ||
      !vyxtest::WaitFor([&soak]() { return soak.log.Saw("[Recovery] End") || soak.log.Saw("[Recovery] No Need"); },
                        300000)) {
    Say("the recovery worker did not end within its bound; going on");
  }
  const std::string board = soak.records.BoardDisplayName();
  if (board.empty()) {
    Say("the board's record has no display name; it is named by its record");
  } else {
    soak.names.SetBoard(board);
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
  const std::string olderCommand = OlderCommand(vyxreg, root, older);
  if (!Opening(soak, seed % 2 == 0 ? centre : editor, olderCommand)) {
    soak.Broken("every request gets its answer", "the opening's check and update of the mouse did not both end");
  }
  std::thread centreThread([&]() { centre.Run(until); });
  std::thread editorThread([&]() { editor.Run(until); });
  std::thread plugThread([&]() { PlugLoop(soak, plugPauses, until); });
  OlderInstallationLoop(soak, olderCommand, olderPauses, until);
  plugThread.join();
  centreThread.join();
  editorThread.join();

  // The end: the mouse back in, nothing left "UPDATING", and the slot free for
  // a last update of everything (after a check, so it has its items).
  Say("the requests end; the last checks");
  {
    const std::lock_guard<std::mutex> hold(soak.lock);
    if (!soak.MouseIn()) soak.PlugMouse(true);
  }
  if (!centre.AskStatusNormal()) soak.Broken("no run left UPDATING", "96 does not answer \"NORMAL\" after the soak");
  if (!editor.Perform({Ask::Check, std::nullopt, 0}) || !centre.Perform({Ask::UpdateAll, std::nullopt, 0})) {
    soak.Broken("every request gets its answer", "the last check and update of everything did not both end");
  }

  soak.CheckAgentOutput();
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
