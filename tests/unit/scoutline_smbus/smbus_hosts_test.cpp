// The SMBus hosts over the simulated driver and register models: what each
// transfer puts on the wire, the byte order of words, blocks, the Intel
// in-use flag, a host that never finishes, and which host getDramSmbus picks.
#include <chrono>
#include <functional>

#include "scoutline/access/hwaccess.h"
#include "scoutline/smbus/smbus.h"
#include "smbus_test_support.h"

namespace {

using smbustest::RecordingSleeper;
using smbustest::Root;
using Wire = std::vector<std::string>;

// The memory-controller hosts are addressed by bus, device and function, so their machines need an
// ECAM base as well.
const char* kMcfg = "[acpi MCFG]\nbase = 0xE0000000\n";

// A writable EEPROM at 0x50 on the host's bus; nothing at 0x60.
std::string Device(const char* bus) {
  // The 03 at 0x30 doubles as the length byte of a native block read, followed by its three data
  // bytes. Hosts without native blocks return it as plain data.
  return std::string("[spd 0x50]\nbus = ") + bus + "\ntype = ddr3\nwritable = yes\nbytes 0x30 = 03 AA BB CC\n";
}

struct HostCase {
  const char* name;
  std::string machine;
  // A factory and not a finished host, so that construction happens after the case's machine is in
  // place and ecamBase is cleared.
  std::function<std::shared_ptr<gs::Smbus>()> make;
  bool chipset;
};

// Busy-reads makes each host poll before a transfer completes. Register offsets and bus name
// belong together: 0x190, 0x194 and 0x198 reach imc1 here, while the stuck-host test uses 0x180,
// 0x184 and 0x188 for imc0.
std::vector<HostCase> Hosts() {
  return {
      {"Intel chipset", "[intel-smbus 0xEFA0]\nbusy-reads = 2\ntrace = smbus.txt\n" + Device("smbus"),
       [] { return std::make_shared<gs::IntelSbSmbus>(0xEFA0); }, true},
      {"AMD chipset", "[amd-smbus 0x0B00]\nbusy-reads = 2\ntrace = smbus.txt\n" + Device("smbus"),
       [] { return std::make_shared<gs::AmdSbSmbus>(0x0B00); }, true},
      {"memory controller", std::string(kMcfg) + "[imc-smbus ff:13.0]\nbusy-reads = 2\ntrace = smbus.txt\n" + Device("imc1"),
       [] { return std::make_shared<gs::IntelImcSmbus>(0xFF, 0x13, 0, 0x190, 0x194, 0x198); }, false},
      {"memory controller, second layout",
       std::string(kMcfg) + "[imc-smbus ff:13.0]\nlayout = sklx\nbusy-reads = 2\ntrace = smbus.txt\n" + Device("imc0"),
       [] { return std::make_shared<gs::IntelSKLXSmbus>(0xFF, 0x13, 0, 0x9C, 0xA8, 0xB4); }, false},
  };
}

TEST(SmbusHosts, TransfersPutTheirBytesOnTheWireInEachHostsOrder) {
  for (const auto& c : Hosts()) {
    SCOPED_TRACE(c.name);
    Root root;
    ASSERT_TRUE(root.Machine(c.machine));
    ecamBase = 0;
    auto host = c.make();

    EXPECT_TRUE(host->writeByte(0x50, 0x10, 0x5A));
    uint8_t byte = 0;
    EXPECT_TRUE(host->readByte(0x50, 0x10, byte));
    EXPECT_EQ(byte, 0x5A);
    // In the trace S is a start, P a stop, w and r are bytes written and read, + is an acknowledge
    // and - is none. A read sends the register to 50, then restarts at 51. The host leaves the
    // last byte it reads unacknowledged, so r5A- is success while 60- means no device. Wire()
    // gives only the lines added since its previous call, so these checks depend on their order.
    EXPECT_EQ(root.Wire(), (Wire{"S 50+ w10+ w5A+ P", "S 50+ w10+ S 51+ r5A- P"}));

    // Words: the chipset hosts send the high byte first, the memory
    // controller's hosts their data field's low byte; each reads back its own.
    EXPECT_TRUE(host->writeWord(0x50, 0x20, 0x1234));
    uint16_t word = 0;
    EXPECT_TRUE(host->readWord(0x50, 0x20, word));
    EXPECT_EQ(word, 0x1234);
    // Because the orders differ, a word stored as 0x1234 by one family would read as 0x3412
    // through the other.
    const Wire words = c.chipset ? Wire{"S 50+ w20+ w12+ w34+ P", "S 50+ w20+ S 51+ r12+ r34- P"}
                                 : Wire{"S 50+ w20+ w34+ w12+ P", "S 50+ w20+ S 51+ r34+ r12- P"};
    EXPECT_EQ(root.Wire(), words);

    // Blocks: native on the chipset hosts, words and bytes on the others.
    std::vector<uint8_t> block = {0xEE};
    // readBlock appends, so 0xEE must survive. A chipset host takes 03 as the length and drops it.
    // The others split a length of 3 into a word and a byte, both read at register 0x30, which
    // yields 03 AA and then 03 again.
    EXPECT_TRUE(host->readBlock(0x50, 0x30, block, 3));
    EXPECT_EQ(block, c.chipset ? (std::vector<uint8_t>{0xEE, 0xAA, 0xBB, 0xCC})
                               : (std::vector<uint8_t>{0xEE, 0x03, 0xAA, 0x03}));
    EXPECT_TRUE(host->writeBlock(0x50, 0x40, {1, 2, 3}));
    // A native block write puts the count, w03, before the data. The split write sends no count
    // and uses register 0x40 for both parts.
    const Wire blocks = c.chipset ? Wire{"S 50+ w30+ S 51+ r03+ rAA+ rBB+ rCC- P", "S 50+ w40+ w03+ w01+ w02+ w03+ P"}
                                  : Wire{"S 50+ w30+ S 51+ r03+ rAA- P", "S 50+ w30+ S 51+ r03- P",
                                         "S 50+ w40+ w01+ w02+ P", "S 50+ w40+ w03+ P"};
    EXPECT_EQ(root.Wire(), blocks);

    // Nobody at 0x60: every transfer fails and leaves its output alone.
    byte = 0x77;
    EXPECT_FALSE(host->readByte(0x60, 2, byte));
    EXPECT_EQ(byte, 0x77);
    EXPECT_FALSE(host->writeByte(0x60, 2, 1));
    EXPECT_FALSE(host->quickCommand(0x60, false));
    if (c.chipset) {
      EXPECT_TRUE(host->quickCommand(0x50, false));
      EXPECT_EQ(root.Wire(), (Wire{"S 60- P", "S 60- P", "S 60- P", "S 50+ P"}));
    } else {
      // Only the number of attempts is fixed for these hosts: one trace line for each of the three
      // failed calls.
      EXPECT_EQ(root.Wire().size(), 3u);
      // A block of no bytes is done at once, without a transfer.
      block.clear();
      // The block was cleared first, so finding it empty afterwards shows that nothing was
      // appended.
      EXPECT_TRUE(host->readBlock(0x50, 0x30, block, 0));
      EXPECT_TRUE(host->writeBlock(0x50, 0x30, {}));
      EXPECT_TRUE(block.empty());
      EXPECT_TRUE(root.Wire().empty());
    }
    EXPECT_EQ(host->typeId(), c.chipset ? 29 : 13);
    EXPECT_EQ(host->maxBlockLength(), c.chipset ? 16 : 0);
  }
}

TEST(SmbusHosts, IntelHostWaitsForTheInUseFlagAndLeavesTheHostAloneWhenItStaysTaken) {
  Root root;
  // Taken by another owner for good: 1000 polls, then failure without one write to the host.
  ASSERT_TRUE(root.Machine("[intel-smbus 0xEFA0]\nin-use = held\ntrace = smbus.txt\n" + Device("smbus"), true));
  // Built once and used again on the second machine, which has the same port base.
  gs::IntelSbSmbus host(0xEFA0);
  {
    // The inner scope ends this recording before the second sleeper below starts an empty one.
    RecordingSleeper sleeper;
    uint8_t byte = 0;
    EXPECT_FALSE(host.readByte(0x50, 0x30, byte));
    ASSERT_EQ(sleeper.sleeps.size(), 1000u);
    EXPECT_EQ(sleeper.sleeps.front(), 1500u);
    // The first wait is 1500 and the other 999 are 2 each, 3498 in total. The sum is taken before
    // readBlock, whose own waits would add to it.
    EXPECT_EQ(sleeper.Total(), 1500u + 999u * 2u);
    std::vector<uint8_t> block;
    EXPECT_FALSE(host.readBlock(0x50, 0x30, block, 3));
  }
  // The host's ports start at 0xEFA0, so a write to them would be logged with this prefix. Reads
  // are allowed, since polling the flag needs them.
  for (const auto& call : root.DriverCalls()) EXPECT_NE(call.rfind("outb 0xEF", 0), 0u) << call;
  EXPECT_TRUE(root.Wire().empty());

  // Taken for the first three reads: the fourth finds it free.
  ASSERT_TRUE(root.Machine("[intel-smbus 0xEFA0]\nin-use = 3\ntrace = smbus.txt\n" + Device("smbus")));
  RecordingSleeper sleeper;
  uint8_t byte = 0;
  EXPECT_TRUE(host.readByte(0x50, 0x30, byte));
  EXPECT_EQ(byte, 3);
  // One wait follows each of the three taken reads, the long one first; the fourth read goes ahead
  // without waiting.
  EXPECT_EQ(sleeper.sleeps, (std::vector<uint64_t>{1500, 2, 2}));
}

TEST(SmbusHosts, AHostThatNeverFinishesFailsWithinItsPollLimits) {
  const std::vector<HostCase> hosts = {
      {"Intel chipset", "[intel-smbus 0xEFA0]\nstuck-busy = yes\n" + Device("smbus"),
       [] { return std::make_shared<gs::IntelSbSmbus>(0xEFA0); }, true},
      {"AMD chipset", "[amd-smbus 0x0B00]\nstuck-busy = yes\n" + Device("smbus"),
       [] { return std::make_shared<gs::AmdSbSmbus>(0x0B00); }, true},
      {"memory controller", std::string(kMcfg) + "[imc-smbus ff:13.0]\nstuck-busy = yes\n" + Device("imc0"),
       [] { return std::make_shared<gs::IntelImcSmbus>(0xFF, 0x13, 0, 0x180, 0x184, 0x188); }, false},
      {"error flag", "[intel-smbus 0xEFA0]\nerror = yes\n" + Device("smbus"),
       [] { return std::make_shared<gs::IntelSbSmbus>(0xEFA0); }, true},
  };
  // The last case is not stuck but reports an error; it must fail in the same way, with the output
  // byte untouched.
  for (const auto& c : hosts) {
    SCOPED_TRACE(c.name);
    Root root;
    ASSERT_TRUE(root.Machine(c.machine));
    ecamBase = 0;
    auto host = c.make();
    const auto start = std::chrono::steady_clock::now();
    uint8_t byte = 0x77;
    EXPECT_FALSE(host->readByte(0x50, 2, byte));
    EXPECT_EQ(byte, 0x77);
    EXPECT_FALSE(host->writeByte(0x50, 2, 1));
    // The limit covers the read and the write together. It catches polling that is far too slow; a
    // loop without an end would never get here.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
  }
}

// Which host reaches a memory slot, by processor and chipset.
enum Kind { None, Intel, Amd, Imc, Sklx };
struct PickCase {
  const char* name;
  std::string machine;
  Kind kind;
  // Checked for Intel and Amd only; the other kinds carry 0.
  uint16_t base;
};
const std::vector<PickCase>& PickCases() {
  // Parent and child processes each build this list and share only an index into it, so it must
  // come out the same in both. The extended signatures follow the CPUID layout: in 0x00800F11
  // family 0xF plus extended family 0x08 gives 17h, and in 0x00660F51 0xF plus 0x06 gives 15h,
  // with model 6 and 5 joined to 65h.
  static const std::vector<PickCase> cases = {
      {"Intel chipset", "[cpu]\nvendor = GenuineIntel\nsignature = 0x906E\n[intel-smbus 0xEFA0]\n", Intel, 0xEFA0},
      {"Intel processor without a known memory-controller SMBus",
       std::string("[cpu]\nvendor = GenuineIntel\nsignature = 0x306C\n") + kMcfg +
           "[imc-smbus ff:13.0]\n[intel-smbus 0xF040]\n",
       Intel, 0xF040},
      {"memory controller 0x306F", std::string("[cpu]\nvendor = GenuineIntel\nsignature = 0x306F\n") + kMcfg +
                                       "[imc-smbus ff:13.0]\n[intel-smbus 0xEFA0]\n",
       Imc, 0},
      {"memory controller 0x406F", std::string("[cpu]\nvendor = GenuineIntel\nsignature = 0x406F\n") + kMcfg +
                                       "[imc-smbus 7f:13.0]\ndevice = 0x6FA8\n",
       Imc, 0},
      {"memory controller 0x5065",
       std::string("[cpu]\nvendor = GenuineIntel\nsignature = 0x5065\n") + kMcfg + "[imc-smbus 16:1e.5]\nlayout = sklx\n",
       Sklx, 0},
      {"AMD, base in the function", "[cpu]\nvendor = AuthenticAMD\n[amd-smbus 0x0B00]\n", Amd, 0x0B00},
      {"AMD, base in the power-management registers",
       "[cpu]\nvendor = AuthenticAMD\n[amd-smbus 0x0B20]\nbase-register = pm-index\nvendor = 0x1002\n", Amd, 0x0B20},
      {"AMD family 17h, base in the MMIO window",
       "[cpu]\nvendor = AuthenticAMD\nextended-signature = 0x00800F11\n[amd-smbus 0x0B00]\nbase-register = mmio\n", Amd,
       0x0B00},
      {"AMD family 15h model 65h", "[cpu]\nvendor = AuthenticAMD\nextended-signature = 0x00660F51\n"
                                   "[amd-smbus 0x0B00]\nbase-register = mmio\n",
       Amd, 0x0B00},
      {"SMBus function of another vendor", "[cpu]\nvendor = GenuineIntel\n[pci 00:1f.4]\nvendor = 0x10DE\nclass = 0x0C0500\n",
       None, 0},
      {"no SMBus function", "[cpu]\nvendor = GenuineIntel\n", None, 0},
      // Base 0 is a host the chipset does not decode: its "registers" would be the DMA controller's.
      {"AMD chipset that decodes no SMBus base",
       "[cpu]\nvendor = AuthenticAMD\n[pci 00:14.0]\nvendor = 0x1022\nclass = 0x0C0500\n[ports 0xCD6-0xCD7]\nvalue = 0\n", None, 0},
  };
  return cases;
}

TEST(SmbusHosts, GetDramSmbusPicksTheHostOfTheMachine) {
  for (size_t i = 0; i < PickCases().size(); ++i) {
    SCOPED_TRACE(PickCases()[i].name);
    Root root;
    ASSERT_TRUE(root.Machine(PickCases()[i].machine, true));
    // The child binds the driver for itself through BoundDriver, so this process lets go of it
    // first.
    kvio::Uninitialize();
    smbustest::RunInOwnProcess("SmbusHostsOnMachine.DISABLED_GetDramSmbus", static_cast<int>(i));
  }
}

TEST(SmbusHostsOnMachine, DISABLED_GetDramSmbus) {
  // A negative number must stop here, before the cast to size_t turns it into a huge index.
  ASSERT_GE(smbustest::CaseNumber(), 0);
  const PickCase& c = PickCases().at(static_cast<size_t>(smbustest::CaseNumber()));
  SCOPED_TRACE(c.name);
  smbustest::BoundDriver driver;
  ASSERT_TRUE(driver.ok);
  {
      auto first = getDramSmbus(0);
      if (c.kind == None) {
        EXPECT_EQ(first, nullptr);
        return;
      }
      ASSERT_NE(first, nullptr);
      if (c.kind == Intel || c.kind == Amd) {
        // One host for every slot.
        for (uint64_t i = 1; i < 16; ++i) EXPECT_EQ(getDramSmbus(i), first);
        if (c.kind == Intel) {
          auto* intel = dynamic_cast<gs::IntelSbSmbus*>(first.get());
          ASSERT_NE(intel, nullptr);
          EXPECT_EQ(intel->base(), c.base);
        } else {
          auto* amd = dynamic_cast<gs::AmdSbSmbus*>(first.get());
          ASSERT_NE(amd, nullptr);
          EXPECT_EQ(amd->base(), c.base);
        }
        // A chipset host passes the slot number through unchanged, unlike the memory-controller
        // hosts below.
        EXPECT_EQ(first->dimmSelect(9), 9);
        // The MMIO window may be mapped once at most, even after sixteen lookups, and not at all
        // on machines whose base is found another way. The child has no Root object, so it reads
        // the driver log from disk.
        int windows = 0;
        for (const auto& call : smbustest::Lines(smbustest::fs::path(getenv("VYX_ROOT")) / "machine" / "kvio.txt"))
          windows += call.rfind("mapmem 0xFED80300", 0) == 0;
        EXPECT_EQ(windows, c.machine.find("mmio") != std::string::npos ? 1 : 0);
        return;
      }
      // Memory controller: slots 0-5 on channel 0, 6-11 on channel 1, none above.
      EXPECT_EQ(getDramSmbus(5), first);
      auto second = getDramSmbus(6);
      ASSERT_NE(second, nullptr);
      EXPECT_NE(second, first);
      EXPECT_EQ(getDramSmbus(11), second);
      EXPECT_EQ(getDramSmbus(12), nullptr);
      // Two channels of six slots; asking for slot 12 must not have added an entry.
      EXPECT_EQ(ImcDimmTable.size(), 12u);
      EXPECT_EQ(first->typeId(), 13);
      if (c.kind == Imc) {
        ASSERT_NE(dynamic_cast<gs::IntelImcSmbus*>(first.get()), nullptr);
        EXPECT_TRUE(dynamic_cast<gs::IntelImcSmbus*>(first.get())->isMapped());
        // The pattern restarts every four slots and not at the channel boundary: slot 6, the first
        // on channel 1, selects 4.
        const uint8_t want[] = {0, 1, 4, 5, 0, 1, 4, 5, 0, 1, 4, 5};
        for (uint64_t i = 0; i < 12; ++i) EXPECT_EQ(getDramSmbus(i)->dimmSelect(i), want[i]) << i;
      } else {
        ASSERT_NE(dynamic_cast<gs::IntelSKLXSmbus*>(first.get()), nullptr);
        EXPECT_TRUE(dynamic_cast<gs::IntelSKLXSmbus*>(first.get())->isMapped());
        // In this layout the selection restarts with the channel, so slot 6 selects 0 and slot 11
        // selects 5.
        for (uint64_t i = 0; i < 12; ++i) EXPECT_EQ(getDramSmbus(i)->dimmSelect(i), i % 6) << i;
      }
  }
}

// The position is the case number given to the child, and the text is the layout value in the
// machine description.
const char* const kReadLayouts[] = {"imc", "sklx"};

TEST(SmbusHosts, MemoryControllerReadsStayOffWhileTheFunctionSaysSo) {
  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE(kReadLayouts[i]);
    Root root;
    ASSERT_TRUE(root.Machine(std::string(kMcfg) + "[imc-smbus ff:13.0]\nreads-disabled = yes\ntrace = smbus.txt\nlayout = " +
                             kReadLayouts[i] + "\n" + Device("imc0")));
    kvio::Uninitialize();
    smbustest::RunInOwnProcess("SmbusHostsOnMachine.DISABLED_ReadsOff", i);
  }
}

