// The SMBus register models on their own, driven register by register as a
// data sheet describes the hosts, and observed on the wire through the bus's
// transaction record: chipset hosts through their ports, the memory
// controller's hosts through their configuration space, SPD EEPROMs through
// the bus.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "machine.h"
#include "machine_root.h"
#include "scenario.h"
#include "smbus_bus.h"

namespace fs = std::filesystem;

namespace {

class SmbusModel : public ::testing::Test {
 protected:
  // Builds the machine of a machine.txt text; every bus is traced to smbus.txt.
  void Load(const std::string& text) {
    std::ofstream(folder_ / "machine.txt") << text;
    m_ = sim::LoadMachine(folder_);
    ASSERT_NE(m_, nullptr);
    std::string all;
    for (const auto& e : m_->errors) all += e + "\n";
    ASSERT_TRUE(m_->errors.empty()) << all;
  }
  std::vector<std::string> Wire() {
    auto lines = sim::Lines(folder_ / "smbus.txt");
    fs::remove(folder_ / "smbus.txt");
    return lines;
  }
  uint8_t In(uint16_t port) { return static_cast<uint8_t>(m_->PortIn(port, 1)); }
  void Out(uint16_t port, uint8_t v) { m_->PortOut(port, 1, v); }

  sim::MachineRoot root_;
  const fs::path folder_ = root_.machine();
  std::unique_ptr<sim::Machine> m_;
};

// Two DDR4 EEPROMs (512 bytes) and a DDR3 one (256 bytes).
const char* kDimms = R"(
[spd 0xA0]
type = ddr4
signature = 04 02 01
bytes 0x10 = 11 22

[spd 0xA2]
type = ddr4
bytes 0x110 = 33

[spd 0xA4]
type = ddr3
signature = 0E 01 01
)";

// --- the Intel chipset host ----------------------------------------------------

constexpr uint16_t kIntel = 0xEFA0;

TEST_F(SmbusModel, IntelHostRunsByteAndWordTransfersWithDataZeroFirstOnTheWire) {
  Load(std::string("[intel-smbus 0xEFA0]\ntrace = smbus.txt\n") + kDimms + "\n[spd 0x50]\ntype = ddr3\nwritable = yes\n");
  // The function announces the host: SMBus class, I/O BAR at 0x20.
  auto fn = m_->FindPci({0, 0x1F, 4});
  ASSERT_NE(fn, nullptr);
  EXPECT_EQ(fn->ReadConfig(0x08) >> 16, 0x0C05u);
  EXPECT_EQ(fn->ReadConfig(0x20) & 0xFFFE, kIntel);

  // Read-byte-data of SPD byte 2: busy for one status read, then done.
  Out(kIntel + 0, 0xFF);
  Out(kIntel + 3, 0x02);
  Out(kIntel + 4, 0xA1);
  Out(kIntel + 2, 0x48);
  EXPECT_EQ(In(kIntel + 0) & 0x03, 0x01);  // busy
  EXPECT_EQ(In(kIntel + 0) & 0x1F, 0x02);  // done
  EXPECT_EQ(In(kIntel + 5), 0x0C);
  EXPECT_EQ(Wire(), std::vector<std::string>{"S A0+ w02+ S A1+ r0C- P"});

  // Word write then word read: data 0 travels first.
  Out(kIntel + 0, 0xFF);
  Out(kIntel + 3, 0x20);
  Out(kIntel + 4, 0x50);
  Out(kIntel + 5, 0x12);
  Out(kIntel + 6, 0x34);
  Out(kIntel + 2, 0x4C);
  In(kIntel + 0);
  EXPECT_EQ(In(kIntel + 0) & 0x1F, 0x02);
  Out(kIntel + 0, 0xFF);
  Out(kIntel + 4, 0x51);
  Out(kIntel + 2, 0x4C);
  In(kIntel + 0);
  EXPECT_EQ(In(kIntel + 0) & 0x1F, 0x02);
  EXPECT_EQ(In(kIntel + 5), 0x12);
  EXPECT_EQ(In(kIntel + 6), 0x34);
  EXPECT_EQ(Wire(), (std::vector<std::string>{"S 50+ w20+ w12+ w34+ P", "S 50+ w20+ S 51+ r12+ r34- P"}));

  // Nobody at 0x60: device error, no done; the error bit clears by writing 1.
  Out(kIntel + 0, 0xFF);
  Out(kIntel + 4, 0x61);
  Out(kIntel + 2, 0x48);
  In(kIntel + 0);
  EXPECT_EQ(In(kIntel + 0) & 0x1F, 0x04);
  Out(kIntel + 0, 0x04);
  EXPECT_EQ(In(kIntel + 0) & 0x1F, 0x00);
  EXPECT_EQ(Wire(), std::vector<std::string>{"S 60- P"});
}

