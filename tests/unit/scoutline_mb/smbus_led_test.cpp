// The super I/O SMBus host and the SMBus LED controller access over the
// simulated driver and the simulated chip, and the uncached helpers of the
// mainboard detection. Port traffic is read from the driver's trace, bus
// traffic from the bus trace of the super I/O section.
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>

#include "mb_support.h"
#include "scoutline/firmware/cpuinfo.h"
#include "scoutline/mainboard/mbdetect.h"
#include "scoutline/smbus/nctsmbus.h"

namespace {

using mbtest::MachineRoot;

// Checks the SMBus host and the LED controller class by their results and by two traces, one of
// port accesses and one of bus transfers. Board writes the machine text, Build installs it and
// releases the previous driver binding, and hosts are created after that so that they meet the new
// chip. Ec3572 works on top of a host, adding register pointers, firmware generations and a lock
// of its own. Where only the splitting of transfers matters, RecordingHost takes the place of the
// chip. The last tests run the mainboard helpers, which search for controllers themselves.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Compares whole lines, so the expected text must be the complete transfer.
size_t Count(const std::vector<std::string>& lines, const std::string& text) {
  return static_cast<size_t>(std::count(lines.begin(), lines.end(), text));
}

// A board with the super I/O chip (base 0x0290, traced) and the given bus devices.
std::string Board(const std::string& devices, const std::string& superio = "smbus-base = 0x0290\n") {
  // The superio lines must directly follow their section header, and the devices open sections of
  // their own, so they come last. A caller that passes its own superio text replaces the default
  // and has to repeat smbus-base.
  return mbtest::MakerBoard() + "[driver]\ntrace = trace.txt\n[superio]\ntrace = bus.txt\n" + superio + devices;
}

// Registers 0x10 to 0x17 hold 0x11 to 0x88, so a value read back tells which register it came
// from.
const char* const kController =
    "[led-controller 0x80]\nchannels = 2\nregister 0x0010 = 11 22 33 44 55 66 77 88\n";

class SuperIoHost : public ::testing::Test {
 protected:
  // A fatal failure in SetUp keeps the test body from running. The super I/O path belongs to Intel
  // boards, so on another processor the tests would prove nothing.
  void SetUp() override { ASSERT_TRUE(CpuInfo::isIntel) << "the test environment names an Intel processor"; }
  MachineRoot root;
};

TEST_F(SuperIoHost, ReadsTheMasterBaseFromLogicalDeviceB) {
  // The two bases differ in both bytes, so a fixed value or a base with only one byte read from
  // the chip would fail.
  for (const char* base : {"0x0290", "0x0A40"}) {
    SCOPED_TRACE(base);
    ASSERT_TRUE(root.Build(Board("", std::string("smbus-base = ") + base + "\n")).empty());
    gs::NCTSmbus host;
    EXPECT_EQ(host.ioBase(), std::stoi(base, nullptr, 16));
    kvio::Uninitialize();
  }
  // The configuration sequence of the last one.
  const auto lines = Lines(root.Trace());
  // The entry key twice, logical device 0x0B through register 0x07, the high and low base bytes
  // from 0x62 and 0x63, then the exit key.
  const std::vector<std::string> expected = {
      "outb 0x002E 0x87", "outb 0x002E 0x87", "outb 0x002E 0x07", "outb 0x002F 0x0B", "outb 0x002E 0x62",
      "inb 0x002F -> 0x0A", "outb 0x002E 0x63", "inb 0x002F -> 0x40", "outb 0x002E 0xAA"};
  // The search wants these lines next to each other, so any other port access in between fails the
  // test.
  auto at = std::search(lines.begin(), lines.end(), expected.begin(), expected.end());
  EXPECT_NE(at, lines.end()) << root.Trace();
}

TEST_F(SuperIoHost, ByteWordAndBlockTransfers) {
  ASSERT_TRUE(root.Build(Board(kController)).empty());
  gs::NCTSmbus host;
  uint8_t byte = 0;
  uint16_t word = 0;
  ASSERT_TRUE(host.writeWord(0x80, 0x00, 0x8010));  // register pointer 0x10
  // Each read moves the device's pointer on: the byte comes from 0x10, the word from 0x11 and
  // 0x12, the block from 0x13 to 0x15.
  ASSERT_TRUE(host.readByte(0x80, 0x81, byte));
  EXPECT_EQ(byte, 0x11);
  ASSERT_TRUE(host.readWord(0x80, 0x82, word));
  EXPECT_EQ(word, 0x2233) << "the first byte on the bus is the high byte";
  std::vector<uint8_t> block = {0xEE};
  // Command 0x83 asks the device for three bytes; the 99 does not change what arrives.
  ASSERT_TRUE(host.readBlock(0x80, 0x83, block, 99));
  EXPECT_EQ(block, (std::vector<uint8_t>{0x44, 0x55, 0x66})) << "the device's count decides, the output is cleared";
  ASSERT_TRUE(host.writeWord(0x80, 0x00, 0x8010));
  ASSERT_TRUE(host.writeByte(0x80, 0x01, 0x5A));
  ASSERT_TRUE(host.writeWord(0x80, 0x00, 0x8010));
  ASSERT_TRUE(host.readBlock(0x80, 0x83, block, 3));
  // Only register 0x10 changed; 0x22 and 0x33 are the original neighbours.
  EXPECT_EQ(block, (std::vector<uint8_t>{0x5A, 0x22, 0x33}));
  // A block of length 0 is an empty success.
  ASSERT_TRUE(host.readBlock(0x80, 0x80, block, 4));
  EXPECT_TRUE(block.empty());
  // This host refuses quick commands even for a device that is present, so they cannot serve to
  // probe for one.
  EXPECT_FALSE(host.quickCommand(0x80, false));
  EXPECT_FALSE(host.quickCommand(0x80, true));
  const auto bus = Lines(root.Trace("bus.txt"));
  // One line for each of the three pointer writes above.
  EXPECT_EQ(Count(bus, "S 80+ w00+ w80+ w10+ P"), 3u) << root.Trace("bus.txt");
  EXPECT_EQ(Count(bus, "S 80+ w82+ S 81+ r22+ r33- P"), 1u);
  EXPECT_EQ(Count(bus, "S 80+ w01+ w5A+ P"), 1u);
}

// Reads that complete with nothing in the FIFO fail: that is how an absent
// device shows on this master.
TEST_F(SuperIoHost, AbsentDeviceFailsEveryRead) {
  ASSERT_TRUE(root.Build(Board(kController)).empty());
  gs::NCTSmbus host;
  // The preset values show that a failed read leaves the caller's variable untouched.
  uint8_t byte = 0x77;
  uint16_t word = 0x7777;
  std::vector<uint8_t> block;
  EXPECT_FALSE(host.readByte(0x70, 0x81, byte));
  EXPECT_FALSE(host.readWord(0x70, 0x82, word));
  EXPECT_FALSE(host.readBlock(0x70, 0x84, block, 4));
  EXPECT_EQ(byte, 0x77);
  EXPECT_EQ(word, 0x7777);
}

// The start goes out right after the fourth byte, or after the last byte of
// a block of at most four.
TEST_F(SuperIoHost, BlockWriteGivesTheStartOnce) {
  struct Case {
    std::vector<uint8_t> bytes;
    size_t startAfter;
  };
  // One block is longer than four bytes and one shorter, so both moments for the start are
  // covered.
  const Case cases[] = {{{1, 2, 3, 4, 5, 6}, 4}, {{7, 8, 9}, 3}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bytes.size());
    ASSERT_TRUE(root.Build(Board(kController)).empty());
    {
      gs::NCTSmbus host;
      ASSERT_TRUE(host.writeWord(0x80, 0x00, 0x8020));
      // Setting the pointer also uses the FIFO and a start, so only lines added after this point
      // are counted.
      const size_t before = Lines(root.Trace()).size();
      ASSERT_TRUE(host.writeBlock(0x80, 0x03, c.bytes));
      const auto lines = Lines(root.Trace());
      size_t dataWrites = 0, starts = 0, dataBeforeStart = 0;
      for (size_t i = before; i < lines.size(); ++i) {
        // The FIFO is at the base itself and the control register at base + 4.
        if (lines[i].rfind("outb 0x0290 ", 0) == 0) ++dataWrites;
        if (lines[i] == "outb 0x0294 0x80") {
          ++starts;
          // Freezes the number of data bytes sent so far: for the six-byte block it is 4 here,
          // while dataWrites goes on to 6.
          dataBeforeStart = dataWrites;
        }
      }
      EXPECT_EQ(starts, 1u);
      EXPECT_EQ(dataBeforeStart, c.startAfter);
      EXPECT_EQ(dataWrites, c.bytes.size());
      std::vector<uint8_t> back;
      ASSERT_TRUE(host.writeWord(0x80, 0x00, 0x8020));
      ASSERT_TRUE(host.readBlock(0x80, static_cast<uint8_t>(0x80 + c.bytes.size()), back, c.bytes.size()));
      EXPECT_EQ(back, c.bytes);
    }
    kvio::Uninitialize();
  }
}

