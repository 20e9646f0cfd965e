// restart_driver: an update after a restart of the agent over an older
// installation, on one demo machine (the desktop or the notebook) with one app
// (the control centre on channel 3 or the lighting editor on channel 2 of the
// UI socket). Run by restart_test.sh through the demo's run step
// (scripts/demo-run.sh with DEMO_AT_REST), in the sandbox and the machine's
// own root, once the first agent's start-up has ended:
//   1. the machine has the updated installation, every version offered to it
//      (the run step registered it before the agent started; the lighting
//      kits' content folders are made now and the installation registered
//      again, since the start-up forgot the kits whose folders were missing);
//      the app runs its version check, which the agent's log must show made,
//      and the machine and the records must then say that every item is
//      installed; the agent is stopped (SIGTERM);
//   2. per pass (WAYS, in order): the older installation comes back (vyxreg
//      imports it) while the agent is down, and every kind offered to the
//      machine must then show behind, while the records say installed as the
//      check (or the last pass's item ends) left them; the agent starts again,
//      and its start-up must run no check: its log from its start up to the
//      app's first update request holds no check's line and no content-service
//      query (the records are checked); then
//        one: the app asks for each item its list offers, one request each;
//        all: the app asks for everything at once;
//      and the agent is stopped.
// What an answer is held to, against what the machine shows (the registry
// value each package's installer writes, and the record's local and server
// versions):
//   - told updated => installed: an item told "<item>,0" has every version it
//     is offered installed after its run: the registry holds the offered
//     version, the record's server version is the offered one and its local
//     version installs it. A device the control centre updates carries the
//     device kit on a machine whose kit has no entry of its own (the desktop),
//     so its kit is held to that too; the editor's update of a device ends
//     after its HAL, so its device items answer for their HAL and kit only;
//   - behind => updated: an item the machine showed behind when its request
//     was sent is told "<item>,0" (and so installed); an update of everything
//     leaves out no item of the app that the machine showed behind;
//   - every request gets its end, and an item its one answer;
//   - the app's list offers every item of the app (the editor's names no
//     device without a lighting kit: the mouse is no item of it);
//   - the agent's output shows no sanitizer report, and it ends on SIGTERM.
// A fault prints the agent's log lines of the run that made it.
//
// Usage: restart_driver --root ROOT --machine desktop|notebook --app centre|editor
//                       --ways one|all|one,all --older REG --updated REG --bin BIN
//                       [--wait S] [AGENT_PID]
//   --bin      the build's bin folder: vyxreg, and the PATH of the agents the
//              driver starts (installers find vyxreg there)
//   --wait     bound of every answer, real seconds (default 180)
//   AGENT_PID  the first agent, started by the demo's run step
// Exit status: 0 when every rule held, 1 when one broke, 2 when the case could
// not be set up as it says.
#include <signal.h>
#include <tinyxml2.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "console_agent.h"
#include "lumo_app_client.h"
#include "platform/ini.h"
#include "platform/process.h"
#include "platform/registry.h"
#include "platform/text.h"
#include "real_time.h"
#include "service/host/versions.h"