TEST_F(SmbusModel, IntelInUseFlagIsTakenByReadingAndGivenBackByWritingOne) {
  Load("[intel-smbus 0xEFA0]\n");
  EXPECT_EQ(In(kIntel) & 0x40, 0x00);  // free: this read takes it
  EXPECT_EQ(In(kIntel) & 0x40, 0x40);
  Out(kIntel, 0xBF);  // every other bit: the flag stays
  EXPECT_EQ(In(kIntel) & 0x40, 0x40);
  Out(kIntel, 0x40);
  EXPECT_EQ(In(kIntel) & 0x40, 0x00);

  // Another owner holding it: writing 1 does not free it.
  Load("[intel-smbus 0xEFA0]\nin-use = held\n");
  for (int i = 0; i < 3; ++i) {
    Out(kIntel, 0x40);
    EXPECT_EQ(In(kIntel) & 0x40, 0x40);
  }
  // Held for the first two reads only.
  Load("[intel-smbus 0xEFA0]\nin-use = 2\n");
  EXPECT_EQ(In(kIntel) & 0x40, 0x40);
  EXPECT_EQ(In(kIntel) & 0x40, 0x40);
  EXPECT_EQ(In(kIntel) & 0x40, 0x00);
}

TEST_F(SmbusModel, IntelBlockTransfersHandOverOneByteAtATime) {
  Load(std::string("[intel-smbus 0xEFA0]\nbusy-reads = 0\ntrace = smbus.txt\n") +
       "[spd 0x50]\ntype = ddr3\nwritable = yes\nbytes 0x30 = 03 AA BB CC\n");
  // Block read at 0x30: the count into data 0, the first byte with byte done.
  Out(kIntel + 0, 0xFF);
  Out(kIntel + 3, 0x30);
  Out(kIntel + 4, 0x51);
  Out(kIntel + 2, 0x54);
  EXPECT_EQ(In(kIntel) & 0x9F, 0x80);
  EXPECT_EQ(In(kIntel + 5), 3);
  std::vector<uint8_t> got;
  for (int i = 0; i < 3; ++i) {
    ASSERT_EQ(In(kIntel) & 0x80, 0x80) << i;
    got.push_back(In(kIntel + 7));
    if (i == 2) Out(kIntel + 2, 0x34);
    Out(kIntel, 0x80);
  }
  EXPECT_EQ(got, (std::vector<uint8_t>{0xAA, 0xBB, 0xCC}));
  EXPECT_EQ(In(kIntel) & 0x9F, 0x02);
  EXPECT_EQ(Wire(), std::vector<std::string>{"S 50+ w30+ S 51+ r03+ rAA+ rBB+ rCC- P"});

  // Block write of two bytes: the first goes with the start, the second after byte done.
  Out(kIntel + 0, 0xFF);
  Out(kIntel + 3, 0x40);
  Out(kIntel + 4, 0x50);
  Out(kIntel + 5, 2);
  Out(kIntel + 7, 0x11);
  Out(kIntel + 2, 0x54);
  EXPECT_EQ(In(kIntel) & 0x9F, 0x80);
  Out(kIntel + 7, 0x22);
  Out(kIntel, 0x80);
  EXPECT_EQ(In(kIntel) & 0x9F, 0x82);
  EXPECT_EQ(Wire(), std::vector<std::string>{"S 50+ w40+ w02+ w11+ w22+ P"});
}

