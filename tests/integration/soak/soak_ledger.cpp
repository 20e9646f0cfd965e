// The soak's ledger and its rules (soak_ledger.h).
#include "soak_ledger.h"

#include <cstdio>

#include "platform/ini.h"
#include "platform/text.h"
#include "service/host/versions.h"

namespace soak {

namespace reg = platform::registry;

namespace {

// Zero point of the times that Seconds, Format and Say print, taken when the program's static
// objects are set up.
const Clock::time_point kStart = Clock::now();
std::mutex outputLock;

// An item may own several rows, and one row behind is enough to make the whole item behind. The
// two add-on rows share one record but name different registry keys, so a single offered version
// is checked against both. The board's second row has the prefix "Content", so it reads
// ContentLocalVersion and ContentServerVersion from the same section as the first.
constexpr Mark kMarks[] = {
    {Item::Service, "versioninfo.ini", L"LightingService", L"", reg::Hive::LocalMachine,
     L"SOFTWARE\\WOW6432Node\\Kova\\KvVyxLumoService", L"Version"},
    {Item::AddOn, "optioninfo.ini", L"LUMO lighting effect add-on", L"", reg::Hive::LocalMachine,
     L"SOFTWARE\\WOW6432Node\\Kova\\LUMO lighting effect add-on", L"Version"},
    {Item::AddOn, "optioninfo.ini", L"LUMO lighting effect add-on", L"", reg::Hive::LocalMachine,
     L"SOFTWARE\\Kova\\LUMO lighting effect add-on x64", L"Version"},
    {Item::Kit, "versioninfo.ini", L"FrameworkServiceSetup", L"", reg::Hive::LocalMachine,
     L"SOFTWARE\\WOW6432Node\\Kova\\RampartDevice", L"Version"},
    {Item::Kit, "versioninfo.ini", L"MainSDK", L"", reg::Hive::LocalMachine,
     L"SOFTWARE\\WOW6432Node\\Kova\\RampartSDK\\MainSDK", L"Version"},
    {Item::Board, "deviceinfo.ini", kBoardSection, L"", reg::Hive::ClassesRoot,
     L"WOW6432Node\\CLSID\\{9C9E903E-BBC7-4A0E-8326-ED6AC85B9FCC}\\Instance\\{E9BBD754-6CF4-492E-BA89-782177A2771B}\\Instance\\{B1D0A3C2-5E4F-4A6B-9C8D-7E6F5A4B3C2D}", L"Version"},
    {Item::Board, "deviceinfo.ini", kBoardSection, L"Content", reg::Hive::LocalMachine,
     L"SOFTWARE\\Kova\\VPAinfo\\LumoKit", kBoardSection},
    {Item::Mouse, "deviceinfo.ini", nullptr, L"", reg::Hive::ClassesRoot,
     L"WOW6432Node\\CLSID\\{9C9E903E-BBC7-4A0E-8326-ED6AC85B9FCC}\\Instance\\{E9BBD754-6CF4-492E-BA89-782177A2771B}\\Instance\\{C4E1B2A3-6D5F-4B7A-8E9F-0A1B2C3D4E5F}", L"Version"},
};

// The items both apps' lists of everything name when their records offer a
// newer version (the kit rides on other items), the mouse only while plugged in.
constexpr Item kListedItems[] = {Item::Service, Item::AddOn, Item::Board, Item::Mouse};

// A value that cannot be read comes back as empty text, so callers cannot tell it from a key that
// is there but empty.
std::wstring IniValue(const fs::path& file, const std::wstring& section, const std::wstring& key) {
  return platform::ini::Read(file, section, key).value_or(std::wstring());
}

// A failed query and a value that is not a string both give empty text, which Missing then prints
// as "missing".
std::wstring Installed(const Mark& mark) {
  reg::Value value;
  if (reg::Key::Open(mark.hive, mark.key).Query(mark.value, value) != reg::kSuccess) return {};
  return value.type == reg::ValueType::String ? value.text : std::wstring();
}

}  // namespace

// ---- Time and output ----

double Seconds(Clock::time_point at) { return std::chrono::duration<double>(at - kStart).count(); }

// Uses the same zero and the same three decimals as Say, so a time quoted inside a message can be
// matched to the stamp of an output line.
std::string Format(Clock::time_point at) {
  char text[32];
  std::snprintf(text, sizeof text, "%.3f", Seconds(at));
  return text;
}

void Say(const std::string& line) {
  // Keeps lines from different threads whole. The stamp is taken while the lock is held, so
  // printed times do not run backwards.
  const std::lock_guard<std::mutex> hold(outputLock);
  std::printf("soak: %8.3f %s\n", Seconds(Clock::now()), line.c_str());
  std::fflush(stdout);
}

// ---- The items ----

std::string ItemNames::Of(Item item) const {
  switch (item) {
    case Item::Service: return "LUMO Service";
    case Item::AddOn: return "LUMO lighting effect add-on";
    case Item::Board: return board_;
    case Item::Mouse: return kMouseName;
    case Item::Kit: return "Device Kit";
  }
  // Reached only by a value outside the enumerators, since each of them returns above.
  return "?";
}

// The match is exact and goes through Of, so the answer for the board depends on what SetBoard
// last stored.
std::optional<Item> ItemNames::Find(const std::string& name) const {
  for (Item item : kCentreItems) {
    if (name == Of(item)) return item;
  }
  // Once SetBoard has put a display name in place, the loop no longer matches "ALL MB", so the
  // section name needs its own test.
  if (name == WideToUtf8(kBoardSection)) return Item::Board;
  return std::nullopt;
}

std::string ItemNames::Shown(const std::string& name) const {
  const std::optional<Item> item = Find(name);
  return item ? Of(*item) : name;
}

// ---- The records ----

bool Records::Behind(Item item) {
  // Without this the ini reader could answer from an earlier read and miss what has been written
  // to the files since.
  platform::ini::ClearCache();
  for (const Mark& mark : kMarks) {
    if (mark.item != item) continue;
    if (IsVersionBehind(Recorded(mark, L"ServerVersion"), Recorded(mark, L"LocalVersion"))) return true;
  }
  return false;
}

// Compares the offered version with two things for each row, the registry value and the record's
// LocalVersion. With 1.2.0 offered, 1.1.0 in the registry and 1.2.0 in the record, only the
// registry part is reported.
std::string Records::Missing(Item item) {
  platform::ini::ClearCache();
  std::string missing;
  for (const Mark& mark : kMarks) {
    if (mark.item != item) continue;
    const std::wstring offered = Recorded(mark, L"ServerVersion");
    const std::wstring local = Recorded(mark, L"LocalVersion");
    const std::wstring installed = Installed(mark);
    auto add = [&missing](const std::string& text) { missing += (missing.empty() ? "" : "; ") + text; };
    if (IsVersionBehind(offered, installed)) {
      // Keeps only the last part of the key path: "SOFTWARE\WOW6432Node\Kova\RampartDevice" is
      // printed as "RampartDevice".
      const std::wstring key = mark.key;
      add("the registry's " + WideToUtf8(key.substr(key.rfind(L'\\') + 1)) + " \"" + WideToUtf8(mark.value) +
          "\" is " + (installed.empty() ? std::string("missing") : WideToUtf8(installed)) + " where " +
          WideToUtf8(offered) + " is offered");
    }
    if (IsVersionBehind(offered, local)) {
      add("the record's " + WideToUtf8(std::wstring(mark.prefix) + L"LocalVersion") + " is " + WideToUtf8(local) +
          " where " + WideToUtf8(offered) + " is offered");
    }
  }
  return missing;
}

bool Records::MousePlugged() {
  platform::ini::ClearCache();
  const std::optional<std::wstring> section = MouseSection();
  // A mouse without a record section, or with any Plugin value other than "1", counts as plugged
  // out.
  return section && IniValue(data_ / "deviceinfo.ini", *section, L"Plugin") == L"1";
}

std::set<Item> Records::Outdated() {
  std::set<Item> items;
  for (Item item : kListedItems) {
    if (item == Item::Mouse && !MousePlugged()) continue;
    if (Behind(item)) items.insert(item);
  }
  return items;
}

std::string Records::BoardDisplayName() {
  platform::ini::ClearCache();
  return WideToUtf8(IniValue(data_ / "deviceinfo.ini", kBoardSection, L"DisplayName"));
}

// The mouse's record section: the one of its model name with a product id.
std::optional<std::wstring> Records::MouseSection() {
  const fs::path devices = data_ / "deviceinfo.ini";
  for (const std::wstring& section : platform::ini::Sections(devices)) {
    if (WideToUtf8(IniValue(devices, section, L"Name")) != kMouseName) continue;
    const std::wstring pid = IniValue(devices, section, L"PID");
    // Several sections may carry the model name; those with an empty or "none" PID are passed
    // over, and the first one left wins.
    if (!pid.empty() && pid != L"none") return section;
  }
  return std::nullopt;
}

// Does not clear the ini cache itself; Behind and Missing do so once before they go through the
// rows. The prefix goes before the key, so "Content" and "ServerVersion" read
// ContentServerVersion.
std::wstring Records::Recorded(const Mark& mark, const std::wstring& key) {
  const std::optional<std::wstring> section = mark.section ? std::optional<std::wstring>(mark.section) : MouseSection();
  if (!section) return {};
  return IniValue(data_ / mark.file, *section, mark.prefix + key);
}

// ---- The ledger ----

const char* FateName(CheckFate fate) {
  switch (fate) {
    case CheckFate::Made: return "made";
    case CheckFate::NotMade: return "not made (refused, or it checked nothing)";
    case CheckFate::Unknown: return "made or not (the log does not tell)";
  }
  return "?";
}

// Counts are kept by the invariant's exact text, so each rule must keep one wording or its breaks
// are split over two entries. Say has released the output lock before this one is taken, so the
// two are not held together.
void Ledger::Broken(const std::string& invariant, const std::string& detail) {
  Say("BROKEN (" + invariant + "): " + detail);
  const std::lock_guard<std::mutex> hold(brokenLock_);
  ++broken_[invariant];
}

std::map<std::string, int> Ledger::BrokenCounts() {
  const std::lock_guard<std::mutex> hold(brokenLock_);
  return broken_;
}

std::string Ledger::List(const std::set<Item>& items) const {
  std::string text;
  for (Item item : items) text += (text.empty() ? "" : ", ") + names.Of(item);
  return text.empty() ? std::string("nothing") : text;
}

// Reads the records at the moment of the call, so call it as the request goes out. RunEnded judges
// told items by the wider set, which includes the kit and an unplugged mouse; LeftOut uses the
// listed one.
UpdateSent Ledger::Sending(Clock::time_point sent) {
  UpdateSent request{sent, {}, records.Outdated()};
  for (Item item : kCentreItems) {
    if (records.Behind(item)) request.behind.insert(item);
  }
  return request;
}

void Ledger::CheckEnded(Clock::time_point sent, bool alone, CheckFate fate) {
  // The end time and the outdated set are taken here, so call this as soon as the answer arrives.
  CheckDone done{sent, Clock::now(), fate, records.Outdated()};
  Say(std::string("  the check was ") + FateName(fate) + "; outdated after it: " + List(done.outdated));
  // Another request or a plug after the check was sent could account for a different record, so
  // the mouse is then not judged.
  if (alone && !RequestsSince(sent) && !PlugsSince(sent)) {
    const bool in = MouseInAt(sent);
    if (records.MousePlugged() != in) {
      Broken("a check answers after the plugs reported before it",
             "the check sent at " + Format(sent) + " ended with " + kMouseName + "'s record plugged " +
                 (in ? "out" : "in") + ", but it was plugged " + (in ? "in" : "out") + LastPlugText(sent) +
                 " and not moved since");
    }
  }
  // Checks are stored in the order they ended, and LeftOut relies on that order to find the last
  // one.
  checks.push_back(std::move(done));
}

void Ledger::RunEnded(const char* app, bool all, const UpdateSent& request,
                      const std::map<std::string, std::string>& told) {
  const Clock::time_point sent = request.sent;
  std::set<Item> toldItems;
  for (const auto& [name, code] : told) {
    const std::optional<Item> item = names.Find(name);
    if (!item) {
      Broken("every told item is one the apps list", std::string(app) + " was told \"" + name + "," + code +
                                                         "\", an item the soak does not know");
      continue;
    }
    // Noted whatever the code, so an item that was told a failure still counts as included when
    // LeftOut runs.
    toldItems.insert(*item);
    const std::string shown = names.Of(*item);
    const bool mouse = *item == Item::Mouse;
    // Both flags stay false for anything but the mouse, so code 24 for another item is always a
    // break. A plug since the request makes either answer acceptable for the mouse.
    const bool outAtSend = mouse && !MouseInAt(sent);
    const bool movedSince = mouse && PlugsSince(sent);
    if (code == "24") {
      if (!outAtSend && !movedSince) {
        Broken("told 24 => out of its port",
               std::string(app) + " was told \"" + shown + ",24\" (device not present) for the request sent at " +
                   Format(sent) + ", but " +
                   (mouse ? "the mouse was plugged in" + LastPlugText(sent) + " and not moved since"
                          : std::string("it is no plugged device")));
      }
      continue;
    }
    // Other codes are neither judged nor recorded as an install.
    if (code != "0") continue;
    if (outAtSend && !movedSince) {
      Broken("out of its port => told 24",
             std::string(app) + " was told \"" + shown + ",0\" for the request sent at " + Format(sent) +
                 ", but the mouse was plugged out" + LastPlugText(sent) + " and not plugged in since");
      continue;
    }
    // With nothing newer offered at sending, a "0" proves no install, so none is recorded and
    // InstalledSince will not count it.
    if (!request.behind.count(*item)) {
      Say("  " + shown + ": nothing offered newer when the request was sent");
      continue;
    }
    const std::string missing = records.Missing(*item);
    if (!missing.empty()) {
      Broken("told updated => installed",
             std::string(app) + " was told \"" + shown + ",0\" for the request sent at " + Format(sent) + ", but " +
                 missing + (mouse ? " (the mouse was plugged in" + LastPlugText(sent) + ")" : std::string()));
      continue;
    }
    installs.push_back({*item, Clock::now()});
  }
  if (all) LeftOut(app, request, toldItems);
}

// An update of everything is judged as the agent chooses its items: from the
// records as they stand once the check and the plug flows before the request
// have ended. What a record offered then must be in the run, unless a run
// installed the item since the last check (the agent takes that run's record)
// or, for the mouse, a plug since that check may have changed its record.
// The last check is the last one the agent made: one it refused, or that
// checked nothing, left every offer as it was. After a check the log cannot
// place, the update is not judged.
void Ledger::LeftOut(const char* app, const UpdateSent& request, const std::set<Item>& told) {
  const CheckDone* last = nullptr;
  for (const CheckDone& check : checks) {
    // A check of unknown fate is kept here on purpose, so that it stops the judgement below
    // instead of letting an older check stand in for it.
    if (check.sent <= request.sent && check.fate != CheckFate::NotMade) last = &check;
  }
  if (!last) return;
  if (last->fate == CheckFate::Unknown) {
    Say("  not judged: the log does not tell whether the check sent at " + Format(last->sent) + " was made");
    return;
  }
  // A check still running when the request was sent: the agent waits for it
  // and chooses from the records it left.
  const bool checkRan = last->ended > request.sent;
  const std::set<Item>& offered = checkRan ? last->outdated : request.listed;
  const std::string when = checkRan ? "as the check sent at " + Format(last->sent) + " left them"
                                    : "when it was sent at " + Format(request.sent);
  Say("  offered at the update's start (" + when + "): " + List(offered));
  for (Item item : offered) {
    if (told.count(item) || InstalledSince(item, last->sent)) continue;
    if (item == Item::Mouse && PlugsSince(last->sent)) continue;
    Broken("no item left out of an update all after a check",
           std::string(app) + "'s update of everything (sent at " + Format(request.sent) + ") left out \"" +
               names.Of(item) + "\", which its record offered at the update's start (" + when +
               "), not installed since the check sent at " + Format(last->sent));
  }
}

// The last matching plug wins, so the list must stay in time order, which Plugged keeps by
// appending the current time. With out at 5 and in at 9, the answer for 7 is out.
bool Ledger::MouseInAt(Clock::time_point at) const {
  bool in = true;
  for (const Plug& plug : plugs) {
    if (plug.at <= at) in = plug.in;
  }
  return in;
}

// Strictly later, so a request stamped with the very time asked about does not count against
// itself.
bool Ledger::RequestsSince(Clock::time_point from) const {
  for (Clock::time_point request : requests) {
    if (request > from) return true;
  }
  return false;
}

// Includes a plug at the exact time, which MouseInAt also counts; such a tie leaves the mouse
// unjudged in RunEnded.
bool Ledger::PlugsSince(Clock::time_point from) const {
  for (const Plug& plug : plugs) {
    if (plug.at >= from) return true;
  }
  return false;
}

bool Ledger::InstalledSince(Item item, Clock::time_point from) const {
  for (const Install& install : installs) {
    if (install.item == item && install.at >= from) return true;
  }
  return false;
}

// Picks its plug by the same test as MouseInAt, so the text names the plug that decided the state.
// The leading space lets callers append it directly.
std::string Ledger::LastPlugText(Clock::time_point at) const {
  const Plug* last = nullptr;
  for (const Plug& plug : plugs) {
    if (plug.at <= at) last = &plug;
  }
  return last ? " at " + Format(last->at) : std::string(" since the start");
}

}  // namespace soak