TEST_F(SuperIoHost, BusyThatNeverClearsEndsAfterBoundedStatusReads) {
  ASSERT_TRUE(root.Build(Board(kController, "smbus-base = 0x0290\nstuck-busy = yes\n")).empty());
  gs::NCTSmbus host;
  const size_t before = Lines(root.Trace()).size();
  uint8_t byte = 0;
  EXPECT_FALSE(host.readByte(0x80, 0x81, byte));
  const auto lines = Lines(root.Trace());
  const size_t statusReads = static_cast<size_t>(
      std::count_if(lines.begin() + static_cast<long>(before), lines.end(),
                    [](const std::string& l) { return l.rfind("inb 0x029E", 0) == 0; }));
  // 0x029E is the status register, base + 14. The count is exact, so a change to the host's
  // polling limit has to be made here too.
  EXPECT_EQ(statusReads, 4000u);
  std::vector<uint8_t> block;
  // A transfer that timed out does not help the next one through: block reads and writes also end
  // in failure, the six-byte write included.
  EXPECT_FALSE(host.readBlock(0x80, 0x84, block, 4));
  EXPECT_FALSE(host.writeBlock(0x80, 0x03, {1, 2, 3, 4, 5, 6}));
}

// Another process holds the chip's lock: the host touches neither the chip
// nor the lock.
TEST_F(SuperIoHost, ChipHeldElsewhereIsLeftAlone) {
  ASSERT_TRUE(root.Build(Board(kController)).empty());
  platform::NamedLock other(L"Global\\KOVA_SIO_MUTEX");
  ASSERT_TRUE(other.Acquire(0));
  {
    // The inner scope destroys the host before the lock is checked, so its destructor is covered
    // too: it must not release a lock the host never got.
    gs::NCTSmbus host;
    EXPECT_EQ(host.ioBase(), 0);
    uint8_t byte = 0;
    EXPECT_FALSE(host.readByte(0x80, 0x81, byte));
    EXPECT_FALSE(host.writeBlock(0x80, 0x03, {1}));
  }
  EXPECT_TRUE(other.IsHeld());
  // A separate lock object asks again, because IsHeld reports only what the first object believes.
  platform::NamedLock third(L"Global\\KOVA_SIO_MUTEX");
  EXPECT_FALSE(third.Acquire(0));
  kvio::Uninitialize();
  const std::string trace = root.Trace();
  EXPECT_EQ(trace.find("0x002E"), std::string::npos) << trace;
  // The prefix matches every port from 0x0290 to 0x029F, which takes in all of the master's
  // registers used here.
  EXPECT_EQ(trace.find("0x029"), std::string::npos) << trace;
  other.Release();
  // Once free, the next host reads the chip normally.
  ASSERT_TRUE(root.Build(Board(kController)).empty());
  gs::NCTSmbus host;
  EXPECT_EQ(host.ioBase(), 0x0290);
}