TEST_F(SmbusModel, HostFaultsShowAsTheHardwareWouldShowThem) {
  struct Case {
    const char* host;
    uint16_t base;
    uint8_t start;       // control value with start and byte-data protocol
    uint8_t wantStatus;  // after many reads
  } cases[] = {
      {"[intel-smbus 0xEFA0]\nstuck-busy = yes\n", kIntel, 0x48, 0x01},
      {"[intel-smbus 0xEFA0]\nerror = yes\n", kIntel, 0x48, 0x08},
      {"[amd-smbus 0x0B00]\nstuck-busy = yes\n", 0x0B00, 0x48, 0x01},
      {"[amd-smbus 0x0B00]\nerror = yes\n", 0x0B00, 0x48, 0x08},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.host);
    Load(std::string(c.host) + "trace = smbus.txt\n" + kDimms);
    Out(c.base + 0, 0xFF);
    Out(c.base + 3, 0x02);
    Out(c.base + 4, 0xA1);
    Out(c.base + 2, c.start);
    uint8_t status = 0;
    for (int i = 0; i < 100; ++i) status = In(c.base);
    EXPECT_EQ(status & 0x1F, c.wantStatus);
    EXPECT_TRUE(Wire().empty());  // the bus was never reached
  }
}

// --- the AMD chipset host ----------------------------------------------------------

TEST_F(SmbusModel, AmdHostTellsItsBaseWhereTheChipsetGenerationKeepsIt) {
  struct Case {
    const char* where;
    uint32_t dword90;
    uint8_t pm2c, pm2d, pm01;
  } cases[] = {
      {"config", 0x0B01, 0, 0, 0},
      {"pm-index", 0, 0x01, 0x0B, 0},
      {"mmio", 0, 0, 0, 0x0B},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.where);
    Load(std::string("[amd-smbus 0x0B00]\nbase-register = ") + c.where + "\n");
    auto fn = m_->FindPci({0, 0x14, 0});
    ASSERT_NE(fn, nullptr);
    EXPECT_EQ(fn->ReadConfig(0x00), 0x790B1022u);
    EXPECT_EQ(fn->ReadConfig(0x08) >> 16, 0x0C05u);
    EXPECT_EQ(fn->ReadConfig(0x90), c.dword90);
    Out(0xCD6, 0x2C);
    EXPECT_EQ(In(0xCD7), c.pm2c);
    Out(0xCD6, 0x2D);
    EXPECT_EQ(In(0xCD7), c.pm2d);
    Out(0xCD6, 0x01);
    EXPECT_EQ(In(0xCD7), c.pm01);
    uint8_t window[2] = {0, 0};
    m_->ReadPhysical(0xFED80300, window, 2);
    EXPECT_EQ(window[1], c.pm01);  // the same registers in the MMIO window
  }
}

TEST_F(SmbusModel, AmdHostBlockDataGoesThroughItsBufferWhoseIndexAControlReadResets) {
  constexpr uint16_t b = 0x0B00;
  Load(std::string("[amd-smbus 0x0B00]\ntrace = smbus.txt\n") +
       "[spd 0x50]\ntype = ddr3\nwritable = yes\nbytes 0x30 = 02 AA BB\n");
  // Word read: data 0 is the first byte on the wire.
  Out(b + 4, 0x51);
  Out(b + 3, 0x30);
  Out(b + 2, 0x4C);
  EXPECT_EQ(In(b) & 0x1F, 0x01);
  EXPECT_EQ(In(b) & 0x1F, 0x02);
  EXPECT_EQ(In(b + 5), 0x02);
  EXPECT_EQ(In(b + 6), 0xAA);
  Out(b, 0xFF);
  EXPECT_EQ(In(b) & 0x1F, 0x00);
  // Block read: count in data 0, the bytes from the buffer.
  Out(b + 2, 0x14);
  Out(b + 2, 0x54);
  In(b);
  EXPECT_EQ(In(b) & 0x1F, 0x02);
  EXPECT_EQ(In(b + 5), 2);
  In(b + 2);
  EXPECT_EQ(In(b + 7), 0xAA);
  EXPECT_EQ(In(b + 7), 0xBB);
  // Block write from the buffer, after a control read put the index back to 0.
  Out(b, 0xFF);
  In(b + 2);
  Out(b + 4, 0x50);
  Out(b + 3, 0x40);
  Out(b + 5, 2);
  Out(b + 7, 0x11);
  Out(b + 7, 0x22);
  Out(b + 2, 0x54);
  In(b);
  EXPECT_EQ(In(b) & 0x1F, 0x02);
  EXPECT_EQ(Wire(), (std::vector<std::string>{"S 50+ w30+ S 51+ r02+ rAA- P", "S 50+ w30+ S 51+ r02+ rAA+ rBB- P",
                                              "S 50+ w40+ w02+ w11+ w22+ P"}));
}

