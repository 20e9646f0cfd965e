// Memory modules through their SPD EEPROMs, and memory lighting detection,
// over the simulated hosts. Each case runs in a process of its own started on
// its machine, as the service's process loads the library.
#include <chrono>
#include <functional>

#include "scoutline/memory/dramlighting.h"
#include "scoutline/memory/vendortables.h"
#include "smbus_test_support.h"

namespace {

using smbustest::RecordingSleeper;
using smbustest::Root;
using Wire = std::vector<std::string>;

// Reads the trace and deletes it, so each call returns what was sent since the one before. It
// finds the file through VYX_ROOT because a case runs in a child process that has the environment
// but no Root object.
Wire TakeWire() {
  const auto file = smbustest::fs::path(getenv("VYX_ROOT")) / "machine" / "smbus.txt";
  auto lines = smbustest::Lines(file);
  smbustest::fs::remove(file);
  return lines;
}

struct Module {
  uint64_t index;
  uint8_t type;
  uint64_t size;
};
// Reduces each module to the three fields the cases compare. The operator== and PrintTo below let
// EXPECT_EQ compare and print whole lists.
std::vector<Module> Summary(const std::vector<gs::DramSpd>& modules) {
  std::vector<Module> out;
  for (const auto& m : modules) out.push_back({m.index, m.memoryType, m.spdSize});
  return out;
}
bool operator==(const Module& a, const Module& b) { return a.index == b.index && a.type == b.type && a.size == b.size; }
// The cast to int matters: a uint8_t would be streamed as a character, not as a number.
void PrintTo(const Module& m, std::ostream* os) { *os << "{" << m.index << ", " << int(m.type) << ", " << m.size << "}"; }

const char* kIntelHost = "[cpu]\nvendor = GenuineIntel\nsignature = 0x906E\n[intel-smbus 0xEFA0]\ntrace = smbus.txt\n";

// The two halves are used in different processes: the parent builds the machine from the text, and
// the child runs check on it.
struct Case {
  const char* name;
  std::string machine;
  std::function<void()> check;
};

// Parent and child are the same program and build the same list, so an index is enough to name a
// case across the process boundary.
const std::vector<Case>& Cases() {
  static const std::vector<Case> cases = {
      {"every memory type and size byte, slots in order",
       std::string(kIntelHost) +
           "[spd 0xA0]\ntype = ddr4\nbytes 0 = 23\n"   // bits 6-4 = 010: 512
           "[spd 0xA2]\ntype = ddr4\nbytes 0 = 13\n"   // 001: 256
           "[spd 0xA4]\ntype = ddr4\nbytes 0 = 03\n"   // 000: 512
           "[spd 0xA6]\ntype = ddr3\nbytes 0 = 92\n"   // 256
           "[spd 0xA8]\ntype = ddr3\nbytes 0 = 82\n"   // 0, still kept
           "[spd 0xAA]\ntype = ddr2\nbytes 1 = 08\n"   // 2^8
           "[spd 0xAC]\ntype = ddr2\nbytes 1 = 09\n"   // 2^9
           "[spd 0xAE]\ntype = ddr\n"
           "[spd 0xB0]\ntype = 0\n[spd 0xB2]\ntype = 6\n[spd 0xB4]\ntype = 9\n[spd 0xB6]\ntype = 13\n"
           "[spd 0xB8]\nnack = yes\n[spd 0xBA]\ntype = 10\n",
       [] {
         // The list starts with three entries of index 99. None may survive, so the call has to
         // replace what it is given rather than append.
         std::vector<gs::DramSpd> modules(3, gs::DramSpd(nullptr, 99));
         EXPECT_TRUE(enumerateDramSpd(modules));
         // The index is (address - 0xA0) / 2, so 0xA6 is slot 3. The second number is the SPD type
         // byte: 12 for ddr4, 11 for ddr3, 8 for ddr2, 7 for ddr. In slot 3 byte 0 is 0x92, whose
         // bits 6-4 are 001, giving 256; 0x82 in slot 4 has 000 there, giving 0. The slots from
         // 0xB0 on have other types or do not answer, and are left out.
         const std::vector<Module> want = {{0, 12, 512}, {1, 12, 256}, {2, 12, 512}, {3, 11, 256},
                                           {4, 11, 0},   {5, 8, 256},  {6, 8, 512},  {7, 7, 256}};
         EXPECT_EQ(Summary(modules), want);
         // Slot 0: page 0 and the type read under one holding, page 0 and the size read under the next.
         const Wire wire = TakeWire();
         ASSERT_GE(wire.size(), 4u);
         // In the trace S is a start, P a stop, w and r a byte written or read, + an acknowledge
         // and - none. The second entry writes offset 02 to A0, restarts as a read on A1 and gets
         // 0C, which is 12, ddr4.
         EXPECT_EQ(Wire(wire.begin(), wire.begin() + 4),
                   (Wire{"S 6C+ w00+ w00+ P", "S A0+ w02+ S A1+ r0C- P", "S 6C+ w00+ w00+ P", "S A0+ w00+ S A1+ r23- P"}));
         // A second run leaves only its own modules.
         EXPECT_TRUE(enumerateDramSpd(modules));
         EXPECT_EQ(Summary(modules), want);
       }},
      {"the SMBus mutex held elsewhere: the bus is not touched",
       std::string(kIntelHost) + "[spd 0xA0]\ntype = ddr4\n[spd 0xA2]\ntype = ddr3\n",
       [] {
         platform::NamedLock other(kSpdMutexName);
         ASSERT_TRUE(other.Acquire(0));
         // The waits for the mutex are recorded instead of slept, so the total can be checked
         // exactly and the case takes no real time.
         RecordingSleeper sleeper;
         std::vector<gs::DramSpd> modules;
         EXPECT_FALSE(enumerateDramSpd(modules));
         EXPECT_TRUE(modules.empty());
         EXPECT_TRUE(TakeWire().empty());
         // One bounded wait per slot.
         EXPECT_EQ(sleeper.Total(), 16u * kSpdMutexWaitMs);
         std::string vendor;
         // This comes after the check of the total, since any waits made here would add to the
         // same recorder.
         EXPECT_FALSE(detectDramLighting(vendor));
         other.Release();
         // Once the lock is free the same call finds both modules, so the failure above came from
         // the mutex and was not remembered.
         EXPECT_TRUE(enumerateDramSpd(modules));
         EXPECT_EQ(modules.size(), 2u);
       }},
      {"signatures from the last SPD page",
       std::string(kIntelHost) +
           "[spd 0xA0]\ntype = ddr4\nsignature = 04 02 01\n"         // bytes 496-498
           "[spd 0xA2]\ntype = ddr4\nbytes 0xF0 = 04 02 01\n"        // page 0 only: not read
           "[spd 0xA4]\ntype = ddr3\nsignature = 0E 01 01\n"
           "[spd 0xA6]\ntype = ddr3\nsignature = 07 01 01\n"         // no vendor
           "[spd 0xA8]\ntype = ddr2\nsize = 512\nbytes 1 = 09\nsignature = 52 47 42\n",
       [] {
         std::vector<gs::DramSpd> modules;
         ASSERT_TRUE(enumerateDramSpd(modules));
         ASSERT_EQ(modules.size(), 5u);
         // Drops the transactions of the enumeration, so that the indexes into the trace below
         // count from the first vendor read.
         TakeWire();
         RecordingSleeper sleeper;
         std::vector<std::string> names;
         // Both lists are results: modules without a known vendor are removed, and names[i]
         // belongs to the modules[i] that is left. Slots 1 and 3 go, so "Veritech" pairs with slot
         // 2.
         identifyDramVendors(modules, names);
         EXPECT_EQ(names, (std::vector<std::string>{"ADATA", "Veritech", "Gskill"}));
         EXPECT_EQ(Summary(modules), (std::vector<Module>{{0, 12, 512}, {2, 11, 256}, {4, 8, 512}}));
         // A pause of 100 ms before each of the three byte reads of each module.
         EXPECT_EQ(sleeper.sleeps, std::vector<uint64_t>(15, 100));
         const Wire wire = TakeWire();
         ASSERT_GE(wire.size(), 12u);
         // A 512-byte SPD: page 1, the byte, page 0 again; a 256-byte one: the byte alone.
         EXPECT_EQ(Wire(wire.begin(), wire.begin() + 3),
                   (Wire{"S 6E+ w00+ w00+ P", "S A0+ wF0+ S A1+ r04- P", "S 6C+ w00+ w00+ P"}));
         // Slots 0 and 1 have 512 bytes and take three transactions for each of three bytes, 2 * 3
         // * 3 = 18 entries, so slot 2 starts at index 18.
         EXPECT_EQ(wire[18], "S A4+ wF0+ S A5+ r0E- P");
         EXPECT_EQ(wire[19], "S A4+ wF1+ S A5+ r01- P");
       }},
      {"two vendors: the lower slot names the memory, once per process",
       std::string(kIntelHost) + "[spd 0xA2]\ntype = ddr4\nsignature = A6 02 01\n[spd 0xA6]\ntype = ddr4\nsignature = 13 01 01\n",
       [] {
         RecordingSleeper sleeper;
         EXPECT_TRUE(DramHalDetect());
         EXPECT_EQ(gDramVendorName, "V-color(Ene)");
         TakeWire();
         // A marker in place of the real name: if the second call detected again, it would
         // overwrite this and leave new bus transactions.
         gDramVendorName = "kept";
         EXPECT_TRUE(DramHalDetect());
         EXPECT_EQ(gDramVendorName, "kept");
         EXPECT_TRUE(TakeWire().empty());
       }},
      {"no module: false, no name, no pauses", std::string(kIntelHost),
       [] {
         RecordingSleeper sleeper;
         EXPECT_FALSE(DramHalDetect());
         EXPECT_EQ(gDramVendorName, "");
         EXPECT_TRUE(sleeper.sleeps.empty());
       }},
      {"memory controller host, both channels",
       "[cpu]\nvendor = GenuineIntel\nsignature = 0x306F\n[acpi MCFG]\nbase = 0xE0000000\n"
       "[imc-smbus ff:13.0]\ntrace = smbus.txt\n"
       "[spd 0xA2]\nbus = imc0\ntype = ddr4\nsignature = 07 01 01\n"   // slot 1
       "[spd 0xA8]\nbus = imc1\ntype = ddr4\nsignature = 0C 02 01\n",  // slot 6: select 4
       [] {
         RecordingSleeper sleeper;
         std::vector<gs::DramSpd> modules;
         ASSERT_TRUE(enumerateDramSpd(modules));
         // Slots 1 and 5 share select 1 on channel 0; 6 and 10 share select 4 on channel 1.
         EXPECT_EQ(Summary(modules), (std::vector<Module>{{1, 12, 512}, {5, 12, 512}, {6, 12, 512}, {10, 12, 512}}));
         EXPECT_TRUE(DramHalDetect());
         EXPECT_EQ(gDramVendorName, "Apacer");
       }},
      {"memory controller host, second layout",
       "[cpu]\nvendor = GenuineIntel\nsignature = 0x5065\n[acpi MCFG]\nbase = 0xE0000000\n"
       "[imc-smbus 16:1e.5]\nlayout = sklx\n[spd 0xA2]\nbus = imc1\ntype = ddr4\nsignature = A3 01 01\n",
       [] {
         RecordingSleeper sleeper;
         // The single EEPROM sits on channel 1, so a name can be found only if that channel is
         // reached through this layout.
         EXPECT_TRUE(DramHalDetect());
         EXPECT_EQ(gDramVendorName, "GALAX");
       }},
      {"AMD chipset host, base from the MMIO window",
       "[cpu]\nvendor = AuthenticAMD\nextended-signature = 0x00800F11\n[amd-smbus 0x0B00]\nbase-register = mmio\n"
       "[spd 0xA4]\ntype = ddr4\nsignature = 0B 01 01\n",
       [] {
         RecordingSleeper sleeper;
         EXPECT_TRUE(DramHalDetect());
         EXPECT_EQ(gDramVendorName, "Zadak");
       }},
      {"a host whose busy bit never clears",
       std::string("[cpu]\nvendor = GenuineIntel\nsignature = 0x906E\n[intel-smbus 0xEFA0]\nstuck-busy = yes\n") +
           "[spd 0xA0]\ntype = ddr4\nsignature = 04 02 01\n",
       [] {
         // No RecordingSleeper here: the waits run in real time, and the limit below covers the
         // whole detection over a host that never becomes free.
         const auto start = std::chrono::steady_clock::now();
         EXPECT_FALSE(DramHalDetect());
         EXPECT_EQ(gDramVendorName, "");
         EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(60));
       }},
  };
  return cases;
}