// Adds nothing to the fixture; it only gives these tests their own suite name, with the same
// processor check and fresh root.
class LedController : public SuperIoHost {};

TEST_F(LedController, RegisterPointerValues) {
  ASSERT_TRUE(root.Build(Board(kController)).empty());
  Ec3572 c(std::make_shared<gs::NCTSmbus>(), 0x80);
  uint8_t channels = 0;
  ASSERT_TRUE(c.readRegister(0xC1, channels));
  EXPECT_EQ(channels, 2);
  std::vector<uint8_t> id;
  EXPECT_TRUE(c.readRegistersAt(0x1000, id, 16));
  EXPECT_EQ(id.size(), 16u);
  ASSERT_TRUE(c.writeRegister(0x12, 0xA5));
  uint16_t word = 0;
  // Register 0x11 still holds 0x22, and 0x12 now holds 0xA5 instead of 0x33.
  ASSERT_TRUE(c.readRegisterWord(0x11, word));
  EXPECT_EQ(word, 0x22A5);
  ASSERT_TRUE(c.writeRegisters(0x0200, {1, 2, 3, 4, 5}));
  std::vector<uint8_t> back;
  ASSERT_TRUE(c.readRegisters(0x0200, back, 5));
  EXPECT_EQ(back, (std::vector<uint8_t>{1, 2, 3, 4, 5}));
  const auto bus = Lines(root.Trace("bus.txt"));
  // Fixed positions work because each register read above makes two bus lines, the pointer write
  // and the read itself. A transfer added before them would shift the indices.
  EXPECT_EQ(bus.at(0), "S 80+ w00+ w80+ wC1+ P");
  EXPECT_EQ(bus.at(2), "S 80+ w00+ w10+ w00+ P") << "0x1000 and above go unchanged";
  EXPECT_EQ(bus.at(3), "S 80+ w90+ S 81+ r10+ r00+ r00+ r00+ r00+ r00+ r00+ r00+ r00+ r00+ r00+ r00+ r00+ r00+ r00+ r00+ r00- P");
}

