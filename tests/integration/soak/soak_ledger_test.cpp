// The soak driver's rule for an update of everything, on scripted sequences:
// the records (versioninfo.ini and deviceinfo.ini under the test's root) and
// the registry are written as the agent and the older installation's import
// leave them at each step, and the ledger is fed the requests, the plugs, the
// checks' ends (with what the agent's log said became of each) and the runs'
// answers in the order a soak met them. The lighting service stands for any
// listed item.
#include "soak_ledger.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <string>

#include "platform/registry.h"
#include "platform/text.h"
#include "temp_root.h"

namespace {

namespace reg = platform::registry;
using soak::CheckFate;
using soak::Clock;
using soak::Item;
using soak::Ledger;
using soak::UpdateSent;

constexpr const char* kLeftOut = "no item left out of an update all after a check";
constexpr const wchar_t* kOlder = L"5.1.0.0";
constexpr const wchar_t* kNewer = L"5.2.0.0";

class SoakLedger : public vyxtest::TempRoot {
 protected:
  void SetUp() override {
    TempRoot::SetUp();
    ledger_ = std::make_unique<Ledger>(root_);
    // The check before the soak's steps offers the newer lighting service.
    Record(kOlder);
    Registry(kOlder);
  }
  void TearDown() override {
    ledger_.reset();
    TempRoot::TearDown();
  }

 public:
  // The steps of a scripted sequence.

  // The service's record: what is installed, with the newer version offered.
  void Record(const wchar_t* local) {
    WriteFile(root_ / soak::kDataFolder / "versioninfo.ini",
              "[LightingService]\r\nLocalVersion=" + WideToUtf8(local) + "\r\nServerVersion=" + WideToUtf8(kNewer) +
                  "\r\n");
  }
  // The version the service's installer registers (the older installation's
  // import writes the older one back).
  static void Registry(const wchar_t* version) {
    reg::Key::Create(reg::Hive::LocalMachine, L"SOFTWARE\\WOW6432Node\\Kova\\KvVyxLumoService")
        .Set(L"Version", reg::Value::String(version));
  }

  // A check of either app: sent, then ended (a refused one ends at once).
  Clock::time_point CheckSent() { return Clock::now(); }
  void CheckEnded(Clock::time_point sent, CheckFate fate = CheckFate::Made) { ledger_->CheckEnded(sent, false, fate); }
  // An update request sent now: the ledger reads the records as the driver does.
  UpdateSent UpdateSentNow() { return ledger_->Sending(Clock::now()); }
  // The run's end, with what it told.
  void Ended(const UpdateSent& request, bool all, const std::map<std::string, std::string>& told) {
    ledger_->RunEnded("centre", all, request, told);
  }
  // The service installed by a run: registered and recorded.
  void Installed() {
    Registry(kNewer);
    Record(kNewer);
  }
  // The mouse's record, offering the newer version, plugged in or out.
  void MouseRecord(bool plugged) {
    WriteFile(root_ / soak::kDataFolder / "deviceinfo.ini",
              std::string("[KM520 VORTEX_2D191A61]\r\nPlugin=") + (plugged ? "1" : "0") +
                  "\r\nName=KM520 VORTEX\r\nPID=2D191A61\r\nLocalVersion=" + WideToUtf8(kOlder) +
                  "\r\nServerVersion=" + WideToUtf8(kNewer) + "\r\n");
  }
  void MouseUnplugged() { ledger_->Plugged(false); }

 protected:
  int Broken(const std::string& invariant) {
    const auto counts = ledger_->BrokenCounts();
    const auto found = counts.find(invariant);
    return found == counts.end() ? 0 : found->second;
  }

