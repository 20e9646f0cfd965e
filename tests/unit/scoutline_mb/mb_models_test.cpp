// The simulated super I/O chip and SMBus LED controller, driven directly
// through the machine's ports and buses the way the hardware is documented to
// behave (not through the detection library).
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>

#include "description.h"
#include "machine.h"
#include "mb_models.h"

namespace fs = std::filesystem;

namespace {

// Drives the simulated chip with raw one-byte port accesses: an index and data port pair for its
// configuration registers, and the SMBus master's own registers for transfers. Load turns a text
// into a machine, Start queues and launches a transfer, WaitIdle polls it to its end, and the
// result is then taken from the FIFO. The master's ports are constants, so a text whose test makes
// transfers must give smbus-base 0x0290. The bus trace shows what really went over the wire, apart
// from what the ports answered.
constexpr uint16_t kIndex = 0x2E, kDataPort = 0x2F, kBase = 0x0290;
constexpr uint16_t kFifo = kBase, kLength = kBase + 1, kProtocol = kBase + 2, kCommand = kBase + 3,
                   kControl = kBase + 4, kSlave = kBase + 5, kStatus = kBase + 14;

class Chip : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "vyx-mbmodel-XXXXXX").string();
    // mkdtemp replaces the X characters in place, so the folder name can only be taken from the
    // string after this call.
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    folder_ = pattern;
  }
  void TearDown() override { fs::remove_all(folder_); }

  void Load(const std::string& text) {
    // The temporary stream closes at the end of this statement, so the file is complete before
    // LoadMachine reads it. Opening it truncates, which lets one test call Load repeatedly.
    std::ofstream(folder_ / "machine.txt") << "[machine]\nname = chip test\n" << text;
    machine_ = sim::LoadMachine(folder_);
    ASSERT_TRUE(machine_);
  }
  uint8_t In(uint16_t port) { return static_cast<uint8_t>(machine_->PortIn(port, 1)); }
  void Out(uint16_t port, uint8_t value) { machine_->PortOut(port, 1, value); }
  uint8_t Config(uint8_t reg) {
    // The index port keeps this register selected afterwards, so a following write to the data
    // port goes to the same register.
    Out(kIndex, reg);
    return In(kDataPort);
  }
  // Starts one transfer on the master; data bytes go into the FIFO first.
  void Start(uint8_t address, uint8_t command, uint8_t protocol, std::initializer_list<uint8_t> data = {}) {
    Out(kControl, 0x40);
    for (uint8_t b : data) Out(kFifo, b);
    Out(kSlave, address);
    Out(kCommand, command);
    Out(kProtocol, protocol);
    // Writing 0x80 to the control register is the start, so address, command and protocol must
    // already be in place.
    Out(kControl, 0x80);
  }
  // Status reads until busy clears; the final status.
  uint8_t WaitIdle(int* reads = nullptr) {
    uint8_t s = 0;
    int n = 0;
    do {
      s = In(kStatus);
      // Bit 0x04 is busy. The cap of 100 reads ends the loop on a chip that never finishes; the
      // caller then sees the bit still set.
      ++n;
    } while ((s & 0x04) && n < 100);
    if (reads) *reads = n;
    return s;
  }
  std::string BusTrace() {
    std::ifstream in(folder_ / "bus.txt");
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  fs::path folder_;
  std::unique_ptr<sim::Machine> machine_;
};

// The values come back at fixed registers: the channel count at 0xC1, channel values at 0xC8,
// kinds at 0xE0, chain at 0xAA and the firmware text at 0x1000.
const char* const kChipText =
    "[superio]\nsmbus-base = 0x0290\ntrace = bus.txt\n"
    "[led-controller 0x80]\nchannels = 3\nchannel-values = 01 02 03\nkinds = 11 06 00\nchain = 9E 00 00 00\n"
    "firmware = LMMA0-E8K4\nregister 0x0300 = 10 20 30 40 50 60\n";