TEST_F(LedController, FirmwareGenerations) {
  struct Case {
    const char* firmware;  // empty: no controller at the address
    int full, base;
  };
  // The two answers differ only for LMDM0, which is 4 in full but 1 as a base. The id may stand
  // after other text, as in the second case, and an unknown id or an absent controller gives 1.
  const Case cases[] = {
      {"LMMA0-E6K5", 2, 2}, {"AB LMDA0-E6K5", 2, 2}, {"LMMA0-E8K4", 3, 3},
      {"LMDM0-E6K5", 4, 1}, {"LMXX0-E6K5", 1, 1},    {"", 1, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.firmware);
    const std::string device = *c.firmware ? std::string("[led-controller 0x80]\nchannels = 1\nfirmware = ") + c.firmware + "\n" : "";
    ASSERT_TRUE(root.Build(Board(device)).empty());
    Ec3572 a(std::make_shared<gs::NCTSmbus>(), 0x80);
    EXPECT_EQ(a.detectFirmwareGeneration(), c.full);
    EXPECT_EQ(a.firmwareGeneration(), c.full);
    // A second object, so the base generation is asked without an earlier detection on the same
    // controller.
    Ec3572 b(std::make_shared<gs::NCTSmbus>(), 0x80);
    EXPECT_EQ(b.baseFirmwareGeneration(), c.base);
    kvio::Uninitialize();
  }
  // Zero bytes of the id read as the character '0'.
  EXPECT_EQ(firmwareIdText({'L', 'M', 'M', 'A', 0, '-', 'E', '6', 'K', '5'}), "LMMA0-E6K5");
  // The same zero byte, this time read over the bus from the id registers.
  ASSERT_TRUE(root.Build(Board("[led-controller 0x80]\nregister 0x1000 = 4C 4D 4D 41 00 2D 45 36 4B 35\n")).empty());
  Ec3572 c(std::make_shared<gs::NCTSmbus>(), 0x80);
  EXPECT_EQ(c.detectFirmwareGeneration(), 2);
}

