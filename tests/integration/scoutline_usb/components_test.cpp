// Other vendors' components: the test component (tests/sim/components) copied
// onto the simulated C: drive, registered under the classes of the tables and
// loaded for real.
#include <gtest/gtest.h>

#include "component_support.h"
#include "scoutline/components/third_party_components.h"
#include "scoutline/hallog.h"
#include "scoutline/memory/vendortables.h"

namespace {

using namespace usbtest;

// Registered here in capitals, while the library logs some of these ids with lower-case letters;
// the lookup still works because registry key names ignore case.
const wchar_t* const kEne = L"{05B8E7A3-7D5D-41DE-B6CC-5E6205837FB7}";
const wchar_t* const kGalax = L"{F841BECB-3BDA-4AB1-9F2E-D667FFC06EBA}";
const wchar_t* const kPatriot = L"{4DEC904B-9381-4E53-9E1F-7F8168A715F3}";
const wchar_t* const kM2 = L"{DF392B70-BBFC-4A99-A269-C0B56CDA7757}";

// This text goes both into the library's settings and, through Conf(), into the component's own
// configuration. A component answers only when the two agree.
const std::string kPassphrase = "KQZTRWMYPLDHXNVBE";
const std::string kContainer = "KQZVWXRTYPLMNBHGFDSAZXC";

// A machine with the library's log open, settings and installed components.
class Machine {
 public:
  // root_ is already built when the log is opened inside it, and the destructor body closes the
  // log before root_ is destroyed. HalLog is one object for the whole process, so only one Machine
  // may exist at a time.
  Machine() { HalLog::instance().open(logFile().string()); }
  ~Machine() { HalLog::instance().close(); }

  void Settings(const std::string* container, const std::string* passphrase) {
    WriteTokenSettings(container, passphrase);
  }
  // All components of a machine append to one log, so its lines are told apart by the class id
  // they start with.
  void Install(const wchar_t* clsid, const std::string& vendor, const std::string& conf) {
    InstallComponent(root_, clsid, vendor, conf, componentLog());
  }
  void Register(const wchar_t* clsid, const std::wstring& path) { RegisterComponent(clsid, path); }

  const TempRoot& root() const { return root_; }
  fs::path logFile() const { return root_.path() / "scoutline.log"; }
  fs::path componentLog() const { return root_.path() / "components.log"; }
  std::string ComponentLog() const { return ReadText(componentLog()); }
  std::string Log() const { return ReadText(logFile()); }