// --- the memory controller's hosts -------------------------------------------------

struct ImcRegs {
  const char* layout;
  uint16_t command, status, third;  // third: control (imc) or data (sklx)
};

// Starts a transfer as the layout encodes it.
void ImcStart(sim::PciFunction& fn, const ImcRegs& r, uint8_t address, uint8_t command, bool write, bool word,
              uint16_t data) {
  if (std::string(r.layout) == "imc") {
    fn.WriteConfig(r.third, (fn.ReadConfig(r.third) & 0x0FFFFFFFu) | static_cast<uint32_t>(address >> 4) << 28, 0xF);
    fn.WriteConfig(r.command,
                   1u << 31 | (word ? 1u << 29 : 0) | (write ? 1u << 27 : 0) | ((address >> 1) & 7u) << 24 |
                       static_cast<uint32_t>(command) << 16 | data,
                   0xF);
  } else {
    fn.WriteConfig(r.third, static_cast<uint32_t>(data) << 16, 0xF);
    fn.WriteConfig(r.command,
                   1u << 19 | (word ? 1u << 17 : 0) | (write ? 1u << 15 : 0) | ((address >> 1) & 0x7Fu) << 8 | command,
                   0xF);
  }
}

TEST_F(SmbusModel, MemoryControllerHostsRunTransfersOnTheirChannelsBus) {
  const ImcRegs layouts[][2] = {
      {{"imc", 0x184, 0x180, 0x188}, {"imc", 0x194, 0x190, 0x198}},
      {{"sklx", 0x9C, 0xA8, 0xB4}, {"sklx", 0xA0, 0xAC, 0xB8}},
  };
  for (const auto& channels : layouts) {
    const std::string layout = channels[0].layout;
    SCOPED_TRACE(layout);
    const bool imc = layout == "imc";
    Load("[imc-smbus ff:13.0]\nlayout = " + layout + "\nbusy-reads = 2\ntrace = smbus.txt\n" +
         "[spd 0xA0]\nbus = imc0\ntype = ddr4\n[spd 0xA0]\nbus = imc1\ntype = ddr3\nwritable = yes\n");
    auto fn = m_->FindPci({0xFF, 0x13, 0});
    ASSERT_NE(fn, nullptr);
    EXPECT_EQ(fn->ReadConfig(0) >> 16, imc ? 0x2FA8u : 0x2085u);
    const uint32_t busy = imc ? 1u << 28 : 1u, error = imc ? 1u << 29 : 2u;
    const uint32_t written = imc ? 1u << 30 : 8u, valid = imc ? 1u << 31 : 4u;

    // Channel 0, read byte 2: busy for two reads of status, then valid data.
    ImcStart(*fn, channels[0], 0xA0, 2, false, false, 0);
    EXPECT_TRUE(fn->ReadConfig(channels[0].status) & busy);
    EXPECT_TRUE(fn->ReadConfig(channels[0].status) & busy);
    uint32_t status = fn->ReadConfig(channels[0].status);
    EXPECT_EQ(status & (busy | error | valid), valid);
    const uint32_t data = imc ? status : fn->ReadConfig(channels[0].third);
    EXPECT_EQ(data & 0xFFFF, 0x0Cu);
    EXPECT_EQ(fn->ReadConfig(channels[0].command) & (imc ? 1u << 31 : 1u << 19), 0u);  // start cleared

    // Channel 1: a word write, then a word read: the first wire byte is bits 7-0.
    ImcStart(*fn, channels[1], 0xA0, 0x40, true, true, 0x3412);
    for (int i = 0; i < 3; ++i) status = fn->ReadConfig(channels[1].status);
    EXPECT_EQ(status & (busy | error | written), written);
    ImcStart(*fn, channels[1], 0xA0, 0x40, false, true, 0);
    for (int i = 0; i < 3; ++i) status = fn->ReadConfig(channels[1].status);
    EXPECT_EQ((imc ? status : fn->ReadConfig(channels[1].third)) & 0xFFFF, 0x3412u);

    // Nobody at 0xA8: the error bit.
    ImcStart(*fn, channels[0], 0xA8, 0, false, false, 0);
    for (int i = 0; i < 3; ++i) status = fn->ReadConfig(channels[0].status);
    EXPECT_EQ(status & (busy | error | valid), error);
    EXPECT_EQ(Wire(), (std::vector<std::string>{"S A0+ w02+ S A1+ r0C- P", "S A0+ w40+ w12+ w34+ P",
                                                "S A0+ w40+ S A1+ r12+ r34- P", "S A8- P"}));
  }
}