TEST_F(LedController, GenerationTwoRemapsRegisters) {
  // The shift is not uniform: 0x05 and 0x0F move up by 0x100, 0x20 by 0x150 and 0xB0 by 0x110.
  const std::pair<uint16_t, uint16_t> map[] = {{0x0F, 0x10F}, {0x20, 0x170}, {0xB0, 0x1C0}, {0x05, 0x105}};
  for (const auto& [reg, mapped] : map) {
    EXPECT_EQ(BaseEc3572::remap(reg, 2), mapped);
    EXPECT_EQ(BaseEc3572::remap(reg, 3), reg);
  }
  ASSERT_TRUE(root.Build(Board("[led-controller 0x80]\nfirmware = LMMA0-E6K5\nregister 0x0170 = AB CD EF\n")).empty());
  Ec3572 c(std::make_shared<gs::NCTSmbus>(), 0x80);
  std::vector<uint8_t> out;
  // No detection is called first; the controller finds out by itself that the firmware is
  // generation 2 and reads from 0x170.
  ASSERT_TRUE(c.readMappedRegisters(0x20, out, 3));
  EXPECT_EQ(out, (std::vector<uint8_t>{0xAB, 0xCD, 0xEF}));
  ASSERT_TRUE(c.writeMappedRegisters(0x21, {0x99}));
  // The unmapped read proves where the write landed: 0x21 became 0x171, the middle of the three
  // bytes.
  ASSERT_TRUE(c.readRegisters(0x170, out, 3));
  EXPECT_EQ(out, (std::vector<uint8_t>{0xAB, 0x99, 0xEF}));
}

TEST_F(LedController, MutexHeldElsewhereMeansNoBusTraffic) {
  ASSERT_TRUE(root.Build(Board(kController)).empty());
  // This lock guards the LED controllers and is not the one for the chip, so the host itself can
  // still be set up while every controller access is refused.
  platform::NamedLock other(L"Global\\KOVA_LUMO_SMBUS_MUTEX");
  ASSERT_TRUE(other.Acquire(0));
  Ec3572 c(std::make_shared<gs::NCTSmbus>(), 0x80);
  uint8_t byte = 0;
  std::vector<uint8_t> out;
  EXPECT_FALSE(c.readRegister(0xC1, byte));
  EXPECT_FALSE(c.writeRegisters(0x10, {1, 2}));
  EXPECT_FALSE(c.readRegistersAt(0x1000, out, 16));
  // A failed id read gives the same 1 as an unknown id, so the result alone does not show that the
  // lock was missing.
  EXPECT_EQ(c.detectFirmwareGeneration(), 1);
  EXPECT_EQ(root.Trace("bus.txt"), "");
}

// A host without native block transfers, recording what it is asked.
class RecordingHost : public gs::Smbus {
 public:
  // The type and the block limit are what the controller class can see of a host when it chooses
  // how to split a transfer.
  explicit RecordingHost(int type, int maxBlock = 16) : type_(type), maxBlock_(maxBlock) {}
  bool writeByte(uint8_t, uint8_t command, uint8_t value) override { return note("wb", command, value); }
  bool readByte(uint8_t, uint8_t command, uint8_t& value) override {
    // Reads hand out 1, 2, 3 and so on, which makes lost or swapped bytes visible in the result.
    value = next++;
    return note("rb", command, 0);
  }
  bool writeWord(uint8_t, uint8_t command, uint16_t value) override { return note("ww", command, value); }
  bool readWord(uint8_t, uint8_t command, uint16_t& value) override {
    // The earlier number goes into the high byte: the first word read is 0x0102.
    value = static_cast<uint16_t>(next << 8 | static_cast<uint8_t>(next + 1));
    next = static_cast<uint8_t>(next + 2);
    return note("rw", command, 0);
  }
  bool readBlock(uint8_t, uint8_t command, std::vector<uint8_t>& bytes, size_t count) override {
    for (size_t i = 0; i < count; ++i) bytes.push_back(next++);
    return note("rB", command, static_cast<uint32_t>(count));
  }
  bool writeBlock(uint8_t, uint8_t command, const std::vector<uint8_t>& bytes) override {
    return note("wB", command, static_cast<uint32_t>(bytes.size()));
  }
  // note returns true, so the result is ack alone, and the call is recorded either way.
  bool quickCommand(uint8_t, bool) override { return note("q", 0, 0) && ack; }
  int typeId() const override { return type_; }
  int maxBlockLength() const override { return maxBlock_; }