namespace {

namespace fs = std::filesystem;
namespace reg = platform::registry;
using Clock = std::chrono::steady_clock;

constexpr const char* kDataFolder = "drive_c/ProgramData/Kova/Vyx Pulse Agent";
constexpr const char* kAppFolder = "drive_c/Program Files (x86)/Kova/Vyx Pulse Agent";
constexpr uint64_t kStopMs = 15000;  // real time an agent has to end on SIGTERM, as the demo gives it

const Clock::time_point kStart = Clock::now();

void Say(const std::string& line) {
  std::printf("restart: %8.3f %s\n", std::chrono::duration<double>(Clock::now() - kStart).count(), line.c_str());
  std::fflush(stdout);
}

std::string Narrow(const std::wstring& text) { return WideToUtf8(text); }

int CountOf(const std::string& text, const std::string& what) {
  int n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// ---- The machines: each item, and where each version it installs is shown ----

enum class Item { Service, AddOn, OptionHal, Kit, Board, Mouse, Family };

const char* ItemName(Item item) {
  switch (item) {
    case Item::Service: return "LUMO Service";
    case Item::AddOn: return "LUMO lighting effect add-on";
    case Item::OptionHal: return "KOVA HAL Central";
    case Item::Kit: return "Device Kit";
    case Item::Board: return "the board";
    case Item::Mouse: return "KM520 VORTEX";
    case Item::Family: return "the family";
  }
  return "?";
}

// One version an item installs: its record (file, section, the local and
// server keys) and the registry value its installer writes, which shows it.
// The offered version is what the updated installation registers there.
struct Mark {
  Item item;
  const char* kind;
  const char* file;
  const wchar_t* section;  // nullptr: the mouse's record, found by its Name
  const wchar_t* localKey;
  const wchar_t* serverKey;
  reg::Hive hive;
  const wchar_t* key;
  const wchar_t* value;
  // A device's page, SDK and firmware are the control centre's to install:
  // the editor's update of a device ends after its HAL.
  bool centreOnly = false;
};

constexpr const wchar_t* kHalInstances =
    L"WOW6432Node\\CLSID\\{9C9E903E-BBC7-4A0E-8326-ED6AC85B9FCC}\\Instance\\{E9BBD754-6CF4-492E-BA89-782177A2771B}"
    L"\\Instance\\";
const std::wstring kBoardHal = std::wstring(kHalInstances) + L"{B1D0A3C2-5E4F-4A6B-9C8D-7E6F5A4B3C2D}";
const std::wstring kMouseHal = std::wstring(kHalInstances) + L"{C4E1B2A3-6D5F-4B7A-8E9F-0A1B2C3D4E5F}";
const std::wstring kFamilyHal = std::wstring(kHalInstances) + L"{3F49AD29-52D9-46A5-A608-203D54E7D12A}";
constexpr const wchar_t* kLumoKit = L"SOFTWARE\\Kova\\VPAinfo\\LumoKit";
constexpr const wchar_t* kMouseModel = L"KM520 VORTEX";
// The page service's key of the mouse's product id (0x1A61).
constexpr const wchar_t* kMousePage = L"SOFTWARE\\WOW6432Node\\Kova\\RampartHttp\\6753";

const std::vector<Mark> kCompanionMarks = {
    {Item::Service, "lighting service", "versioninfo.ini", L"LightingService", L"LocalVersion", L"ServerVersion",
     reg::Hive::LocalMachine, L"SOFTWARE\\WOW6432Node\\Kova\\KvVyxLumoService", L"Version"},
    {Item::AddOn, "add-on (32-bit)", "optioninfo.ini", L"LUMO lighting effect add-on", L"LocalVersion",
     L"ServerVersion", reg::Hive::LocalMachine, L"SOFTWARE\\WOW6432Node\\Kova\\LUMO lighting effect add-on",
     L"Version"},
    {Item::AddOn, "add-on (64-bit)", "optioninfo.ini", L"LUMO lighting effect add-on", L"LocalVersionX64",
     L"ServerVersion", reg::Hive::LocalMachine, L"SOFTWARE\\Kova\\LUMO lighting effect add-on x64", L"Version"},
    {Item::Kit, "framework service", "versioninfo.ini", L"FrameworkServiceSetup", L"LocalVersion", L"ServerVersion",
     reg::Hive::LocalMachine, L"SOFTWARE\\WOW6432Node\\Kova\\RampartDevice", L"Version"},
    {Item::Kit, "main SDK", "versioninfo.ini", L"MainSDK", L"LocalVersion", L"ServerVersion", reg::Hive::LocalMachine,
     L"SOFTWARE\\WOW6432Node\\Kova\\RampartSDK\\MainSDK", L"Version"},
};

struct Machine {
  const char* name;
  std::vector<Mark> marks;  // besides the companion marks
  // The lighting kits' content folders under DeviceContent: a kit counts as
  // installed only with its folder there.
  std::vector<const char*> kitFolders;
};

const Machine kMachines[] = {
    {"desktop",
     {{Item::OptionHal, "option HAL", "optioninfo.ini", L"OptionHal", L"LocalVersion", L"ServerVersion",
       reg::Hive::LocalMachine, L"SOFTWARE\\Kova\\VyxPulseAgentPackage", L"OptionHalVersion"},
      {Item::Board, "HAL", "deviceinfo.ini", L"ALL MB", L"LocalVersion", L"ServerVersion", reg::Hive::ClassesRoot,
       kBoardHal.c_str(), L"Version"},
      {Item::Board, "lighting kit", "deviceinfo.ini", L"ALL MB", L"ContentLocalVersion", L"ContentServerVersion",
       reg::Hive::LocalMachine, kLumoKit, L"ALL MB"},
      {Item::Mouse, "HAL", "deviceinfo.ini", nullptr, L"LocalVersion", L"ServerVersion", reg::Hive::ClassesRoot,
       kMouseHal.c_str(), L"Version"},
      {Item::Mouse, "SDK", "deviceinfo.ini", nullptr, L"SDKLocalVersion", L"SDKServerVersion",
       reg::Hive::LocalMachine, L"SOFTWARE\\WOW6432Node\\Kova\\RampartSDK\\KM520Sdk", L"Version", true},
      {Item::Mouse, "page", "deviceinfo.ini", nullptr, L"HTMLLocalVersion", L"HTMLServerVersion",
       reg::Hive::LocalMachine, kMousePage, L"Version", true},
      {Item::Mouse, "firmware", "deviceinfo.ini", nullptr, L"FWLocalVersion", L"FWServerVersion",
       reg::Hive::LocalMachine, kMousePage, L"FWVersion", true}},
     {"ALL MB"}},
    {"notebook",
     {{Item::Family, "HAL", "versioninfo.ini", L"NBDTHAL", L"LocalVersion", L"ServerVersion", reg::Hive::ClassesRoot,
       kFamilyHal.c_str(), L"Version"},
      {Item::Family, "lighting kit", "versioninfo.ini", L"NBDTHAL", L"ContentLocalVersion", L"ContentServerVersion",
       reg::Hive::LocalMachine, kLumoKit, L"NBDTHAL"}},
     {"KX717"}},
};

// ---- The apps ----

struct Protocol {
  const char* name;
  const char* logTag;
  uint8_t channel, support, list, listAnswer, check, checkEnd, updateAll, updateOne, started, succeeded, failed;
  uint8_t refused;  // 0: none; the control centre drops a refused request unanswered
  uint8_t endA, endB;
  const char* supportText;
};
constexpr Protocol kCentre{"control centre", "[SocketServer][RH]", 3, 79, 81, 82, 83, 84, 85, 87, 87, 89, 90, 0,
                           91, 92, "1.0.0-restart"};
constexpr Protocol kEditor{"lighting editor", "[SocketServer][Zuvizuz]", 2, 47, 49, 50, 51, 52, 53, 54, 54, 55, 56,
                           255, 57, 57, ""};

// The items an app runs on a machine: the editor lists no device kit and no
// option HAL; the control centre lists the kit on its own where no device
// carries it (the notebook) and otherwise has each device carry it. The
// editor's list names the devices with a lighting kit only: the mouse, which
// has none, is an item of its update of everything but not of its list.
struct AppItems {
  const char* machine;
  const Protocol* app;
  std::vector<Item> items;
  std::vector<Item> unlisted;
  std::vector<Item> kitCarriers;
};
const AppItems kAppItems[] = {
    {"desktop", &kCentre, {Item::Service, Item::AddOn, Item::OptionHal, Item::Board, Item::Mouse}, {},
     {Item::Board, Item::Mouse}},
    {"desktop", &kEditor, {Item::Service, Item::AddOn, Item::Board, Item::Mouse}, {Item::Mouse}, {}},
    {"notebook", &kCentre, {Item::Kit, Item::Service, Item::Family, Item::AddOn}, {}, {}},
    {"notebook", &kEditor, {Item::Service, Item::Family, Item::AddOn}, {}, {}},
};

// Lines that only a check writes: its flows' own lines and the content
// service's queries (every look-up logs its path).
constexpr const char* kCheckLines[] = {"Path : https://", "CheckVerion", "[CheckVersion] ",
                                       "[CheckNonUSB_OptionVersion]", "[InitializeService][USB device scan]"};

// ---- The agent's log ----

class AgentLog {
 public:
  explicit AgentLog(fs::path path) : path_(std::move(path)) {}
  size_t Size() const {
    std::error_code error;
    const auto size = fs::file_size(path_, error);
    return error ? 0 : static_cast<size_t>(size);
  }
  std::string Since(size_t from) const {
    std::ifstream in(path_, std::ios::binary);
    if (!in) return {};
    in.seekg(static_cast<std::streamoff>(from));
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::string clean;
    for (char c : text) {
      if (c != '\r') clean += c;
    }
    return clean;
  }
  std::vector<std::string> LinesSince(size_t from) const {
    std::vector<std::string> lines;
    std::istringstream in(Since(from));
    std::string line;
    while (std::getline(in, line)) lines.push_back(line);
    return lines;
  }
  // Waits up to `realMs` for a line holding `text` after `from`.
  bool WaitFor(size_t from, const std::string& text, uint64_t realMs) const {
    return vyxtest::WaitFor([&] { return Since(from).find(text) != std::string::npos; }, realMs);
  }

 private:
  fs::path path_;
};

// ---- The agents: the demo's first one, then the ones this driver starts ----

// True while the process runs: one that ended but was not reaped yet (the
// demo's first agent, whose parent waits for this driver) does not. The stat
// file is read with stdio, which reports a process gone during the read as a
// short read rather than by throwing.
bool Running(pid_t pid) {
  std::FILE* file = std::fopen(("/proc/" + std::to_string(pid) + "/stat").c_str(), "r");
  if (!file) return false;
  char buffer[512];
  const size_t length = std::fread(buffer, 1, sizeof buffer, file);
  std::fclose(file);
  const std::string stat(buffer, length);
  if (stat.empty()) return false;
  const size_t close = stat.rfind(") ");
  return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] != 'Z';
}

struct Agent {
  pid_t pid = -1;
  std::optional<vyxtest::ConsoleAgent> child;  // set for the agents this driver started
  fs::path output;
};

// ---- One XML list of an app (82 or 50): its entries with an offer ----

struct Listed {
  std::string name;
  bool offered = false;  // a version is offered for one of its kinds
  std::string code;      // its ErrorCode attribute ("" when the list gives none)
};

std::optional<std::vector<Listed>> ParseList(const std::string& xml) {
  tinyxml2::XMLDocument document;
  if (document.Parse(xml.data(), xml.size()) != tinyxml2::XML_SUCCESS) return std::nullopt;
  const tinyxml2::XMLElement* root = document.FirstChildElement("root");
  if (!root) return std::nullopt;
  std::vector<Listed> entries;
  for (auto* name = root->FirstChildElement("Name"); name; name = name->NextSiblingElement("Name")) {
    Listed entry{name->Attribute("key") ? name->Attribute("key") : "", false,
                 name->Attribute("ErrorCode") ? name->Attribute("ErrorCode") : ""};
    for (auto* item = name->FirstChildElement("item"); item; item = item->NextSiblingElement("item")) {
      for (auto* value = item->FirstChildElement(); value; value = value->NextSiblingElement()) {
        const std::string tag = value->Name();
        const char* text = value->GetText();
        if (tag.rfind("ServerVersion", 0) == 0 && text && NamesVersion(Utf8ToWide(text))) entry.offered = true;
      }
    }
    entries.push_back(std::move(entry));
  }
  return entries;
}

// ---- The case ----

struct Told {
  bool ended = false;
  bool refused = false;
  bool agentGone = false;  // the agent ended before the run did
  std::vector<std::pair<std::string, std::string>> items;  // name, code, in the order told
};

class Case {
 public:
  Case(fs::path root, const Machine& machine, const AppItems& app, std::string older, std::string updated,
       fs::path bin, uint64_t waitMs)
      : root_(std::move(root)),
        machine_(machine),
        app_(app),
        p_(*app.app),
        older_(std::move(older)),
        updated_(std::move(updated)),
        bin_(std::move(bin)),
        waitMs_(waitMs),
        log_(root_ / kDataFolder / "VyxPulseAgent.log") {
    marks_ = kCompanionMarks;
    marks_.insert(marks_.end(), machine.marks.begin(), machine.marks.end());
  }