// For each case the parent builds the machine, then starts DISABLED_Case on it with the case
// index. A machine that cannot be built ends the loop; a failing child is reported and the next
// case still runs.
TEST(MemoryModules, CasesOnTheirMachines) {
  for (size_t i = 0; i < Cases().size(); ++i) {
    SCOPED_TRACE(Cases()[i].name);
    Root root;
    ASSERT_TRUE(root.Machine(Cases()[i].machine));
    // Machine() leaves the driver bound in this process. It is released here because the child
    // makes its own binding.
    kvio::Uninitialize();
    smbustest::RunInOwnProcess("MemoryModulesOnMachine.DISABLED_Case", static_cast<int>(i));
  }
}

// The DISABLED_ prefix keeps this out of ordinary runs; RunInOwnProcess enables it by flag.
// Without SMBUS_TEST_CASE the number is -1 and the range check fails before anything is indexed.
TEST(MemoryModulesOnMachine, DISABLED_Case) {
  const int n = smbustest::CaseNumber();
  ASSERT_TRUE(n >= 0 && static_cast<size_t>(n) < Cases().size());
  SCOPED_TRACE(Cases()[static_cast<size_t>(n)].name);
  // Declared before the check runs, so the binding outlives every object the check creates.
  smbustest::BoundDriver driver;
  ASSERT_TRUE(driver.ok);
  Cases()[static_cast<size_t>(n)].check();
}

}  // namespace
