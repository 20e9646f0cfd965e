// The soak's ledger: the items as the apps name them, the records and the
// registry of the soak's root read as the agent reads them, what the apps
// asked and were told, the mouse's plugs, and the rules the agent's answers
// are judged by (soak_driver.cpp's header lists them). The driver keeps one
// and feeds it as the answers come; soak_ledger_test.cpp feeds it scripted
// sequences over record files it writes, so that the rules themselves are
// tested.
#pragma once
#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/registry.h"

namespace soak {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// The agent's data folder under the root.
constexpr const char* kDataFolder = "drive_c/ProgramData/Kova/Vyx Pulse Agent";

// ---- Time and output ----

// Seconds since the soak began.
double Seconds(Clock::time_point at);
std::string Format(Clock::time_point at);
// One line of the soak's output, with its time.
void Say(const std::string& line);

// ---- The items ----

enum class Item { Service, AddOn, Board, Mouse, Kit };

// The items an update of one item names: the control centre's, and the
// editor's, which lists no device kit.
constexpr std::array<Item, 5> kCentreItems = {Item::Service, Item::AddOn, Item::Board, Item::Mouse, Item::Kit};
constexpr std::array<Item, 4> kEditorItems = {Item::Service, Item::AddOn, Item::Board, Item::Mouse};

// The board's record section, which is also the name the agent's update lists
// give the board; the apps show its display name.
constexpr const wchar_t* kBoardSection = L"ALL MB";
constexpr const char* kMouseName = "KM520 VORTEX";

// The names of the items as the apps use them; the board's display name is
// its record's, read once the agent has recorded the machine.
class ItemNames {
 public:
  void SetBoard(std::string name) { board_ = std::move(name); }
  std::string Of(Item item) const;
  // The item an answer names: the board by either of its names.
  std::optional<Item> Find(const std::string& name) const;
  // The name to print for what an answer names.
  std::string Shown(const std::string& name) const;

 private:
  std::string board_ = "ALL MB";
};

// ---- The records and the registry: what is installed ----

// One version an item installs: the record's key pair (<prefix>LocalVersion,
// <prefix>ServerVersion: what is installed and what is offered) and the
// registry value the item's installer writes, as the demo catalogue's
// packages do (tests/fixtures/content/demo-desktop.json).
struct Mark {
  Item item;
  const char* file;
  const wchar_t* section;  // nullptr: the mouse's record, plugged in or not
  const wchar_t* prefix;
  platform::registry::Hive hive;
  const wchar_t* key;
  const wchar_t* value;
};

class Records {
 public:
  explicit Records(const fs::path& root) : data_(root / kDataFolder) {}

  // True when a record of the item offers a newer version than it holds: the
  // agent's judgement when it lists what an update of everything runs.
  bool Behind(Item item);
  // What keeps the item from counting as installed: a registry value or a
  // record's local version that is not the offered version; empty when none.
  std::string Missing(Item item);
  // True when the mouse's record says it is plugged in.
  bool MousePlugged();
  // The listed items whose records offer a newer version (the mouse only
  // while plugged in): what both apps' updates of everything must include.
  std::set<Item> Outdated();
  std::string BoardDisplayName();

 private:
  std::optional<std::wstring> MouseSection();
  std::wstring Recorded(const Mark& mark, const std::wstring& key);

  fs::path data_;
};

// ---- What was asked, told and plugged ----

// What became of a check, as the agent's log tells it (the answer, "[CHECKEND]",
// is the same whatever it did). Made: it asked the content service and left
// the answers in the records. Not made: the agent refused it because another
// check or an update held the gate (it comes back at once), or it found a plug
// flow still running at its bound or held no token and checked nothing;
// either way no record's offer is new. Unknown: both apps' checks were under
// way together and the log does not tell which of them the agent made.
enum class CheckFate { Made, NotMade, Unknown };

const char* FateName(CheckFate fate);

struct CheckDone {
  Clock::time_point sent, ended;
  CheckFate fate;
  std::set<Item> outdated;  // the records at the check's end
};

// A plug of the mouse that the control socket took ("ok"): reported to the agent.
struct Plug {
  Clock::time_point at;
  bool in;
};

// An item told updated at the end of a run that had it to install, and
// judged installed then.
struct Install {
  Item item;
  Clock::time_point at;
};

// An update request as the records stood when it was sent.
struct UpdateSent {
  Clock::time_point sent;
  std::set<Item> behind;  // every item whose record offered a newer version
  std::set<Item> listed;  // the items an update of everything was to include (Records::Outdated)
};

class Ledger {
 public:
  explicit Ledger(const fs::path& root) : records(root) {}

  void Broken(const std::string& invariant, const std::string& detail);
  std::map<std::string, int> BrokenCounts();

  std::string List(const std::set<Item>& items) const;

  // The records now, for an update request sent `sent`.
  UpdateSent Sending(Clock::time_point sent);
  // A plug that the machine took now.
  void Plugged(bool in) { plugs.push_back({Clock::now(), in}); }
  bool MouseIn() const { return plugs.empty() || plugs.back().in; }

  // The answer of a check: what is outdated now, and the mouse's record as
  // the plugs reported before the check left it. The agent makes no check
  // while an update or another check runs (it answers at once), so the
  // record is judged only for a check `alone` when sent and still alone.
  // Only a check the agent made (`fate`) is one an update of everything
  // follows (LeftOut).
  void CheckEnded(Clock::time_point sent, bool alone, CheckFate fate);

  // The end of a run that was taken on: the told items and, for an update of
  // everything (`all`), the items left out.
  void RunEnded(const char* app, bool all, const UpdateSent& request, const std::map<std::string, std::string>& told);

  // The mouse is in at the start; after that as the last plug before `at` left it.
  bool MouseInAt(Clock::time_point at) const;
  bool RequestsSince(Clock::time_point from) const;
  bool PlugsSince(Clock::time_point from) const;
  bool InstalledSince(Item item, Clock::time_point from) const;
  // " at T" for the last plug before `at`, or " since the start".
  std::string LastPlugText(Clock::time_point at) const;

  // Everything below is used under the driver's lock.
  Records records;
  ItemNames names;
  std::vector<CheckDone> checks;
  std::vector<Plug> plugs;
  std::vector<Install> installs;
  std::vector<Clock::time_point> requests;  // when each request of either app was sent

 private:
  void LeftOut(const char* app, const UpdateSent& request, const std::set<Item>& told);

  std::mutex brokenLock_;
  std::map<std::string, int> broken_;
};

}  // namespace soak