  // 0 when every rule held, 1 when one broke, 2 when the case could not be set up.
  int Run(pid_t firstAgent, const std::vector<std::string>& ways) {
    Agent agent{firstAgent, std::nullopt, root_ / "demo" / "agent.out"};
    agents_.push_back(agent.output);
    if (!FirstCheck(agent)) return Finish(2);
    for (size_t pass = 0; pass < ways.size(); ++pass) {
      if (!BringOlderBack()) return Finish(2);
      Agent restarted = Start(pass + 1);
      if (!restarted.child) return Finish(2);
      const size_t from = startedAt_;
      const bool ready = AtRest(restarted, from);
      if (ready) RunPass(ways[pass], from);
      Stop(restarted);
      if (!ready) return Finish(2);
    }
    CheckOutputs();
    return Finish(faults_ == 0 ? 0 : 1);
  }

 protected:
  // ---- What the machine shows ----

  fs::path Record(const char* file) const { return root_ / kDataFolder / file; }

  std::optional<std::wstring> MouseSection() const {
    const fs::path devices = Record("deviceinfo.ini");
    for (const std::wstring& section : platform::ini::Sections(devices)) {
      if (platform::ini::Read(devices, section, L"Name").value_or(L"") != kMouseModel) continue;
      const std::wstring pid = platform::ini::Read(devices, section, L"PID").value_or(L"none");
      if (!pid.empty() && pid != L"none") return section;
    }
    return std::nullopt;
  }

  std::wstring Recorded(const Mark& mark, const wchar_t* key) const {
    const std::optional<std::wstring> section =
        mark.section ? std::optional<std::wstring>(mark.section) : MouseSection();
    if (!section) return L"(no record)";
    return platform::ini::Read(Record(mark.file), *section, key).value_or(L"(none)");
  }

  static std::wstring Registered(const Mark& mark) {
    reg::Value value;
    if (reg::Key::Open(mark.hive, mark.key).Query(mark.value, value) != reg::kSuccess) return L"";
    return value.type == reg::ValueType::String ? value.text : L"";
  }

  std::string MarkName(const Mark& mark) const {
    return std::string(ItemName(mark.item)) + " " + mark.kind;
  }