TEST_F(SmbusModel, MemoryControllerHostFaults) {
  // A busy bit that never clears.
  Load("[imc-smbus ff:13.0]\nstuck-busy = yes\ntrace = smbus.txt\n[spd 0xA0]\nbus = imc0\n");
  auto fn = m_->FindPci({0xFF, 0x13, 0});
  const ImcRegs r{"imc", 0x184, 0x180, 0x188};
  ImcStart(*fn, r, 0xA0, 2, false, false, 0);
  for (int i = 0; i < 50; ++i) EXPECT_TRUE(fn->ReadConfig(0x180) & (1u << 28));
  EXPECT_TRUE(Wire().empty());
  // Reads turned off (control bit 8): reads end in an error, writes go through.
  Load("[imc-smbus ff:13.0]\nreads-disabled = yes\ntrace = smbus.txt\n[spd 0xA0]\nbus = imc0\n");
  fn = m_->FindPci({0xFF, 0x13, 0});
  EXPECT_TRUE(fn->ReadConfig(0x188) & (1u << 8));
  ImcStart(*fn, r, 0xA0, 2, false, false, 0);
  uint32_t status = 0;
  for (int i = 0; i < 3; ++i) status = fn->ReadConfig(0x180);
  EXPECT_TRUE(status & (1u << 29));
  ImcStart(*fn, r, 0xA0, 2, true, false, 7);
  for (int i = 0; i < 3; ++i) status = fn->ReadConfig(0x180);
  EXPECT_TRUE(status & (1u << 30));
  EXPECT_EQ(Wire(), std::vector<std::string>{"S A0+ w02+ w07+ P"});
}

// --- SPD EEPROMs on the bus -----------------------------------------------------------

TEST_F(SmbusModel, SpdPageSelectIsSharedByEveryLargeEepromOnTheBus) {
  Load(std::string("[intel-smbus 0xEFA0]\n") + kDimms);
  // Straight on the bus model, as a host would drive it.
  std::shared_ptr<sim::SmbusBus> bus = sim::BuildSmbusBus(*m_, *m_->Text().Find("intel-smbus"), "smbus");
  uint8_t v = 0;
  ASSERT_TRUE(bus->ReadByteData(0xA0, 0x10, v));
  EXPECT_EQ(v, 0x11);
  EXPECT_TRUE(bus->Quick(0x6C, true));   // page 0 answers the page-address read
  ASSERT_TRUE(bus->WriteByteData(0x6E, 0, 0));  // page 1, for every EEPROM
  EXPECT_FALSE(bus->Quick(0x6C, true));
  ASSERT_TRUE(bus->ReadByteData(0xA0, 240, v));
  EXPECT_EQ(v, 0x04);  // the signature sits in the last page (bytes 496-498)
  ASSERT_TRUE(bus->ReadByteData(0xA2, 0x10, v));
  EXPECT_EQ(v, 0x33);  // the other EEPROM follows the same page
  ASSERT_TRUE(bus->ReadByteData(0xA4, 240, v));
  EXPECT_EQ(v, 0x0E);  // a 256-byte EEPROM has no pages
  ASSERT_TRUE(bus->WriteByteData(0x6C, 0, 0));
  ASSERT_TRUE(bus->ReadByteData(0xA0, 240, v));
  EXPECT_EQ(v, 0x00);
  ASSERT_TRUE(bus->ReadByteData(0xA0, 2, v));
  EXPECT_EQ(v, 0x0C);
  // Sequential reads go on from the pointer; a block read takes a count first.
  uint8_t first = 0, second = 0;
  ASSERT_TRUE(bus->ReadWordData(0xA0, 0x10, first, second));
  EXPECT_EQ(first, 0x11);
  EXPECT_EQ(second, 0x22);
  // Write-protected unless writable.
  ASSERT_TRUE(bus->WriteByteData(0xA4, 2, 0x55));
  ASSERT_TRUE(bus->ReadByteData(0xA4, 2, v));
  EXPECT_EQ(v, 0x0B);
}