TEST(SmbusHostsOnMachine, DISABLED_ReadsOff) {
  const std::string layout = kReadLayouts[smbustest::CaseNumber() == 1 ? 1 : 0];
  smbustest::BoundDriver driver;
  ASSERT_TRUE(driver.ok);
  const auto wire = smbustest::fs::path(getenv("VYX_ROOT")) / "machine" / "smbus.txt";
  std::shared_ptr<gs::Smbus> host;
  // The register offsets must fit the layout the parent wrote into the machine; both sets address
  // bus imc0.
  if (layout == "imc") host = std::make_shared<gs::IntelImcSmbus>(0xFF, 0x13, 0, 0x180, 0x184, 0x188);
  else host = std::make_shared<gs::IntelSKLXSmbus>(0xFF, 0x13, 0, 0x9C, 0xA8, 0xB4);
  uint8_t byte = 0;
  uint16_t word = 0;
  EXPECT_FALSE(host->readByte(0x50, 0x30, byte));
  EXPECT_FALSE(host->readWord(0x50, 0x30, word));
  EXPECT_TRUE(smbustest::Lines(wire).empty());  // refused without a transfer
  // Only reads are switched off. Lines returns the whole trace, so the single write line below
  // also confirms that the refused reads left nothing there.
  EXPECT_TRUE(host->writeByte(0x50, 0x30, 9));
  EXPECT_EQ(smbustest::Lines(wire), Wire{"S 50+ w30+ w09+ P"});
}

}  // namespace