  // The marks an item answers for in the app's run: its own that the app
  // installs, and the kit's where it carries the kit.
  std::vector<const Mark*> MarksOf(Item item) const {
    bool carries = false;
    for (Item carrier : app_.kitCarriers) carries = carries || carrier == item;
    std::vector<const Mark*> marks;
    for (const Mark& mark : marks_) {
      if (mark.centreOnly && &p_ != &kCentre) continue;
      if (mark.item == item || (carries && mark.item == Item::Kit)) marks.push_back(&mark);
    }
    return marks;
  }

  // The marks of the item that the machine shows behind their offer.
  std::vector<std::string> BehindOnMachine(Item item) const {
    std::vector<std::string> behind;
    for (const Mark* mark : MarksOf(item)) {
      const std::wstring installed = Registered(*mark);
      if (IsVersionBehind(offered_.at(mark), installed)) {
        behind.push_back(MarkName(*mark) + " " + (installed.empty() ? std::string("(none)") : Narrow(installed)) +
                         " of " + Narrow(offered_.at(mark)));
      }
    }
    return behind;
  }

  // What keeps the mark from counting as installed: the registry, or the
  // record's server or local version; empty when nothing does.
  std::vector<std::string> NotInstalled(const Mark& mark) const {
    platform::ini::ClearCache();
    std::vector<std::string> problems;
    const std::wstring& offered = offered_.at(&mark);
    const std::wstring installed = Registered(mark);
    const std::wstring server = Recorded(mark, mark.serverKey);
    const std::wstring local = Recorded(mark, mark.localKey);
    if (!IsVersionInstalled(offered, installed)) {
      problems.push_back(MarkName(mark) + ": the registry shows " +
                         (installed.empty() ? std::string("nothing") : Narrow(installed)) + ", offered " +
                         Narrow(offered));
    }
    if (IsVersionBehind(offered, server) || IsVersionBehind(server, offered)) {
      problems.push_back(MarkName(mark) + ": the record's " + Narrow(mark.serverKey) + " is " + Narrow(server) +
                         ", offered " + Narrow(offered));
    }
    if (!IsVersionInstalled(server, local)) {
      problems.push_back(MarkName(mark) + ": the record's " + Narrow(mark.localKey) + " is " + Narrow(local) +
                         " where its " + Narrow(mark.serverKey) + " is " + Narrow(server));
    }
    return problems;
  }

  // The item an app's answer names: the board by its section or its display
  // name, the family by its record's name.
  std::optional<Item> ItemOf(const std::string& name) const {
    for (Item item : {Item::Service, Item::AddOn, Item::OptionHal, Item::Kit, Item::Mouse}) {
      if (name == ItemName(item)) return item;
    }
    platform::ini::ClearCache();
    const auto read = [this](const char* file, const wchar_t* section, const wchar_t* key) {
      return Narrow(platform::ini::Read(Record(file), section, key).value_or(L""));
    };
    if (name == "ALL MB" || name == read("deviceinfo.ini", L"ALL MB", L"DisplayName")) return Item::Board;
    const std::string family = read("versioninfo.ini", L"KBFW", L"Name");
    if (!family.empty() && name == family) return Item::Family;
    return std::nullopt;
  }

  bool OfApp(Item item) const {
    for (Item listed : app_.items) {
      if (listed == item) return true;
    }
    return false;
  }

  // ---- Faults ----

  // A broken rule, with the agent's log lines of the run that broke it (once
  // per run).
  void Fault(const std::string& rule, const std::string& detail, size_t logFrom) {
    ++faults_;
    Say("FAULT (" + rule + "): " + detail);
    if (shownLogFrom_ == logFrom) return;
    shownLogFrom_ = logFrom;
    Say("  the agent's log of that run:");
    int shown = 0;
    for (const std::string& line : log_.LinesSince(logFrom)) {
      bool telling = false;
      for (const char* text : {p_.logTag, "[warning]", "[error]", "Device Kit", "Only Device", "is not updated"}) {
        telling = telling || line.find(text) != std::string::npos;
      }
      if (!telling) continue;
      if (++shown > 60) break;
      Say("    " + line.substr(0, 300));
    }
  }

  void SetUpFailed(const std::string& detail) { Say("NOT SET UP: " + detail); }

  int Finish(int status) {
    Say(status == 0 ? std::string("every rule held") :
        status == 1 ? "broken " + std::to_string(faults_) + " time(s)" : std::string("the case could not be set up"));
    return status;
  }

  // ---- The agents ----

  Agent Start(size_t n) {
    Agent agent;
    agent.output = root_ / "demo" / ("agent-" + std::to_string(n) + ".out");
    agents_.push_back(agent.output);
    const fs::path folder = root_ / kAppFolder;
    const char* path = std::getenv("PATH");
    platform::process::SpawnOptions options;
    options.environment = {"VYX_ROOT=" + root_.string(),
                           "PATH=" + bin_.string() + (path ? ":" + std::string(path) : "")};
    options.workingDirectory = folder;
    options.outputFile = agent.output;
    options.nullInput = true;
    startedAt_ = log_.Size();
    vyxtest::ConsoleAgent child = vyxtest::LaunchConsoleAgent(folder / "VyxPulseAgent", options);
    if (!child.Started()) {
      SetUpFailed("the agent cannot be started again");
      return agent;
    }
    agent.pid = child.Pid();
    agentPid_ = agent.pid;
    agent.child.emplace(std::move(child));
    Say("agent started again (pid " + std::to_string(agent.pid) + ")");
    return agent;
  }

  // The start-up has ended, the recovery worker has had its turn and the plug
  // flows it queued have run.
  bool AtRest(const Agent& agent, size_t from) {
    const auto alive = [&agent] { return Running(agent.pid); };
    const auto seen = [&](const char* text, uint64_t realMs) {
      return vyxtest::WaitFor([&] { return !alive() || log_.Since(from).find(text) != std::string::npos; }, realMs) &&
             alive();
    };
    if (!seen("[Initialize] Initialize end", waitMs_)) {
      SetUpFailed("the agent's start-up did not end (or the agent ended)");
      return false;
    }
    if (!seen("[Recovery] ", waitMs_)) Say("the recovery worker wrote nothing; going on");
    const bool flowsEnded = vyxtest::WaitFor(
        [&] {
          const std::string text = log_.Since(from);
          return CountOf(text, "[DeviceChange] Ended : ") >= CountOf(text, "[DeviceChange] Queued : ");
        },
        waitMs_);
    if (!flowsEnded) Say("the agent's queued plug flows did not all end; going on");
    return true;
  }

