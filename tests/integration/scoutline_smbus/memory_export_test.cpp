// Memory lighting through the exports: the probe harness loads the detection
// library as the service does, on machines whose memory modules sit behind
// each kind of SMBus host; the answers, the result XML and the bus record
// show what it found and what it did on the bus.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "probe_run.h"

namespace {

constexpr const char* kMemoryGuid = "4BBABBFE-17CA-4AFA-8959-3B1DEFC4421D";

class MemoryExport : public ::testing::Test {
 protected:
  void Machine(const std::string& scenario) {
    const auto errors = sim::BuildScenario(root_, scenario);
    ASSERT_TRUE(errors.empty()) << errors.front();
  }
  static sim::ProbeRun Probe() { return sim::RunProbe("--always-second-call", 120); }
  std::string Wire() const { return sim::ReadText(root_.machine() / "smbus.txt"); }

  sim::MachineRoot root_;
};

TEST_F(MemoryExport, LightingModulesGiveOneMemoryIdAndTheXmlMemoryElement) {
  struct Case {
    const char* scenario;
    const char* vendor;
  } cases[] = {
      {"memory-intel-ddr4-lighting.scenario", "ADATA"},
      {"memory-imc-ddr4-lighting.scenario", "Essencore"},
      {"memory-sklx-ddr4-lighting.scenario", "Thermaltake||AITC"},
      // Two makers' modules: the lower slot names the memory, one id only.
      {"memory-amd-ddr4-lighting.scenario", "Gskill"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.scenario);
    Machine(c.scenario);
    const auto run = Probe();
    EXPECT_NE(run.out.find("count: true 1\n"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find(std::string("id: 0x70000_") + c.vendor + "_" + kMemoryGuid + "_1\n"), std::string::npos)
        << run.out;
    const std::string element = std::string("<device key=\"DRAM\">\n") +
                                "        <lightingdevicetype>0x70000</lightingdevicetype>\n" +
                                "        <name>" + c.vendor + "</name>\n" + "        <guid>" + kMemoryGuid +
                                "</guid>\n" + "        <count>1</count>\n";
    EXPECT_NE(run.out.find(element), std::string::npos) << run.out;
    // The signature came from the upper SPD page, under page switches.
    const std::string wire = Wire();
    EXPECT_NE(wire.find("S 6E+ w00+ w00+ P\n"), std::string::npos) << wire;
  }
}

TEST_F(MemoryExport, HostWhoseBusyBitNeverClearsGivesNoMemoryWithinItsPollLimits) {
  Machine("memory-intel-smbus-stuck-busy.scenario");
  const auto run = Probe();
  EXPECT_NE(run.out.find("count: true 0\n"), std::string::npos) << run.out;
  EXPECT_EQ(run.out.find("0x70000_"), std::string::npos) << run.out;
  EXPECT_EQ(run.out.find("key=\"DRAM\""), std::string::npos) << run.out;
  // Bounded by poll counts, not by time: 16 slots, two transfers each, both export calls' worth.
  EXPECT_LT(run.seconds, 90);
  EXPECT_EQ(Wire(), "");  // nothing ever reached the bus
}

}  // namespace