TEST_F(Chip, ConfigurationModeAndTheSmbusBase) {
  Load(kChipText);
  ASSERT_TRUE(machine_->errors.empty()) << machine_->errors.front();
  EXPECT_EQ(Config(0x63), 0xFF) << "closed until the entry key";
  Out(kIndex, 0x87);
  Out(kIndex, 0x55);
  Out(kIndex, 0x87);
  EXPECT_EQ(Config(0x63), 0xFF) << "the two keys must follow each other";
  // The Config call above wrote 0x63 to the index port, which broke the sequence again, so both
  // keys are sent anew.
  Out(kIndex, 0x87);
  Out(kIndex, 0x87);
  Out(kIndex, 0x07);
  Out(kDataPort, 0x0B);
  EXPECT_EQ(Config(0x07), 0x0B);
  // Registers 0x62 and 0x63 hold the high and low byte of the base: 0x02 and 0x90 make 0x0290.
  EXPECT_EQ(Config(0x62), 0x02);
  EXPECT_EQ(Config(0x63), 0x90);
  Out(kDataPort, 0x12);  // the board fixes the base
  EXPECT_EQ(Config(0x63), 0x90);
  Out(kIndex, 0x07);
  Out(kDataPort, 0x05);
  EXPECT_EQ(Config(0x62), 0x00) << "another logical device";
  Out(kIndex, 0xAA);
  EXPECT_EQ(In(kDataPort), 0xFF) << "closed again after the exit key";
}

TEST_F(Chip, ReadTransfersFillTheFifo) {
  Load(kChipText);
  // Pointer to 0xC1 (the first wire byte is the high byte, bit 15 only marks the range).
  Start(0x80, 0x00, 0x09, {0x80, 0xC1});
  EXPECT_EQ(WaitIdle(), 0x01);
  // A read command is 0x80 plus the byte count: 0x81 for a byte, 0x82 for a word, 0x84 for a block
  // of four. The protocol register must name the matching kind of transfer.
  Start(0x80, 0x81, 0x00);
  EXPECT_EQ(In(kStatus), 0x05) << "busy with an empty FIFO";
  int reads = 0;
  EXPECT_EQ(WaitIdle(&reads), 0x02) << "data ready";
  // The first read still finds the transfer busy, so at least one more is needed.
  EXPECT_GE(reads, 2);
  EXPECT_EQ(In(kFifo), 3) << "channel count";
  EXPECT_EQ(In(kStatus), 0x01);
  // Word read: the next two registers, in register order.
  Start(0x80, 0x82, 0x01);
  WaitIdle();
  EXPECT_EQ(In(kFifo), 0x00);
  EXPECT_EQ(In(kFifo), 0x00);
  // Block read: the count first, then the bytes, from the pointer on.
  Start(0x80, 0x00, 0x09, {0x83, 0x00});
  WaitIdle();
  Start(0x80, 0x84, 0x02);
  EXPECT_EQ(WaitIdle() & 0x02, 0x02);
  std::vector<int> got;
  // Five reads for four data bytes, because the device's count comes out of the FIFO first.
  for (int i = 0; i < 5; ++i) got.push_back(In(kFifo));
  EXPECT_EQ(got, (std::vector<int>{4, 0x10, 0x20, 0x30, 0x40}));
  // The pointer moved on by the four bytes.
  Start(0x80, 0x81, 0x00);
  WaitIdle();
  EXPECT_EQ(In(kFifo), 0x50);
  // Nobody at 0x70: no data, no error bit.
  Start(0x70, 0x81, 0x00);
  EXPECT_EQ(WaitIdle(), 0x01);
  // An empty FIFO reads as 0xFF, which could also be data; only the status tells the two apart.
  EXPECT_EQ(In(kFifo), 0xFF);
  const std::string trace = BusTrace();
  // In the trace, + is an acknowledged byte and - one that was not. The master leaves the last
  // byte of a read unacknowledged, and an absent device shows as an unacknowledged address.
  EXPECT_NE(trace.find("S 80+ w00+ w80+ wC1+ P"), std::string::npos) << trace;
  EXPECT_NE(trace.find("S 80+ w84+ S 81+ r04+ r10+ r20+ r30+ r40- P"), std::string::npos) << trace;
  EXPECT_NE(trace.find("S 70- P"), std::string::npos) << trace;
}