TEST_F(SmbusModel, SpdTypesCarryTheirSizeBytesAndDevicesMayRefuseEverything) {
  struct Case {
    const char* type;
    uint8_t byte0, byte1, byte2;
  } cases[] = {
      {"ddr", 0x80, 0x08, 0x07},
      {"ddr2", 0x80, 0x08, 0x08},
      {"ddr3", 0x92, 0x13, 0x0B},
      {"ddr4", 0x23, 0x11, 0x0C},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.type);
    Load(std::string("[intel-smbus 0xEFA0]\n[spd 0xA0]\ntype = ") + c.type + "\n[spd 0xA2]\nnack = yes\n");
    auto bus = sim::BuildSmbusBus(*m_, *m_->Text().Find("intel-smbus"), "smbus");
    uint8_t b[3] = {0, 0, 0};
    for (uint8_t i = 0; i < 3; ++i) ASSERT_TRUE(bus->ReadByteData(0xA0, i, b[i]));
    EXPECT_EQ(b[0], c.byte0);
    EXPECT_EQ(b[1], c.byte1);
    EXPECT_EQ(b[2], c.byte2);
    EXPECT_FALSE(bus->ReadByteData(0xA2, 2, b[0]));
    EXPECT_EQ(bus->Transactions().back(), "S A2- P");
  }
}

TEST_F(SmbusModel, MistakesInSectionsAreReported) {
  struct Case {
    const char* text;
    const char* want;
  } cases[] = {
      {"[spd 0xA0]\n", "no host drives bus 'smbus'"},
      {"[intel-smbus 0xEFA0]\n[spd 0xA1]\n", "bad address"},
      {"[intel-smbus 0xEFA0]\n[spd 0xA0]\nsize = 300\n", "size is 256 or 512"},
      {"[intel-smbus 0xEFA0]\n[spd 0xA0]\n[spd 0xA0]\n", "address 0xA0 is taken"},
      {"[intel-smbus 0xEFA0]\nin-use = maybe\n", "in-use is free, held"},
      {"[amd-smbus 0x0B20]\nbase-register = mmio\n", "multiple of 0x100"},
      {"[imc-smbus ff:13.0]\nlayout = other\n", "layout is imc or sklx"},
  };
  for (const auto& c : cases) {
    std::ofstream(folder_ / "machine.txt") << c.text;
    auto m = sim::LoadMachine(folder_);
    ASSERT_NE(m, nullptr);
    std::string all;
    for (const auto& e : m->errors) all += e + "\n";
    EXPECT_NE(all.find(c.want), std::string::npos) << c.text << "\n" << all;
  }
}

TEST_F(SmbusModel, MemoryScenariosBuildWithoutMistakes) {
  int found = 0;
  for (const auto& entry : fs::directory_iterator(SCENARIO_DIR)) {
    const std::string name = entry.path().filename().string();
    if (name.rfind("memory-", 0) != 0 || entry.path().extension() != ".scenario") continue;
    ++found;
    std::vector<std::string> errors;
    EXPECT_TRUE(sim::BuildMachineFolder(entry.path(), folder_, "", errors)) << name << ": " << (errors.empty() ? "" : errors.front());
  }
  EXPECT_GT(found, 0);
}

}  // namespace