  void Stop(Agent& agent) {
    if (agent.pid <= 0) return;
    const auto signal = [&agent](int number) {
      if (agent.child) {
        agent.child->Signal(number);
      } else {
        ::kill(agent.pid, number);
      }
    };
    signal(SIGTERM);
    bool ended = vyxtest::WaitFor([&agent] { return !Running(agent.pid); }, kStopMs);
    if (!ended) {
      signal(SIGKILL);
      ++faults_;
      Say("FAULT (the agent ends on SIGTERM): the agent (pid " + std::to_string(agent.pid) +
          ") did not end within 15 s of SIGTERM");
    }
    if (agent.child) agent.child->Wait(platform::ProgramMsFor(kStopMs));
    Say("agent stopped (SIGTERM)");
    agent.pid = -1;
  }

  void CheckOutputs() {
    for (const fs::path& output : agents_) {
      std::ifstream in(output, std::ios::binary);
      const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      if (vyxtest::SanitizerReportAt(text) == std::string::npos) continue;
      ++faults_;
      Say("FAULT (no sanitizer report): " + output.string() + ":\n" + vyxtest::SanitizerReport(text));
    }
  }

  bool Import(const std::string& file) {
    const std::string command = "VYX_ROOT='" + root_.string() + "' '" + (bin_ / "vyxreg").string() + "' import '" +
                                file + "' > /dev/null 2>&1";
    return std::system(command.c_str()) == 0;
  }

  // ---- The app ----

  bool Connect() {
    client_.Close();
    if (!vyxtest::WaitFor([this] { return client_.Connect(13030); }, 60000)) return false;
    if (!client_.Send(p_.channel, p_.support, p_.supportText)) return false;
    const auto answer = Next(p_.support, 20000);
    return answer && answer->payload == "SUPPORT\n";
  }

  std::optional<peers::LumoFrame> Frame(uint64_t realMs) {
    if (client_.Connection().WaitReadable(platform::ProgramMsFor(realMs)) != platform::SocketIo::Ok) {
      return std::nullopt;
    }
    return client_.Receive(platform::ProgramMsFor(20000));
  }

  // The next frame of `type` within `realMs`; the agent's other notices are skipped.
  std::optional<peers::LumoFrame> Next(uint8_t type, uint64_t realMs) {
    const auto until = Clock::now() + std::chrono::milliseconds(realMs);
    while (Clock::now() < until) {
      auto frame = Frame(static_cast<uint64_t>(
          std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count() + 1));
      if (frame && frame->type == type) return frame;
      if (!frame) return std::nullopt;
    }
    return std::nullopt;
  }

  // The app's version check, and whether the agent's log shows it made.
  bool Check() {
    const size_t from = log_.Size();
    if (!client_.Send(p_.channel, p_.check) || !Next(p_.checkEnd, waitMs_)) {
      SetUpFailed(std::string("the ") + p_.name + "'s check got no end");
      return false;
    }
    const std::string end = std::string(p_.logTag) + " CHECKVERSION END";
    if (!log_.WaitFor(from, end, 20000)) {
      SetUpFailed("the agent's log shows no end of the check");
      return false;
    }
    const std::string text = log_.Since(from);
    const std::string lines = text.substr(0, text.find(end));
    if (lines.find("[CheckVersion] ") == std::string::npos || lines.find("no check is made") != std::string::npos ||
        lines.find("nothing is checked") != std::string::npos) {
      SetUpFailed("the agent's log shows the check not made");
      return false;
    }
    Say(std::string(p_.name) + ": the version check ended; the agent's log shows it made");
    return true;
  }

  std::optional<std::vector<Listed>> List() {
    if (!client_.Send(p_.channel, p_.list)) return std::nullopt;
    const auto answer = Next(p_.listAnswer, waitMs_);
    if (!answer) return std::nullopt;
    return ParseList(answer->payload);
  }

  Told Update(bool all, const std::string& item) {
    Told told;
    if (!client_.Send(p_.channel, all ? p_.updateAll : p_.updateOne, item)) return told;
    const auto until = Clock::now() + std::chrono::milliseconds(waitMs_);
    while (Clock::now() < until) {
      const auto frame = Frame(1000);
      if (!frame) {
        if (Running(agentPid_)) continue;
        told.agentGone = true;
        return told;
      }
      const std::string& text = frame->payload;
      if (frame->type == p_.succeeded || frame->type == p_.failed) {
        const size_t comma = text.rfind(',');
        told.items.emplace_back(text.substr(0, comma), comma == std::string::npos ? "?" : text.substr(comma + 1));
      } else if (p_.refused && frame->type == p_.refused) {
        told.refused = true;
      } else if (frame->type == p_.endA || frame->type == p_.endB) {
        told.ended = true;
        return told;
      }
    }
    return told;
  }

  // ---- The phases ----

  // The updated installation, the app's check, the records saying installed.
  bool FirstCheck(Agent& agent) {
    agentPid_ = agent.pid;
    if (!AtRest(agent, 0)) return false;
    const fs::path content = root_ / kDataFolder / "DeviceContent";
    for (const char* folder : machine_.kitFolders) {
      std::error_code error;
      fs::create_directories(content / folder, error);
      std::ofstream(content / folder / "effects.xml") << "<effects><effect name=\"wave\"/></effects>\n";
    }
    if (!Import(updated_)) {
      SetUpFailed("the updated installation cannot be imported");
      return false;
    }
    for (const Mark& mark : marks_) {
      const std::wstring version = Registered(mark);
      if (!NamesVersion(version)) {
        SetUpFailed("the updated installation registers no version for " + MarkName(mark));
        return false;
      }
      offered_[&mark] = version;
    }
    if (!Connect()) {
      SetUpFailed(std::string("the ") + p_.name + " cannot connect to the agent's UI socket");
      return false;
    }
    if (!Check()) return false;
    platform::ini::ClearCache();
    for (const Mark& mark : marks_) {
      for (const std::string& problem : NotInstalled(mark)) {
        SetUpFailed("after the check the machine or its records do not say installed: " + problem);
        return false;
      }
    }
    Say("every item is installed and its record says so");
    client_.Close();
    Stop(agent);
    return true;
  }

