// The AMD chipset SMBus host. Block data goes through the host's 32-byte
// buffer, whose index is reset by a read of the control register.
#include "scoutline/access/hwaccess.h"
#include "scoutline/access/kvio.h"
#include "scoutline/smbus/smbus.h"

namespace gs {

namespace {

// Runs byte, word, block and quick transfers by programming the chipset host's I/O registers and
// polling its status. Each operation goes through the same stages: waitIdle, slave and command
// setup, start, waitDone and finishTransfer. The block methods spell these out instead of calling
// run, since they must handle the buffer between stages.
constexpr int kStatus = 0, kControl = 2, kCommand = 3, kSlave = 4, kData0 = 5, kData1 = 6, kBlockData = 7;
constexpr uint8_t kBusy = 0x01, kErrors = 0x1C;
constexpr int kIdlePolls = 32768, kDonePolls = 32768, kFinishPolls = 16383;
constexpr uint8_t kQuick = 0x00, kByteData = 0x08, kWordData = 0x0C, kBlock = 0x14;
constexpr size_t kMaxBlock = 32;

}  // namespace

void AmdSbSmbus::waitIdle() const {
  for (int i = 0; i < kIdlePolls; ++i)
    if (!(in(kStatus) & kBusy)) break;
  // Writing ones clears latched status bits, so an earlier transfer's result cannot end the next
  // waitDone at once.
  out(kStatus, 0xFF);
}

void AmdSbSmbus::startTransfer(uint8_t protocol) const {
  // 0xA0 has the protocol bits clear. Otherwise an old kBlock (0x14) would survive the 0x1F mask
  // and merge with kByteData (0x08) into 0x1C.
  out(kControl, 0xA0);
  const uint8_t control = in(kControl);
  out(kControl, static_cast<uint8_t>((control & 0x1F) | protocol | 0x40));
  in(kStatus);
}

bool AmdSbSmbus::waitDone() const {
  uint8_t status = 0;
  for (int i = 0; i < kDonePolls; ++i) {
    status = in(kStatus);
    // 0x9E joins the completion bits 0x82 with kErrors, so either outcome ends the wait.
    if (status & 0x9E) break;
    ioDelay();
  }
  // Status 0x02 succeeds, 0x06 fails on its error bit, and a timeout fails because no completion
  // bit is set.
  if ((status & 0x82) && !(status & kErrors)) return true;
  in(kStatus);
  return false;
}

void AmdSbSmbus::finishTransfer() const {
  for (int i = 0; i < kFinishPolls; ++i)
    if (in(kStatus) & 0x1E) break;
  out(kStatus, 0xFF);
}

bool AmdSbSmbus::run(uint8_t protocol) const {
  startTransfer(protocol);
  const bool ok = waitDone();
  // Runs after failures too, so the status is cleared either way.
  finishTransfer();
  return ok;
}

bool AmdSbSmbus::writeByte(uint8_t address, uint8_t command, uint8_t value) {
  waitIdle();
  out(kSlave, address);
  out(kCommand, command);
  out(kData0, value);
  return run(kByteData);
}

bool AmdSbSmbus::readByte(uint8_t address, uint8_t command, uint8_t& value) {
  waitIdle();
  out(kSlave, static_cast<uint8_t>(address + 1));
  out(kCommand, command);
  if (!run(kByteData)) return false;
  value = in(kData0);
  return true;
}

bool AmdSbSmbus::writeWord(uint8_t address, uint8_t command, uint16_t value) {
  waitIdle();
  out(kSlave, address);
  out(kCommand, command);
  out(kData1, static_cast<uint8_t>(value));
  // Data 0 carries the high byte: 0x1234 puts 0x12 in kData0 and 0x34 in kData1.
  out(kData0, static_cast<uint8_t>(value >> 8));
  return run(kWordData);
}

bool AmdSbSmbus::readWord(uint8_t address, uint8_t command, uint16_t& value) {
  waitIdle();
  out(kSlave, static_cast<uint8_t>(address + 1));
  out(kCommand, command);
  if (!run(kWordData)) return false;
  value = static_cast<uint16_t>(in(kData0) << 8 | in(kData1));
  return true;
}

bool AmdSbSmbus::readBlock(uint8_t address, uint8_t command, std::vector<uint8_t>& bytes, size_t count) {
  waitIdle();
  out(kSlave, static_cast<uint8_t>(address + 1));
  out(kCommand, command);
  startTransfer(kBlock);  // its read of control puts the buffer index at 0
  const bool ok = waitDone();
  // The bytes are appended, at most 32 even for a larger `count`; on failure nothing is added.
  if (ok)
    for (size_t i = 0; i < count && i < kMaxBlock; ++i) bytes.push_back(in(kBlockData));
  finishTransfer();
  return ok;
}

bool AmdSbSmbus::writeBlock(uint8_t address, uint8_t command, const std::vector<uint8_t>& bytes) {
  // Refused before any register is touched, as the host's buffer holds no more.
  if (bytes.size() > kMaxBlock) return false;
  waitIdle();
  out(kSlave, address);
  out(kCommand, command);
  out(kData0, static_cast<uint8_t>(bytes.size()));
  // The buffer index starts at 0 only after a read of control: without it a
  // block read before would leave the bytes behind its own.
  in(kControl);
  for (uint8_t b : bytes) out(kBlockData, b);
  out(kControl, 0xA0);
  const uint8_t control = in(kControl);
  // 0x54 is kBlock with the start bit 0x40, giving the same value as startTransfer(kBlock): a
  // control of 0xA3 becomes 0x57.
  out(kControl, static_cast<uint8_t>((control & 0x0B) | 0x54));
  in(kStatus);
  const bool ok = waitDone();
  finishTransfer();
  return ok;
}

bool AmdSbSmbus::quickCommand(uint8_t address, bool read) {
  waitIdle();
  // No data is set up; the address's direction bit is all that distinguishes a read from a write.
  out(kSlave, static_cast<uint8_t>(read ? address + 1 : address));
  return run(kQuick);
}

}  // namespace gs