TEST_F(Chip, BlockWriteTakesItsBytesAfterTheStart) {
  Load("[superio]\nsmbus-base = 0x0290\nfifo-depth = 4\ntrace = bus.txt\n[led-controller 0x80]\nchannels = 1\n");
  ASSERT_TRUE(machine_->errors.empty()) << machine_->errors.front();
  Start(0x80, 0x00, 0x09, {0x82, 0x00});
  WaitIdle();
  Out(kControl, 0x40);
  Out(kSlave, 0x80);
  Out(kCommand, 0x03);
  Out(kProtocol, 0x0A);
  // Six bytes do not fit the FIFO of four, so the length register tells the master how many to
  // expect in all.
  Out(kLength, 6);
  for (uint8_t b : {1, 2, 3, 4}) Out(kFifo, b);
  EXPECT_EQ(In(kStatus), 0x02) << "four bytes fill the FIFO";
  Out(kControl, 0x80);
  EXPECT_EQ(In(kStatus), 0x05) << "taken: busy, FIFO empty, waiting for more";
  Out(kFifo, 5);
  Out(kFifo, 6);
  WaitIdle();
  // Sets the pointer back to 0x0200, where the block was written, before reading it back.
  Start(0x80, 0x00, 0x09, {0x82, 0x00});
  WaitIdle();
  Start(0x80, 0x86, 0x02);
  WaitIdle();
  std::vector<int> got;
  for (int i = 0; i < 7; ++i) got.push_back(In(kFifo));
  EXPECT_EQ(got, (std::vector<int>{6, 1, 2, 3, 4, 5, 6}));
  EXPECT_NE(BusTrace().find("S 80+ w03+ w06+ w01+ w02+ w03+ w04+ w05+ w06+ P"), std::string::npos) << BusTrace();
}

TEST_F(Chip, StuckBusyNeverCompletes) {
  Load("[superio]\nsmbus-base = 0x0290\nstuck-busy = yes\n[led-controller 0x80]\nchannels = 1\n");
  Start(0x80, 0x81, 0x00);
  int reads = 0;
  EXPECT_EQ(WaitIdle(&reads) & 0x04, 0x04);
  // 100 is the cap in WaitIdle, not a limit of the chip.
  EXPECT_EQ(reads, 100);
}

TEST_F(Chip, ControllerRegistersFromItsSection) {
  Load(kChipText);
  auto read = [&](uint16_t reg, int count) {
    Start(0x80, 0x00, 0x09, {static_cast<uint8_t>(reg >> 8), static_cast<uint8_t>(reg)});
    WaitIdle();
    // The command carries the count, for example 0x83 for three registers, but the loop below
    // trusts the count the device sends first.
    Start(0x80, static_cast<uint8_t>(0x80 + count), 0x02);
    WaitIdle();
    std::string text;
    const int n = In(kFifo);
    for (int i = 0; i < n; ++i) text += static_cast<char>(In(kFifo));
    return text;
  };
  // The explicit length keeps zero bytes in the expected string; the firmware text below is ten
  // characters padded with six zeros to 16.
  EXPECT_EQ(read(0x80C8, 3), std::string("\x01\x02\x03", 3));
  EXPECT_EQ(read(0x80E0, 3), std::string("\x11\x06\x00", 3));
  EXPECT_EQ(read(0x80AA, 4), std::string("\x9E\x00\x00\x00", 4));
  EXPECT_EQ(read(0x1000, 16), std::string("LMMA0-E8K4\0\0\0\0\0\0", 16));
  // Byte and word writes land at the pointer and move it.
  Start(0x80, 0x00, 0x09, {0x84, 0x00});
  WaitIdle();
  Start(0x80, 0x01, 0x08, {0xAB});
  WaitIdle();
  Start(0x80, 0x02, 0x09, {0xCD, 0xEF});
  WaitIdle();
  EXPECT_EQ(read(0x8400, 3), "\xAB\xCD\xEF");
}

TEST_F(Chip, SectionMistakesAreReported) {
  struct Case {
    const char* text;
    const char* expect;
  };
  // Each text breaks one rule: the firmware id has 17 characters and the chain five entries, for
  // instance.
  const Case cases[] = {
      {"[superio]\n[led-controller 0x81]\n", "bit 0 clear"},
      {"[superio]\n[led-controller 0x80]\nfirmware = 0123456789ABCDEFG\n", "longer than 16"},
      {"[superio]\nbus = lights\n[led-controller 0x80]\n", "no host drives bus 'smbus'"},
      {"[superio]\nfifo-depth = 0\n", "fifo-depth"},
      {"[superio]\n[led-controller 0x80]\nchain = 01 02 03 04 05\n", "chain"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // A faulty section still yields a machine, with the mistakes collected in its errors, so the
    // assertion inside Load holds here too.
    Load(c.text);
    std::string all;
    for (const auto& e : machine_->errors) all += e + "\n";
    EXPECT_NE(all.find(c.expect), std::string::npos) << all;
  }
}

}  // namespace