  std::unique_ptr<Ledger> ledger_;
};

struct Case {
  const char* name;
  std::function<void(SoakLedger&)> steps;
  int leftOut;  // how often the rule is broken
};

TEST_F(SoakLedger, AnUpdateOfEverythingIsJudgedByTheRecordsAtItsStart) {
  const Case cases[] = {
      // Seed 401: after the opening's check, a check refused while another
      // app's update of the service ran (its end 1 ms after it was sent);
      // that run installed the service; the older installation came back
      // 10 ms before the update of everything, with no check since. No
      // record offered the service when the update began; during the run a
      // flow read the older registration into the record, so that it offers
      // the service again at the end.
      {"seed 401: installed after a refused check, the older installation back",
       [](SoakLedger& t) {
         t.CheckEnded(t.CheckSent());
         const UpdateSent one = t.UpdateSentNow();
         const Clock::time_point check = t.CheckSent();
         t.CheckEnded(check, CheckFate::NotMade);
         t.Installed();
         t.Ended(one, false, {{"LUMO Service", "0"}});
         t.Registry(kOlder);
         const UpdateSent all = t.UpdateSentNow();
         t.Record(kOlder);
         t.Ended(all, true, {});
       },
       0},
      // The control: the record offered the service when the update of
      // everything began, after a check, and the run left it out.
      {"offered at the start after a check, left out",
       [](SoakLedger& t) {
         t.CheckEnded(t.CheckSent());
         const UpdateSent all = t.UpdateSentNow();
         t.Ended(all, true, {});
       },
       1},
      {"offered at the start after a check, told", [](SoakLedger& t) {
         t.CheckEnded(t.CheckSent());
         const UpdateSent all = t.UpdateSentNow();
         t.Installed();
         t.Ended(all, true, {{"LUMO Service", "0"}});
       },
       0},
      // The older installation back and a check since: the record offers the
      // service again, and the update of everything must take it.
      {"installed, the older installation back, a check, left out",
       [](SoakLedger& t) {
         const UpdateSent one = t.UpdateSentNow();
         t.Installed();
         t.Ended(one, false, {{"LUMO Service", "0"}});
         t.Registry(kOlder);
         const Clock::time_point check = t.CheckSent();
         t.Record(kOlder);
         t.CheckEnded(check);
         const UpdateSent all = t.UpdateSentNow();
         t.Ended(all, true, {});
       },
       1},
      // A run installed the service after the check: what the record says at
      // the update's start is that run's, not the check's.
      {"installed since the check, the record offering it again, left out",
       [](SoakLedger& t) {
         const UpdateSent one = t.UpdateSentNow();
         t.CheckEnded(t.CheckSent());
         t.Installed();
         t.Ended(one, false, {{"LUMO Service", "0"}});
         t.Record(kOlder);
         const UpdateSent all = t.UpdateSentNow();
         t.Ended(all, true, {});
       },
       0},
      // A check still running when the update of everything was sent: the
      // agent waits for it and chooses from the records it leaves (here the
      // service found installed).
      {"the check still running at the send found it installed",
       [](SoakLedger& t) {
         const Clock::time_point check = t.CheckSent();
         const UpdateSent all = t.UpdateSentNow();
         t.Installed();
         t.CheckEnded(check);
         t.Ended(all, true, {});
       },
       0},
      {"the check still running at the send left it offered, left out",
       [](SoakLedger& t) {
         const Clock::time_point check = t.CheckSent();
         t.Installed();
         const UpdateSent all = t.UpdateSentNow();
         t.Record(kOlder);
         t.CheckEnded(check);
         t.Ended(all, true, {});
       },
       1},
      // Seed 502: the mouse unplugged while an update of the service ran; the
      // editor's check then came back at once, not made; the update of
      // everything was sent as that run ended, before the agent's plug flow
      // had recorded the mouse out, and rightly left it out.
      {"seed 502: the mouse out, a check not made, the mouse left out",
       [](SoakLedger& t) {
         t.MouseRecord(true);
         t.CheckEnded(t.CheckSent());
         const UpdateSent one = t.UpdateSentNow();
         t.MouseUnplugged();
         t.CheckEnded(t.CheckSent(), CheckFate::NotMade);
         t.Installed();
         t.Ended(one, false, {{"LUMO Service", "0"}});
         const UpdateSent all = t.UpdateSentNow();
         t.MouseRecord(false);
         t.Ended(all, true, {});
       },
       0},
      // A check not made leaves the rule to the check made before it.
      {"offered since a check, a check not made, left out",
       [](SoakLedger& t) {
         t.CheckEnded(t.CheckSent());
         t.CheckEnded(t.CheckSent(), CheckFate::NotMade);
         const UpdateSent all = t.UpdateSentNow();
         t.Ended(all, true, {});
       },
       1},
      // Both apps' checks under way together, the log not telling which the
      // agent made: the update of everything after them is not judged.
      {"after a check the log cannot place, left out",
       [](SoakLedger& t) {
         t.CheckEnded(t.CheckSent());
         t.CheckEnded(t.CheckSent(), CheckFate::Unknown);
         const UpdateSent all = t.UpdateSentNow();
         t.Ended(all, true, {});
       },
       0},
      // No check before the update of everything: the rule does not apply.
      {"no check before", [](SoakLedger& t) {
         const UpdateSent all = t.UpdateSentNow();
         t.Ended(all, true, {});
       },
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    c.steps(*this);
    EXPECT_EQ(Broken(kLeftOut), c.leftOut);
    EXPECT_EQ(ledger_->BrokenCounts().size(), c.leftOut == 0 ? 0u : 1u);
  }
}

}  // namespace
