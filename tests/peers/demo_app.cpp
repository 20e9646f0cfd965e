// demo_app: a small control-centre app on the UI socket (channel 3) that walks
// through what a user of the control centre sees: what the agent found, a
// version check, what is outdated, an update of everything with each item's
// start, progress and result as they arrive, and the list once more. It prints
// plain lines and ends with the step that failed, if any. While the agent says
// nothing during the update, it says every 10 s of real time that it waits.
//
// Usage: demo_app [--port N] [--seconds N] [--update-seconds N]
//   --seconds         bound of every answer wait, real seconds (default 60)
//   --update-seconds  bound of the whole update run, real seconds (default 90)
//
// Exit status: 0 when every offered item was updated and nothing is outdated
// afterwards; otherwise the number of the step that failed, named as in
// kSteps (scripts/demo-run.sh names a failed step by the same words).
#include <tinyxml2.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "lumo_app_client.h"
#include "platform/clock.h"
#include "platform/text.h"
#include "service/host/versions.h"

namespace {

constexpr uint8_t kChannel = 3;
// Real seconds without a word from the agent during the update after which
// the app says that it waits (and again every as many seconds).
constexpr int kQuietSeconds = 10;
constexpr uint8_t kSupport = 79, kList = 81, kListAnswer = 82, kCheck = 83, kCheckEnd = 84, kUpdateAll = 85,
                  kStarted = 87, kSucceeded = 89, kFailed = 90, kAllDone = 91, kAllDoneRestart = 92,
                  kProgress = 95, kServiceState = 96;

// One version triple of an item of an entry of the update list.
struct Triple {
  std::string local, server, date;
};
struct Item {
  std::string kind;
  std::string count;
  std::vector<Triple> triples;
};
struct Entry {
  std::string name, type, error;
  std::vector<Item> items;
};

// A wait of `seconds` of real time in the program time the client counts in.
uint64_t ProgramMs(double seconds) {
  const double scale = platform::TimeScale();
  const double ms = seconds * 1000.0;
  return static_cast<uint64_t>(scale > 0 ? ms / scale : ms) + 1;
}

std::string Attribute(const tinyxml2::XMLElement* element, const char* name) {
  const char* value = element->Attribute(name);
  return value ? value : "";
}

// The update list (answer 82): entries, their items and the version triples,
// three children per index, in document order.
std::optional<std::vector<Entry>> ParseList(const std::string& xml) {
  tinyxml2::XMLDocument document;
  if (document.Parse(xml.data(), xml.size()) != tinyxml2::XML_SUCCESS) return std::nullopt;
  const tinyxml2::XMLElement* root = document.FirstChildElement("root");
  if (!root) return std::nullopt;
  std::vector<Entry> entries;
  for (auto* name = root->FirstChildElement("Name"); name; name = name->NextSiblingElement("Name")) {
    Entry entry{Attribute(name, "key"), Attribute(name, "type"), Attribute(name, "ErrorCode"), {}};
    for (auto* item = name->FirstChildElement("item"); item; item = item->NextSiblingElement("item")) {
      Item parsed{Attribute(item, "key"), Attribute(item, "count"), {}};
      Triple triple;
      int filled = 0;
      for (auto* value = item->FirstChildElement(); value; value = value->NextSiblingElement()) {
        const std::string tag = value->Name();
        const std::string text = value->GetText() ? value->GetText() : "";
        if (tag.rfind("LocalVersion", 0) == 0) triple.local = text, filled |= 1;
        if (tag.rfind("ServerVersion", 0) == 0) triple.server = text, filled |= 2;
        if (tag.rfind("ModifyDate", 0) == 0) triple.date = text, filled |= 4;
        if (filled == 7) {
          parsed.triples.push_back(triple);
          triple = {};
          filled = 0;
        }
      }
      if (filled) parsed.triples.push_back(triple);
      entry.items.push_back(std::move(parsed));
    }
    entries.push_back(std::move(entry));
  }
  return entries;
}

bool Newer(const std::string& candidate, const std::string& local) {
  try {
    return IsVersionBehind(Utf8ToWide(candidate), Utf8ToWide(local));
  } catch (...) {
    return false;
  }
}

// The kind of an item as a reader knows it. The agent's answer calls the item
// of every companion program that is one program "Service": the effect add-on
// is no service, and the lighting service's item is that program itself.
std::string ItemKind(const std::string& entryName, const std::string& kind) {
  if (kind != "Service") return kind;
  return entryName.find("add-on") != std::string::npos ? "add-on" : "service program";
}

struct Outdated {
  std::string entry, kind, local, server;
};
std::vector<Outdated> FindOutdated(const std::vector<Entry>& entries) {
  std::vector<Outdated> found;
  for (const Entry& entry : entries) {
    for (const Item& item : entry.items) {
      for (const Triple& triple : item.triples) {
        if (Newer(triple.server, triple.local)) found.push_back({entry.name, ItemKind(entry.name, item.kind), triple.local, triple.server});
      }
    }
  }
  return found;
}

class App {
 public:
  App(double seconds, double updateSeconds) : wait_(ProgramMs(seconds)), updateSeconds_(updateSeconds) {}