  // The older installation back while the agent is down. The records stay as
  // the check, or the last pass's item ends, wrote them: installed, unless an
  // item of the last pass was left behind (its fault is told already).
  bool BringOlderBack() {
    if (!Import(older_)) {
      SetUpFailed("the older installation cannot be imported");
      return false;
    }
    platform::ini::ClearCache();
    std::string recordedBehind;
    for (const Mark& mark : marks_) {
      const std::wstring installed = Registered(mark);
      if (!IsVersionBehind(offered_.at(&mark), installed)) {
        SetUpFailed("the older installation leaves " + MarkName(mark) + " at " + Narrow(installed));
        return false;
      }
      const std::wstring local = Recorded(mark, mark.localKey);
      if (!IsVersionInstalled(offered_.at(&mark), local)) recordedBehind += ", " + MarkName(mark) + " " + Narrow(local);
    }
    Say("the older installation is back: every kind shows behind; the records say installed" +
        (recordedBehind.empty() ? std::string() : " but for" + recordedBehind.substr(1)));
    return true;
  }

  // The start-up and whatever ran up to now wrote no check's line.
  void NoCheckSince(size_t from) {
    for (const std::string& line : log_.LinesSince(from)) {
      for (const char* check : kCheckLines) {
        if (line.find(check) == std::string::npos) continue;
        ++faults_;
        Say("FAULT (the start-up runs no check): the restarted agent's log shows a check before the app's first "
            "update request: " + line.substr(0, 300));
        return;
      }
    }
    Say("the restarted agent's log shows no check up to the app's first update request");
  }

  void RunPass(const std::string& way, size_t from) {
    Say("pass: " + std::string(p_.name) + ", update " + way);
    if (!Connect()) {
      ++faults_;
      Say(std::string("FAULT (every request gets its end): the ") + p_.name + " cannot connect after the restart");
      return;
    }
    if (way == "one") {
      const auto listed = List();
      if (!listed) {
        ++faults_;
        Say("FAULT (every request gets its end): no readable list from the " + std::string(p_.name));
        return;
      }
      NoCheckSince(from);
      std::set<Item> asked;
      for (const Listed& entry : *listed) {
        if (!entry.offered) continue;
        const std::optional<Item> item = ItemOf(entry.name);
        if (item) asked.insert(*item);
        UpdateOne(entry.name, item);
      }
      for (Item item : app_.items) {
        if (asked.count(item)) continue;
        if (std::find(app_.unlisted.begin(), app_.unlisted.end(), item) != app_.unlisted.end()) {
          Say("  (" + std::string(ItemName(item)) + " is no item of the " + p_.name + "'s list)");
        } else {
          Fault("every item is listed", std::string("the ") + p_.name + "'s list offers nothing for " + ItemName(item),
                from);
        }
      }
    } else {
      NoCheckSince(from);
      UpdateAll();
    }
    client_.Close();
  }

  static std::string Unended(const Told& told) {
    return told.refused ? "was refused" : told.agentGone ? "got no end: the agent ended" : "got no end within the wait";
  }

  std::string Describe(const std::vector<std::string>& behind) const {
    if (behind.empty()) return "nothing behind";
    std::string text;
    for (const std::string& part : behind) text += (text.empty() ? "" : ", ") + part;
    return "behind: " + text;
  }

  // Judges what one item was told against what the machine shows.
  void Judge(Item item, const std::string& name, const std::string& code, const std::vector<std::string>& behindBefore,
             size_t logFrom) {
    if (code != "0") {
      Fault(behindBefore.empty() ? "an item is updated" : "behind => updated",
            name + " was told \"" + name + "," + code + "\"" +
                (behindBefore.empty() ? std::string() : "; the machine showed it " + Describe(behindBefore)),
            logFrom);
      return;
    }
    std::vector<std::string> problems;
    for (const Mark* mark : MarksOf(item)) {
      for (const std::string& problem : NotInstalled(*mark)) problems.push_back(problem);
    }
    if (problems.empty()) {
      Say("  " + name + ": told updated, and installed");
      return;
    }
    std::string detail;
    for (const std::string& problem : problems) detail += "; " + problem;
    Fault("told updated => installed",
          name + " was told \"" + name + ",0\" (the machine showed it " + Describe(behindBefore) + ")" + detail,
          logFrom);
  }

  void UpdateOne(const std::string& name, const std::optional<Item>& item) {
    const size_t logFrom = log_.Size();
    if (!item) {
      Fault("every item is one the test knows", "the " + std::string(p_.name) + " lists \"" + name +
                                                    "\" with an offer, an item the test does not know", logFrom);
      return;
    }
    const std::vector<std::string> behind = BehindOnMachine(*item);
    Say(std::string(p_.name) + ": -> update one \"" + name + "\" (the machine shows " + Describe(behind) + ")");
    const Told told = Update(false, name);
    if (!told.ended || told.refused) {
      Fault("every request gets its end", "the update of \"" + name + "\" " + Unended(told), logFrom);
      return;
    }
    if (told.items.size() != 1 || ItemOf(told.items.front().first) != item) {
      std::string answers;
      for (const auto& [each, code] : told.items) answers += " \"" + each + "," + code + "\"";
      Fault("every request gets its end", "the update of \"" + name + "\" was told" +
                                              (answers.empty() ? std::string(" nothing") : answers), logFrom);
      return;
    }
    Say(std::string(p_.name) + ": <- \"" + told.items.front().first + "," + told.items.front().second + "\"");
    Judge(*item, name, told.items.front().second, behind, logFrom);
  }