  std::vector<std::string> calls;
  uint8_t next = 1;
  bool ack = true;

 private:
  bool note(const char* what, uint8_t command, uint32_t value) {
    char buf[40];
    // Command and value are in hexadecimal without a prefix, so a block of 16 is logged as 10.
    std::snprintf(buf, sizeof buf, "%s %02X %X", what, command, value);
    calls.emplace_back(buf);
    return true;
  }
  int type_, maxBlock_;
};

TEST(LedControllerTransfers, SplitByHostKind) {
  mbtest::MachineRoot root;
  {
    auto host = std::make_shared<RecordingHost>(13, 0);  // memory-controller host
    Ec3572 c(host, 0x80);
    std::vector<uint8_t> out;
    ASSERT_TRUE(c.readRegisters(0x40, out, 5));
    // Five registers without block transfers become two words and a final byte.
    EXPECT_EQ(host->calls, (std::vector<std::string>{"ww 00 8040", "rw 82 0", "rw 82 0", "rb 81 0"}));
    EXPECT_EQ(out, (std::vector<uint8_t>{1, 2, 3, 4, 5})) << "high byte of each word first";
    host->calls.clear();
    ASSERT_TRUE(c.writeRegisters(0x40, {0xA1, 0xB2, 0xC3}));
    EXPECT_EQ(host->calls, (std::vector<std::string>{"ww 00 8040", "ww 02 A1B2", "wb 01 C3"}));
    host->calls.clear();
    // An empty write is refused before the pointer is set, so nothing reaches the host.
    EXPECT_FALSE(c.writeRegisters(0x40, {}));
    EXPECT_TRUE(host->calls.empty());
    EXPECT_FALSE(c.isAbsent(0x80));
    host->ack = false;
    EXPECT_TRUE(c.isAbsent(0x80));
  }
  {
    auto host = std::make_shared<RecordingHost>(29);  // block capable, 16 bytes a block
    Ec3572 c(host, 0x80);
    std::vector<uint8_t> out;
    ASSERT_TRUE(c.readRegistersAt(0x1000, out, 20));
    // 20 bytes exceed the limit of 16: the first block uses command 0x90, the remaining four 0x84,
    // and the pointer is set only once because it moves along.
    EXPECT_EQ(host->calls, (std::vector<std::string>{"ww 00 1000", "rB 90 10", "rB 84 4"}));
    host->calls.clear();
    ASSERT_TRUE(c.readRegistersAt(0x1000, out, 18));
    // A rest of two is fetched byte by byte, unlike the rest of four above.
    EXPECT_EQ(host->calls, (std::vector<std::string>{"ww 00 1000", "rB 90 10", "rb 81 0", "rb 81 0"}));
    // The vector still held the 20 bytes of the previous read, so 18 also shows that the output is
    // replaced and not extended.
    EXPECT_EQ(out.size(), 18u);
    host->calls.clear();
    EXPECT_FALSE(c.readData(out, 0));
    EXPECT_TRUE(host->calls.empty());
    ASSERT_TRUE(c.writeRegisters(0x10, {1, 2, 3}));
    EXPECT_EQ(host->calls, (std::vector<std::string>{"ww 00 8010", "wB 03 3"}));
  }
  uint8_t byte = 0;
  EXPECT_FALSE(Ec3572(nullptr, 0x80).readRegister(0xC1, byte)) << "no host, no transfer";
}

class Mainboard : public SuperIoHost {};