  bool Connect(uint16_t port, double seconds) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (std::chrono::steady_clock::now() < until) {
      if (client_.Connect(port)) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    return false;
  }

  // The next frame of `type` within the wait; other frames are shown and skipped.
  std::optional<peers::LumoFrame> Await(uint8_t type, uint64_t timeoutMs) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(platform::ScaledMs(timeoutMs));
    while (std::chrono::steady_clock::now() < until) {
      auto frame = client_.Receive(timeoutMs);
      if (!frame) return std::nullopt;
      if (frame->type == type) return frame;
      std::printf("app: (frame %u skipped)\n", frame->type);
    }
    return std::nullopt;
  }

  bool Support() {
    if (!client_.Send(kChannel, kSupport, "1.0.0-demo")) return false;
    auto answer = Await(kSupport, wait_);
    return answer && answer->payload == "SUPPORT\n";
  }

  std::optional<std::vector<Entry>> List() {
    if (!client_.Send(kChannel, kList)) return std::nullopt;
    auto answer = Await(kListAnswer, wait_);
    if (!answer) return std::nullopt;
    return ParseList(answer->payload);
  }

  bool Check() {
    if (!client_.Send(kChannel, kCheck)) return false;
    auto answer = Await(kCheckEnd, wait_);
    return answer && answer->payload == "[CHECKEND]\n";
  }

  // The next frame of the update run within the wait. Every kQuietSeconds of
  // real time without a frame it says that it still waits, and on whom: an
  // item may be silent for a minute (a flashed device's read-back waits for
  // the device), and a screen that shows nothing looks like a hang.
  std::optional<peers::LumoFrame> ReceiveDuringUpdate(const std::string& item) {
    using Clock = std::chrono::steady_clock;
    const Clock::time_point from = Clock::now();
    const Clock::time_point until = from + std::chrono::milliseconds(platform::ScaledMs(wait_));
    for (int quiet = 1;; ++quiet) {
      const Clock::time_point tell = from + std::chrono::seconds(kQuietSeconds * quiet);
      const Clock::time_point end = std::min(tell, until);
      const double left = std::chrono::duration<double>(end - Clock::now()).count();
      if (left > 0) {
        const platform::SocketIo io = client_.Connection().WaitReadable(ProgramMs(left));
        if (io == platform::SocketIo::Ok) return client_.Receive(wait_);
        if (io != platform::SocketIo::TimedOut) return std::nullopt;
      }
      if (end == until) return std::nullopt;
      std::printf("  ... waiting for the agent (%s%snothing for %d s)\n", item.c_str(), item.empty() ? "" : ": ",
                  kQuietSeconds * quiet);
      std::fflush(stdout);
    }
  }

