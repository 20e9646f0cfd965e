// Other vendors' components through the library's exports: the probe harness
// loads Scoutline.dll as the service does, on a maker's board with nothing
// else, and the test component is installed under the tables' classes.
#include <gtest/gtest.h>

#include "component_support.h"
#include "probe_run.h"

namespace {

using namespace usbtest;

// Shared by both sides: the token settings and each component's own configuration. A component
// gives its devices only when the two agree.
const std::string kPassphrase = "KQZTRWMYPLDHXNVBE";
const std::string kContainer = "KQZVWXRTYPLMNBHGFDSAZXC";

// What InstallComponent needs for one component; conf holds "key = value" lines.
struct Component {
  const wchar_t* clsid;
  std::string vendor;
  std::string conf;
};

// Each test gets a new fixture, so board, settings, installed components and component log start
// fresh. Settings and components must be in place before Probe() runs, since the probe reads them
// in its own run.
class ComponentPipeline : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure here keeps the test body from running on a half-built board.
    const auto errors = sim::BuildScenario(root_, "maker-board-bare.scenario");
    ASSERT_TRUE(errors.empty()) << errors.front();
  }

  void Settings(const std::string& passphrase) { WriteTokenSettings(&kContainer, &passphrase); }
  void Install(const Component& c) { InstallComponent(root_, c.clsid, c.vendor, c.conf, ComponentLog()); }
  fs::path ComponentLog() const { return root_.path() / "components.log"; }
  static std::string Probe() { return sim::RunProbe("", 30).out; }

  TempRoot root_;
};

// The class ids must match the entries of the component tables, because the library looks
// components up by those classes.
const Component kEne{L"{05B8E7A3-7D5D-41DE-B6CC-5E6205837FB7}", "Ene", "count = 4\npassphrase = " + kPassphrase};
const Component kPatriot{L"{4DEC904B-9381-4E53-9E1F-7F8168A715F3}", "Viper", "count = 1\npassphrase = " + kPassphrase};
const Component kM2{L"{DF392B70-BBFC-4A99-A269-C0B56CDA7757}", "Drive", "count = 2\npassphrase = " + kPassphrase};

TEST_F(ComponentPipeline, ComponentsGiveTheirIdsInTableOrderAndOneMemoryElement) {
  Settings(kPassphrase);
  // Installed in the reverse of table order, so the order of the ids below can only come from the
  // tables.
  Install(kM2);
  Install(kPatriot);
  Install(kEne);
  const std::string out = Probe();
  // Counts components, not the units they report: counts of 4, 1 and 2 still give 3.
  EXPECT_NE(out.find("count: true 3\n"), std::string::npos) << out;
  const std::string ids =
      "id: 0x70000_EneTech_05B8E7A3-7D5D-41DE-B6CC-5E6205837FB7_1\n"
      "id: 0x70000_PatriotViper_4DEC904B-9381-4E53-9E1F-7F8168A715F3_1\n"
      "id: 0x63000_M.2 SSD_DF392B70-BBFC-4A99-A269-C0B56CDA7757_1\n";
  // Searched as one string, so the three ids must follow one another directly and in this order.
  EXPECT_NE(out.find(ids), std::string::npos) << out;
  // One memory element, holding the last memory component's values.
  const auto xml = out.substr(out.find("xml:"));
  EXPECT_EQ(CountOf(xml, "<device key=\"DRAM\">"), 1u) << xml;
  EXPECT_NE(xml.find("<name>PatriotViper</name>"), std::string::npos) << xml;
  EXPECT_NE(xml.find("<guid>4DEC904B-9381-4E53-9E1F-7F8168A715F3</guid>"), std::string::npos) << xml;
  EXPECT_NE(xml.find("<device key=\"HDD\">"), std::string::npos) << xml;
  EXPECT_NE(xml.find("<name>M.2 SSD</name>"), std::string::npos) << xml;
  EXPECT_EQ(out.find("CoCreateInstance: create fail."), std::string::npos) << "the M.2 component was created";
}

TEST_F(ComponentPipeline, AbsentOrRefusingComponentsGiveNothing) {
  struct Case {
    const char* name;
    std::string passphrase;
    bool installed;
  };
  // The absent case has to run first: both cases share one root, and what the second installs
  // stays there.
  for (const Case& c : {Case{"absent", kPassphrase, false}, Case{"wrong token", "OTHERPASSPHRASEXY", true}}) {
    SCOPED_TRACE(c.name);
    // Only the settings change; the components keep kPassphrase, which makes the token wrong for
    // them.
    Settings(c.passphrase);
    if (c.installed) {
      Install(kEne);
      Install(kM2);
    }
    const std::string out = Probe();
    // Having no components is not an error: the call still reports true, with a count of 0.
    EXPECT_NE(out.find("count: true 0\n"), std::string::npos) << out;
    EXPECT_EQ(out.find("id: "), std::string::npos) << out;
    if (c.installed) {
      const std::string components = ReadText(ComponentLog());
      // One refusal from each of the two installed components, so both were created and asked.
      EXPECT_EQ(CountOf(components, "enumerate refused"), 2u) << components;
    } else {
      EXPECT_NE(out.find("CoCreateInstance: create fail. \n"), std::string::npos) << out;
    }
  }
}

}  // namespace