  void UpdateAll() {
    const size_t logFrom = log_.Size();
    std::map<Item, std::vector<std::string>> behind;
    std::string shown;
    for (Item item : app_.items) {
      behind[item] = BehindOnMachine(item);
      shown += std::string(shown.empty() ? "" : "; ") + ItemName(item) + ": " + Describe(behind[item]);
    }
    Say(std::string(p_.name) + ": -> update all (the machine shows " + shown + ")");
    const Told told = Update(true, "");
    if (!told.ended || told.refused) {
      Fault("every request gets its end", "the update of everything " + Unended(told), logFrom);
      return;
    }
    std::set<Item> toldItems;
    for (const auto& [name, code] : told.items) {
      Say(std::string(p_.name) + ": <- \"" + name + "," + code + "\"");
      const std::optional<Item> item = ItemOf(name);
      if (!item || !OfApp(*item)) {
        Fault("every item is one the test knows", "the update of everything told \"" + name + "," + code +
                                                      "\", an item the test does not run with this app", logFrom);
        continue;
      }
      if (!toldItems.insert(*item).second) {
        Fault("every request gets its end", "the update of everything told " + name + " twice", logFrom);
        continue;
      }
      Judge(*item, name, code, behind[*item], logFrom);
    }
    for (Item item : app_.items) {
      if (toldItems.count(item) || behind[item].empty()) continue;
      Fault("behind => updated", std::string("the update of everything left out ") + ItemName(item) +
                                     ", which the machine showed " + Describe(behind[item]), logFrom);
    }
  }

  const fs::path root_;
  const Machine& machine_;
  const AppItems& app_;
  const Protocol& p_;
  const std::string older_, updated_;
  const fs::path bin_;
  const uint64_t waitMs_;
  AgentLog log_;
  std::vector<Mark> marks_;
  std::map<const Mark*, std::wstring> offered_;
  peers::LumoAppClient client_;
  std::vector<fs::path> agents_;  // every agent's output
  size_t startedAt_ = 0;          // the log's size when the last agent was started
  std::optional<size_t> shownLogFrom_;  // the run whose log lines a fault showed last
  pid_t agentPid_ = -1;                 // the agent the app talks to
  int faults_ = 0;
};

// ---- The reading of a lighting kit: no content folder, no kit ----

// The kit of an item the case reads: the record that holds its content
// version, its LumoKit value, its content folder and the package it comes in.
struct KitOfItem {
  const char* machine;
  Item item;
  const char* file;
  const wchar_t* section;
  const wchar_t* value;
  const char* folder;
  const char* package;
};
const KitOfItem kKits[] = {
    {"notebook", Item::Family, "versioninfo.ini", L"NBDTHAL", L"NBDTHAL", "KX717", "notebook-kit.zip"},
    {"desktop", Item::Board, "deviceinfo.ini", L"ALL MB", L"ALL MB", "ALL MB", "board-kit.zip"},
};

// A kit whose content folder is missing reads as not installed everywhere,
// whatever its LumoKit value or its record says:
//   restart  (the notebook's family) the kit's package is cut, so the app's
//            update of everything fails the family on its kit, its record at
//            ContentLocalVersion 0 with the failure; the agent is stopped and
//            the kit's value registered at the offered version without its
//            folder; started again, the first list shows the family's
//            failure with the kit offered, and an update of the family
//            installs the kit and is told done;
//   removed  the app's update of everything installs the item's kit; its
//            folder is removed while the agent runs: the app's next update of
//            the item installs the kit again (its package fetched again) and
//            is told done; removed once more, a check offers the kit.
class KitReading : public Case {
 public:
  KitReading(fs::path root, const Machine& machine, const AppItems& app, const KitOfItem& kit, fs::path bin,
             uint64_t waitMs)
      : Case(std::move(root), machine, app, "", "", std::move(bin), waitMs), kit_(kit) {}

  int Run(pid_t firstAgent, bool restart) {
    Agent agent{firstAgent, std::nullopt, root_ / "demo" / "agent.out"};
    agents_.push_back(agent.output);
    agentPid_ = agent.pid;
    if (!AtRest(agent, 0) || !Connect() || !Check()) return Finish(2);
    kitOffered_ = Recorded(L"ContentServerVersion");
    if (!NamesVersion(kitOffered_)) {
      SetUpFailed("the check offers no kit for " + std::string(ItemName(kit_.item)));
      return Finish(2);
    }
    const fs::path package = root_ / "demo" / "content" / "files" / kit_.package;
    const fs::path whole = package.string() + ".whole";
    std::error_code error;
    if (restart) {
      fs::copy_file(package, whole, fs::copy_options::overwrite_existing, error);
      if (!error) fs::resize_file(package, fs::file_size(whole) / 2, error);
      if (error) {
        SetUpFailed("the kit's package cannot be cut: " + error.message());
        return Finish(2);
      }
    }
    const std::string first = UpdateAllTells();
    if (restart) {
      Expect(first != "0" && !first.empty(), "the update of everything with the kit cut fails the item (told \"" +
                                                 first + "\")");
      Expect(Recorded(L"ContentLocalVersion") == L"0", "the failed kit's record says ContentLocalVersion 0 (it says " +
                                                           Narrow(Recorded(L"ContentLocalVersion")) + ")");
      Expect(Narrow(Recorded(L"ErrorCode")) == first, "the record keeps the failure told (it says ErrorCode " +
                                                          Narrow(Recorded(L"ErrorCode")) + ")");
      client_.Close();
      Stop(agent);
      fs::rename(whole, package, error);
      reg::Key::Create(reg::Hive::LocalMachine, kLumoKit).Set(kit_.value, reg::Value::String(kitOffered_));
      Say("the kit's value registered at " + Narrow(kitOffered_) + " without its content folder; the agent starts again");
      Agent again = Start(1);
      if (!again.child) return Finish(2);
      if (AtRest(again, startedAt_) && Connect()) {
        const std::optional<Listed> listed = ListedItem();
        Expect(listed && listed->code == first && listed->offered,
               "the first list shows the item's failure " + first + " with the kit offered (it shows " +
                   (listed ? "ErrorCode " + listed->code + (listed->offered ? ", offered" : ", nothing offered")
                           : std::string("no entry")) + ")");
        UpdateOneInstalls(listed ? listed->name : ItemName(kit_.item));
      }
      client_.Close();
      Stop(again);
    } else {
      Expect(first == "0", "the update of everything installs the item (told \"" + first + "\")");
      ExpectKitInstalled("after the update of everything");
      RemoveFolder();
      const std::optional<Listed> listed = ListedItem();
      UpdateOneInstalls(listed ? listed->name : ItemName(kit_.item));
      RemoveFolder();
      if (Check()) {
        const std::optional<Listed> offeredAgain = ListedItem();
        Expect(offeredAgain && offeredAgain->offered, "a check with the kit's folder removed offers the item");
        Expect(Recorded(L"ContentLocalVersion") == L"0", "a check with the kit's folder removed records "
                                                         "ContentLocalVersion 0 (it says " +
                                                             Narrow(Recorded(L"ContentLocalVersion")) + ")");
      }
      client_.Close();
      Stop(agent);
    }
    CheckOutputs();
    return Finish(faults_ == 0 ? 0 : 1);
  }