  // Update all: prints each item's start, progress and result as they come.
  // True when the run ended (whatever its items' results); counts go to the
  // caller.
  bool UpdateAll(size_t offered, int& updated, int& failed) {
    if (!client_.Send(kChannel, kUpdateAll)) return false;
    const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(updateSeconds_);
    size_t total = offered;
    size_t index = 0;
    std::string current;
    // The item started or in progress, whose result has not come yet.
    std::string running;
    std::string percent = "0";
    auto show = [&](const std::string& state) {
      if (index > total) total = index;
      std::printf("[%zu/%zu] %s  %s%%%s%s\n", index, total, current.c_str(), percent.c_str(),
                  state.empty() ? "" : "  ", state.c_str());
      std::fflush(stdout);
    };
    // A result ends the item that was started last, whose start may carry a
    // display name of its own (the board's); a result without a start counts
    // as the next item.
    bool open = false;
    auto NameResult = [&](const std::string& name) {
      if (!open) {
        ++index;
        if (!name.empty()) current = name;
      }
      open = false;
    };
    while (std::chrono::steady_clock::now() < until) {
      auto frame = ReceiveDuringUpdate(running);
      if (!frame) {
        std::printf("app: no word from the agent within the wait\n");
        return false;
      }
      const std::string& text = frame->payload;
      switch (frame->type) {
        case kStarted:
          ++index;
          open = true;
          current = text;
          percent = "0";
          show("started");
          running = current;
          break;
        case kProgress: {
          const size_t comma = text.find(',');
          percent = comma == std::string::npos ? text : text.substr(comma + 1);
          while (!percent.empty() && (percent.back() == '\n' || percent.back() == '\r')) percent.pop_back();
          show("");
          running = current;
          break;
        }
        case kSucceeded: {
          NameResult(text.substr(0, text.find(',')));
          percent = "100";
          ++updated;
          show("done");
          running.clear();
          break;
        }
        case kFailed: {
          const size_t comma = text.find(',');
          NameResult(text.substr(0, comma));
          ++failed;
          show("failed (error " + (comma == std::string::npos ? std::string("?") : text.substr(comma + 1)) + ")");
          running.clear();
          break;
        }
        case kAllDone:
        case kAllDoneRestart:
          std::printf("app: update all ended%s\n", frame->type == kAllDoneRestart ? " (a restart is needed)" : "");
          return true;
        case kServiceState:
          break;
        default:
          std::printf("app: (frame %u during the update)\n", frame->type);
          break;
      }
    }
    std::printf("app: the update did not end within %.0f s\n", updateSeconds_);
    return false;
  }

  void Close() { client_.Close(); }

 private:
  peers::LumoAppClient client_;
  uint64_t wait_;
  double updateSeconds_;
};

// The kind of an entry as a reader knows it: a device's or machine's type; the
// agent's own software and the maker's kits carry the type "none". A notebook's
// entry, named after its model, is its lighting keyboard (its HAL and kit).
std::string EntryKind(const Entry& entry) {
  if (entry.type.empty() || entry.type == "none") return "companion software";
  if (entry.type == "Laptop") return "Laptop: the notebook's lighting keyboard";
  return entry.type;
}

// An installed version as the agent gives it, "0" being its word for none.
std::string Installed(const std::string& local) { return local == "0" ? "0 (nothing installed)" : local; }

// The list as the agent has it before the check: the versions offered come
// from its start-up check, so a newer one is marked and the check confirms it.
void PrintFound(const std::vector<Entry>& entries) {
  if (entries.empty()) std::printf("found: (the agent lists no entry)\n");
  std::vector<std::string> kitCarriers;
  for (const Entry& entry : entries) {
    std::printf("found: %s (%s)\n", entry.name.c_str(), EntryKind(entry).c_str());
    for (const Item& item : entry.items) {
      if (item.kind == "Device Kit" && entry.name != "Device Kit") kitCarriers.push_back(entry.name);
      for (size_t i = 0; i < item.triples.size(); ++i) {
        const Triple& t = item.triples[i];
        std::printf("found:     %s%s installed %s, offered %s%s\n", ItemKind(entry.name, item.kind).c_str(),
                    i ? (" " + std::to_string(i)).c_str() : "", Installed(t.local).c_str(), t.server.c_str(),
                    Newer(t.server, t.local) ? " (newer; the check will confirm it)" : "");
      }
    }
  }
  if (kitCarriers.empty()) return;
  // The kit (the framework service and the main SDK) is one install for the
  // whole machine; the agent lists it with every entry that uses it.
  std::string names;
  for (size_t i = 0; i < kitCarriers.size(); ++i) {
    names += (i == 0 ? "" : i + 1 == kitCarriers.size() ? " and " : ", ") + kitCarriers[i];
  }
  const bool one = kitCarriers.size() == 1;
  std::printf("found: (the Device Kit under %s is %s: the framework service and the main SDK, installed once for "
              "the whole machine; it has no entry of its own and is updated with %s)\n",
              names.c_str(), one ? "the machine's" : "one and the same",
              one ? "that item" : "the first of these items to be updated while it is behind");
}