 private:
  TempRoot root_;
};

// The text ends without a newline, so whoever adds a setting must begin with one, as the case with
// the foreign class does.
std::string Conf(const std::string& count, const std::string& passphrase = kPassphrase) {
  return "count = " + count + "\npassphrase = " + passphrase;
}

TEST(ScoutlineComponents, ComponentsThatSeeDevicesComeInTableOrder) {
  Machine m;
  m.Settings(&kContainer, &kPassphrase);
  // Installed in the other order; a count with the top bit set still counts.
  m.Install(kPatriot, "Viper", Conf("0x80000000"));
  m.Install(kEne, "Ene", Conf("2"));

  const auto results = checkDramHalDetectFor3rdSolution();
  ASSERT_EQ(results.size(), 2u);
  EXPECT_EQ(results[0]->name, "EneTech");
  EXPECT_EQ(results[0]->count, 2u);
  EXPECT_EQ(results[0]->clsid.data1, 0x05B8E7A3u);
  EXPECT_EQ(results[1]->name, "PatriotViper");
  // 0x80000000 is negative when read as a signed 32-bit number, so a signed test for "more than
  // none" would drop this component.
  EXPECT_EQ(results[1]->count, 0x80000000u);
  EXPECT_EQ(results[1]->clsid.data4[7], 0xF3);

  const std::string components = m.ComponentLog();
  for (const wchar_t* clsid : {kEne, kPatriot}) {
    const std::string id = WideToUtf8(clsid);
    EXPECT_NE(components.find(id + " enumerate reserved=0 count="), std::string::npos) << id;
    // The component must be destroyed although its reference count rose to 2, so the extra
    // reference has to be released as well as the first.
    EXPECT_NE(components.find(id + " addref 2"), std::string::npos) << id;
    EXPECT_NE(components.find(id + " destroyed"), std::string::npos) << "every reference given back: " << id;
  }
  // Taken before the second run below, which would add its own lines and upset the exact counts.
  const std::string log = m.Log();
  // Five classes are tried and two are installed, which leaves three failed creations; the loop
  // below checks that each absent class is named.
  EXPECT_EQ(CountOf(log, "CoCreateInstance: create fail.."), 3u);
  for (const char* absent : {"099B9EEB-5BBA-435c-A89E-212FEEEFA394", "F841BECB-3BDA-4ab1-9F2E-D667FFC06EBA",
                             "D152D981-D7D7-4794-9602-73CFC80D6478"}) {
    EXPECT_NE(log.find(absent), std::string::npos) << absent;
  }
  EXPECT_EQ(CountOf(log, "::::::::before execute dramHalCalling()..."), 5u);
  EXPECT_EQ(CountOf(log, "::::::::dramHalCalling() spend time : "), 5u);
  EXPECT_EQ(CountOf(log, "return()..."), 2u);

  // Nothing is kept: a second run asks the components again.
  EXPECT_EQ(checkDramHalDetectFor3rdSolution().size(), 2u);
  // Two components created in each of two runs make four.
  EXPECT_EQ(CountOf(m.ComponentLog(), " created"), 4u);
}

TEST(ScoutlineComponents, ComponentsThatGiveNothing) {
  struct Case {
    const char* name;
    const std::string* container;
    const std::string* passphrase;
    std::string conf;           // empty: nothing installed
    std::wstring registration;  // a registration of its own instead
    const char* logged;
    const char* componentSays;  // nullptr: the component was not reached
  };
  // Goes only into the library's settings; the component keeps kPassphrase, so it refuses the
  // token it is given.
  const std::string otherPassphrase = "OTHERPASSPHRASEXY";
  const Case cases[] = {
      {"count 0", &kContainer, &kPassphrase, Conf("0"), L"", "count <= 0", "count=0"},
      {"wrong token", &kContainer, &otherPassphrase, Conf("2"), L"", "count <= 0", "enumerate refused"},
      {"no key container setting", nullptr, &kPassphrase, Conf("2"), L"",
       "checkDramHalDetectFor3rdSolution: timeEn fail. ", nullptr},
      {"no passphrase setting", &kContainer, nullptr, Conf("2"), L"", "checkDramHalDetectFor3rdSolution: timeEn fail. ",
       nullptr},
      {"registered file missing", &kContainer, &kPassphrase, "", L"C:\\Program Files\\Gone\\gone.dll",
       "CoCreateInstance: create fail..", nullptr},
      {"registered file not a library", &kContainer, &kPassphrase, "", L"C:\\Windows\\win.ini",
       "CoCreateInstance: create fail..", nullptr},
      {"library serving another class", &kContainer, &kPassphrase,
       Conf("2") + "\nclsid = " + WideToUtf8(kGalax), L"", "CoCreateInstance: create fail..", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Machine m;
    m.Settings(c.container, c.passphrase);
    // Gives the case with a file that is not a library something that exists, so that loading it
    // fails on its content and not on a missing file.
    WriteText(m.root().path() / "drive_c" / "Windows" / "win.ini", "[fonts]\n");
    if (!c.conf.empty()) m.Install(kEne, "Ene", c.conf);
    if (!c.registration.empty()) m.Register(kEne, c.registration);

    // 77 is a value no case could produce, so the 0 checked below must have been written by the
    // failing call.
    uint32_t count = 77;
    const Guid ene = ThirdPartyDramSolutions.at("EneTech");
    EXPECT_FALSE(dramHalCalling(ene, count));
    EXPECT_EQ(count, 0u);
    EXPECT_TRUE(checkDramHalDetectFor3rdSolution().empty());

    EXPECT_NE(m.Log().find(std::string("(05B8E7A3-7D5D-41de-B6CC-5E6205837FB7) D: ") + c.logged), std::string::npos)
        << m.Log();
    const std::string components = m.ComponentLog();
    // A true count of 0 and a refused token leave the same "count <= 0" in the library's log; only
    // the component's own log tells them apart.
    if (c.componentSays) {
      EXPECT_NE(components.find(c.componentSays), std::string::npos) << components;
    } else {
      EXPECT_EQ(components.find("enumerate"), std::string::npos) << components;
    }
    // Holds on failure paths too: an object that was created must be destroyed even when it is not
    // asked or refuses. Where none was created, both counts are 0.
    EXPECT_EQ(CountOf(components, " created"), CountOf(components, " destroyed")) << components;
    // The search makes sense only where both settings exist and the passphrase is kPassphrase, the
    // text being looked for.
    if (c.container && c.passphrase && c.passphrase == &kPassphrase) {
      EXPECT_EQ(m.Log().find(kPassphrase), std::string::npos) << "the passphrase is never logged";
    }
  }
}

TEST(ScoutlineComponents, MemoryComponentCountReachesTheCaller) {
  Machine m;
  m.Settings(&kContainer, &kPassphrase);
  m.Install(kEne, "Ene", Conf("3"));
  uint32_t count = 0;
  EXPECT_TRUE(dramHalCalling(ThirdPartyDramSolutions.at("EneTech"), count));
  EXPECT_EQ(count, 3u);
}

TEST(ScoutlineComponents, M2Component) {
  // The M.2 check reports its failures on standard output, where the memory check uses the log, so
  // `printed` must equal the captured output exactly, and success must print nothing.
  struct Case {
    const char* name;
    bool settings;
    bool installed;
    size_t results;
    const char* printed;
  };
  const Case cases[] = {
      {"present", true, true, 1, ""},
      {"absent", true, false, 0, "CoCreateInstance: create fail. \n"},
      {"no settings", false, true, 0, "checkM2HalDetectFor3rdSolution: timeEn fail. \n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Machine m;
    if (c.settings) m.Settings(&kContainer, &kPassphrase);
    if (c.installed) m.Install(kM2, "M2", Conf("1"));
    ::testing::internal::CaptureStdout();
    const auto results = checkM2HalDetectFor3rdSolution();
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), c.printed);
    // An ASSERT, because results[0] is read next and an empty list would have no such element.
    ASSERT_EQ(results.size(), c.results);
    if (c.results == 1) {
      EXPECT_EQ(results[0]->name, "M.2 SSD");
      EXPECT_EQ(results[0]->count, 1u);
      EXPECT_EQ(results[0]->clsid.data1, 0xDF392B70u);
    }
    // This includes the case without settings: the component is created before the token fails,
    // and its reference must still be given back.
    if (c.installed) {
      EXPECT_NE(m.ComponentLog().find(" destroyed"), std::string::npos);
    }
  }
}

}  // namespace