 private:
  std::wstring Recorded(const wchar_t* key) const {
    platform::ini::ClearCache();
    return platform::ini::Read(Record(kit_.file), kit_.section, key).value_or(L"(none)");
  }
  fs::path Folder() const { return root_ / kDataFolder / "DeviceContent" / kit_.folder; }
  void Expect(bool held, const std::string& rule) {
    if (held) {
      Say("  holds: " + rule);
    } else {
      Fault("one reading of a kit", rule, startedAt_);
    }
  }
  void RemoveFolder() {
    std::error_code error;
    fs::remove_all(Folder(), error);
    Say("the kit's content folder " + Folder().string() + " removed while the agent runs");
  }
  void ExpectKitInstalled(const std::string& when) {
    reg::Value value;
    const bool registered = reg::Key::Open(reg::Hive::LocalMachine, kLumoKit).Query(kit_.value, value) ==
                                reg::kSuccess && value.text == kitOffered_;
    Expect(registered && fs::is_directory(Folder()) && Recorded(L"ContentLocalVersion") == kitOffered_,
           when + ": the kit is installed (its value at " + Narrow(kitOffered_) + ", its folder there, its record's "
           "ContentLocalVersion " + Narrow(Recorded(L"ContentLocalVersion")) + ")");
  }
  // The item's answer in an update of everything; "" when it had none.
  std::string UpdateAllTells() {
    const Told told = Update(true, "");
    for (const auto& [name, code] : told.items) {
      Say(std::string(p_.name) + ": <- \"" + name + "," + code + "\"");
      if (ItemOf(name) == kit_.item) return code;
    }
    return "";
  }
  std::optional<Listed> ListedItem() {
    const auto listed = List();
    if (listed) {
      for (const Listed& entry : *listed) {
        if (ItemOf(entry.name) == kit_.item) return entry;
      }
    }
    return std::nullopt;
  }
  // The app's update of the item alone: told done, the kit installed, its
  // package fetched for it.
  void UpdateOneInstalls(const std::string& name) {
    const fs::path requests = root_ / "demo" / "requests.log";
    const auto fetches = [&] {
      std::ifstream in(requests, std::ios::binary);
      return CountOf(std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>()),
                     std::string("/files/") + kit_.package);
    };
    const int before = fetches();
    const Told told = Update(false, name);
    std::string answers;
    for (const auto& [each, code] : told.items) answers += " \"" + each + "," + code + "\"";
    Say(std::string(p_.name) + ": update one \"" + name + "\" <-" + answers);
    Expect(told.ended && told.items.size() == 1 && told.items.front().second == "0",
           "the update of the item alone is told done");
    Expect(fetches() > before, "the update of the item fetches the kit's package again");
    ExpectKitInstalled("after the update of the item");
  }

  const KitOfItem& kit_;
  std::wstring kitOffered_;
};

int Usage() {
  std::fprintf(stderr,
               "usage: restart_driver --root ROOT --machine desktop|notebook --app centre|editor "
               "--ways one|all|one,all "
               "--older REG --updated REG --bin BIN [--wait S] [AGENT_PID]\n"
               "       restart_driver --root ROOT --machine desktop|notebook --app centre|editor "
               "--kit restart|removed --bin BIN [--wait S] [AGENT_PID]\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::map<std::string, std::string> flags;
  pid_t firstAgent = -1;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg.rfind("--", 0) != 0) {
      firstAgent = static_cast<pid_t>(std::atoi(arg.c_str()));
      continue;
    }
    if (i + 1 >= argc) return Usage();
    flags[arg.substr(2)] = argv[++i];
  }
  const bool kitCase = flags.count("kit") != 0;
  for (const char* needed : {"root", "machine", "app", "ways", "older", "updated", "bin"}) {
    const std::string name = needed;
    if (kitCase && (name == "ways" || name == "older" || name == "updated")) continue;
    if (!flags.count(needed)) return Usage();
  }
  if (firstAgent <= 0) return Usage();
  const Machine* machine = nullptr;
  for (const Machine& each : kMachines) {
    if (flags["machine"] == each.name) machine = &each;
  }
  const Protocol* app = flags["app"] == "centre" ? &kCentre : flags["app"] == "editor" ? &kEditor : nullptr;
  const AppItems* items = nullptr;
  for (const AppItems& each : kAppItems) {
    if (machine && each.machine == std::string(machine->name) && each.app == app) items = &each;
  }
  if (!items) return Usage();
  const double waitSeconds = flags.count("wait") ? std::atof(flags["wait"].c_str()) : 180;
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  // The registry and the records are read in place, as vyxreg reads them.
  setenv("VYX_ROOT", flags["root"].c_str(), 1);
  if (kitCase) {
    const std::string& way = flags["kit"];
    if (way != "restart" && way != "removed") return Usage();
    for (const KitOfItem& kit : kKits) {
      if (kit.machine != std::string(machine->name)) continue;
      Say(std::string(machine->name) + ", " + app->name + ", the kit " + way);
      KitReading run(flags["root"], *machine, *items, kit, flags["bin"], static_cast<uint64_t>(waitSeconds * 1000));
      return run.Run(firstAgent, way == "restart");
    }
    return Usage();
  }
  std::vector<std::string> ways;
  std::stringstream list(flags["ways"]);
  for (std::string way; std::getline(list, way, ',');) {
    if (way != "one" && way != "all") return Usage();
    ways.push_back(way);
  }
  Say(std::string(machine->name) + ", " + app->name + ", passes: " + flags["ways"]);
  Case run(flags["root"], *machine, *items, flags["older"], flags["updated"], flags["bin"],
           static_cast<uint64_t>(waitSeconds * 1000));
  return run.Run(firstAgent, ways);
}