void PrintOutdated(const std::vector<Outdated>& outdated) {
  if (outdated.empty()) std::printf("outdated: nothing\n");
  for (const Outdated& o : outdated) {
    std::printf("outdated: %s / %s: installed %s, offered %s\n", o.entry.c_str(), o.kind.c_str(),
                Installed(o.local).c_str(), o.server.c_str());
  }
}

// Entries with at least one outdated item: what an update of everything offers.
size_t OfferedEntries(const std::vector<Outdated>& outdated) {
  std::map<std::string, int> names;
  for (const Outdated& o : outdated) names[o.entry] = 1;
  return names.size();
}

// The steps by their exit status and the one name each goes by.
enum Step { kConnectStep = 2, kSupportStep, kListStep, kCheckStep, kUpdateStep, kListAfterStep };
const std::map<int, const char*> kSteps = {
    {kConnectStep, "connect to the agent's UI socket"},
    {kSupportStep, "support announcement"},
    {kListStep, "list what was found"},
    {kCheckStep, "version check"},
    {kUpdateStep, "update all"},
    {kListAfterStep, "list after the update"},
};

int Fail(Step step, const char* why) {
  std::printf("app: step %d (%s) failed: %s\n", step, kSteps.at(step), why);
  return step;
}

}  // namespace

int main(int argc, char** argv) {
  uint16_t port = 13030;
  double seconds = 60, updateSeconds = 90;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string flag = argv[i];
    if (flag == "--port") port = static_cast<uint16_t>(std::atoi(argv[i + 1]));
    else if (flag == "--seconds") seconds = std::atof(argv[i + 1]);
    else if (flag == "--update-seconds") updateSeconds = std::atof(argv[i + 1]);
    else {
      std::fprintf(stderr, "usage: demo_app [--port N] [--seconds N] [--update-seconds N]\n");
      return 64;
    }
  }
  std::setvbuf(stdout, nullptr, _IOLBF, 0);

  App app(seconds, updateSeconds);
  if (!app.Connect(port, seconds)) return Fail(kConnectStep, "the agent's UI socket does not answer");
  std::printf("app: connected to 127.0.0.1:%u as the control-centre app\n", port);
  if (!app.Support()) return Fail(kSupportStep, "no SUPPORT answer");

  auto found = app.List();
  if (!found) return Fail(kListStep, "no readable update list (81)");
  PrintFound(*found);

  std::printf("app: checking versions ...\n");
  if (!app.Check()) return Fail(kCheckStep, "no answer to the version check (83)");
  std::printf("app: the version check ended\n");
  auto checked = app.List();
  if (!checked) return Fail(kCheckStep, "no readable update list after the check");
  const std::vector<Outdated> outdated = FindOutdated(*checked);
  PrintOutdated(outdated);
  const size_t offered = OfferedEntries(outdated);
  if (offered == 0) return Fail(kCheckStep, "the check found nothing to update");

  std::printf("app: update all ...\n");
  int updated = 0, failed = 0;
  const bool ended = app.UpdateAll(offered, updated, failed);
  std::printf("app: items updated: %d, failed: %d\n", updated, failed);
  if (!ended) return Fail(kUpdateStep, failed ? "an item failed" : "the run did not end");

  // The list once more, also after failed items: it shows what they left.
  auto after = app.List();
  if (!after) return Fail(kListAfterStep, "no readable update list");
  const std::vector<Outdated> left = FindOutdated(*after);
  PrintOutdated(left);
  app.Close();
  std::printf("app: disconnected\n");
  if (failed) return Fail(kUpdateStep, "an item failed");
  if (!left.empty()) return Fail(kListAfterStep, "items are still outdated");
  if (updated == 0) return Fail(kUpdateStep, "no item reported as updated");
  return 0;
}