TEST_F(Mainboard, ControllerListFollowsTheChain) {
  struct Case {
    const char* name;
    const char* devices;
    std::vector<uint8_t> list;
  };
  // The walk ends at the first chain entry that is zero, does not answer or has no channels. In
  // the first two cases a working controller at 0xA0 stands behind such an entry and must stay out
  // of the list.
  const Case cases[] = {
      {"primary and one chained", "[led-controller 0x80]\nchannels = 1\nchain = 9E 00 A0\n[led-controller 0x9E]\nchannels = 1\n[led-controller 0xA0]\nchannels = 1\n", {0x80, 0x9E}},
      {"chained one not answering", "[led-controller 0x80]\nchannels = 1\nchain = 9E A0\n[led-controller 0xA0]\nchannels = 1\n", {0x80}},
      {"chained one with no channels", "[led-controller 0x80]\nchannels = 1\nchain = 9E\n[led-controller 0x9E]\nchannels = 0\n", {0x80}},
      {"second address as primary", "[led-controller 0x9C]\nchannels = 2\nchain = A2 A4 A6 A8\n[led-controller 0xA2]\nchannels = 1\n[led-controller 0xA4]\nchannels = 1\n[led-controller 0xA6]\nchannels = 1\n[led-controller 0xA8]\nchannels = 1\n", {0x9C, 0xA2, 0xA4, 0xA6, 0xA8}},
      {"primary with no channels", "[led-controller 0x80]\nchannels = 0\n", {}},
      {"none", "", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(root.Build(Board(c.devices)).empty());
    EXPECT_EQ(findLedControllers(), c.list);
    // The entry already present shows that collecting appends: the size grows by the number found,
    // and the return value says whether there was any.
    std::vector<uint8_t> collected = {0x01};
    EXPECT_EQ(collectLedControllers(&collected), !c.list.empty());
    EXPECT_EQ(collected.size(), c.list.size() + 1);
    kvio::Uninitialize();
  }
}

// Each controller's kinds are read with its own channel count.
TEST_F(Mainboard, RgbHeaderKindsPerController) {
  struct Case {
    const char* name;
    const char* secondKinds;
    bool rgb;
  };
  // In the first case 0x11 is a header kind, but the second controller has one channel. Reading it
  // with the first controller's count of two would reach that value and wrongly report a header.
  const Case cases[] = {
      {"kind past the second controller's own count", "00 11", false},
      {"strip kind on the second controller", "07", true},
      {"unknown kind", "05", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(root.Build(Board(std::string("[led-controller 0x80]\nchannels = 2\nkinds = 00 00\nchain = 9E\n") +
                                 "[led-controller 0x9E]\nchannels = 1\nkinds = " + c.secondKinds + "\n"))
                    .empty());
    EXPECT_EQ(checkRgbHeaderFromSmbus(), c.rgb);
    kvio::Uninitialize();
  }
  // These kinds are decimal, while the machine text is hexadecimal, so 17 is the 0x11 used above.
  // 18 lies between two known kinds and must still give an empty name.
  const std::pair<int, const char*> names[] = {{6, "RGB strip-1"}, {7, "RGB strip-2"}, {17, "RGB HEADER"},
                                                {19, "RGB_HEADER_1_2"}, {20, "RGB_HEADER_3_4"}, {0, ""},
                                                {18, ""}, {255, ""}};
  for (const auto& [kind, name] : names) EXPECT_STREQ(headerKindName(kind), name);
}

TEST_F(Mainboard, ExtensionCardAddress) {
  ASSERT_TRUE(root.Build(Board("[led-controller 0xCE]\nchannels = 1\n")).empty());
  EXPECT_EQ(findExtCard2Address(), 0xCE);
  kvio::Uninitialize();
  ASSERT_TRUE(root.Build(Board("[led-controller 0xCE]\nchannels = 0\n")).empty());
  // A controller that answers but has no channels does not count as a card; 0 stands for none.
  EXPECT_EQ(findExtCard2Address(), 0);
}

}  // namespace
