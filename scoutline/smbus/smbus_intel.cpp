// The Intel chipset SMBus host. It shares the bus with the firmware, which
// arbitrates through the in-use flag of the status register: reading the
// flag clear takes it, writing it back as 1 gives it back. Block transfers go
// a byte at a time, handed over through the byte-done flag.
#include "platform/clock.h"
#include "scoutline/access/hwaccess.h"
#include "scoutline/access/kvio.h"
#include "scoutline/smbus/smbus.h"

namespace gs {

namespace {

constexpr int kStatus = 0, kControl = 2, kCommand = 3, kSlave = 4, kData0 = 5, kData1 = 6, kBlockData = 7,
              kAuxControl = 13;
constexpr uint8_t kDone = 0x02, kErrors = 0x1C, kInUse = 0x40, kByteDone = 0x80;
constexpr uint8_t kAnyEnd = 0x9E;  // byte done, errors or done
constexpr int kClaimPolls = 1000;
constexpr int kCompletionPolls = 32768;
constexpr int kFinishPolls = 16383;
constexpr uint8_t kByteData = 0x08, kWordData = 0x0C, kBlock = 0x14, kQuick = 0x00, kStart = 0x40,
                  kLastByte = 0x20;
constexpr size_t kMaxBlock = 32;

}  // namespace

bool IntelSbSmbus::claimHost(bool blockMode) const {
  uint8_t status = in(kStatus);
  for (int poll = 0; status & kInUse; ++poll) {
    // Still taken after the last poll: the host is left alone.
    if (poll == kClaimPolls) return false;
    platform::SleepMs(poll == 0 ? 1500 : 2);
    status = in(kStatus);
  }
  in(kStatus);  // this read takes the flag
  out(kStatus, 0xBF);
  if (blockMode) {
    out(kAuxControl, static_cast<uint8_t>(in(kAuxControl) & 0xFD));
    in(kControl);  // resets the block pointer
  }
  return true;
}

uint8_t IntelSbSmbus::waitCompletion() const {
  uint8_t status = 0;
  for (int i = 0; i < kCompletionPolls; ++i) {
    ioDelay();
    status = in(kStatus);
    if (status & kAnyEnd) break;
  }
  return status;
}

void IntelSbSmbus::finishTransfer() const {
  for (int i = 0; i < kFinishPolls; ++i)
    if (in(kStatus) & (kDone | kErrors)) break;
  out(kStatus, 0xBF);
  out(kAuxControl, static_cast<uint8_t>(in(kAuxControl) & 0xFE));
  out(kStatus, kInUse);  // gives the in-use flag back
}

bool IntelSbSmbus::byteOrWord(uint8_t slave, uint8_t command, uint8_t protocol, const uint8_t* data,
                              uint8_t* result) const {
  if (!claimHost(false)) return false;
  out(kStatus, 0xFF);
  out(kCommand, command);
  out(kSlave, slave);
  if (data) {
    out(kData0, data[0]);
    if (protocol == kWordData) out(kData1, data[1]);
  }
  out(kControl, protocol);
  out(kControl, static_cast<uint8_t>(protocol | kStart));
  const uint8_t status = waitCompletion();
  const bool ok = (status & kDone) && !(status & kErrors);
  if (ok && result) {
    result[0] = in(kData0);
    if (protocol == kWordData) result[1] = in(kData1);
  }
  finishTransfer();
  return ok;
}

bool IntelSbSmbus::writeByte(uint8_t address, uint8_t command, uint8_t value) {
  return byteOrWord(address, command, kByteData, &value, nullptr);
}

bool IntelSbSmbus::readByte(uint8_t address, uint8_t command, uint8_t& value) {
  uint8_t byte = 0;
  if (!byteOrWord(static_cast<uint8_t>(address + 1), command, kByteData, nullptr, &byte)) return false;
  value = byte;
  return true;
}

bool IntelSbSmbus::writeWord(uint8_t address, uint8_t command, uint16_t value) {
  const uint8_t bytes[2] = {static_cast<uint8_t>(value >> 8), static_cast<uint8_t>(value)};
  return byteOrWord(address, command, kWordData, bytes, nullptr);
}

bool IntelSbSmbus::readWord(uint8_t address, uint8_t command, uint16_t& value) {
  uint8_t bytes[2] = {0, 0};
  if (!byteOrWord(static_cast<uint8_t>(address + 1), command, kWordData, nullptr, bytes)) return false;
  value = static_cast<uint16_t>(bytes[0] << 8 | bytes[1]);
  return true;
}

// Waits for the next byte to be handed over; false on an error flag or when
// it does not come.
bool IntelSbSmbus::waitByteDone() const {
  for (int i = 0; i < kCompletionPolls; ++i) {
    const uint8_t status = in(kStatus);
    if (status & kErrors) return false;
    if (status & kByteDone) return true;
    ioDelay(status);
  }
  return false;
}

bool IntelSbSmbus::readBlockBytes(std::vector<uint8_t>& bytes) const {
  size_t count = in(kData0);  // the device's own count
  if (count > kMaxBlock) count = kMaxBlock;
  for (size_t i = 0; i < count; ++i) {
    if (i > 0 && (in(kStatus) & kDone)) break;  // the host ended early
    if (!waitByteDone()) return false;
    bytes.push_back(in(kBlockData));
    if (i + 1 == count) out(kControl, static_cast<uint8_t>(kBlock | kLastByte));
    out(kStatus, kByteDone);
  }
  return true;
}

bool IntelSbSmbus::readBlock(uint8_t address, uint8_t command, std::vector<uint8_t>& bytes, size_t) {
  if (!claimHost(true)) return false;
  out(kStatus, 0xFF);
  out(kCommand, command);
  out(kSlave, static_cast<uint8_t>(address + 1));
  out(kControl, kBlock);
  out(kControl, kBlock | kStart);
  const uint8_t status = waitCompletion();
  bool ok = (status & kByteDone) && !(status & kErrors);
  if (ok) ok = readBlockBytes(bytes);
  finishTransfer();
  return ok;
}

bool IntelSbSmbus::writeBlock(uint8_t address, uint8_t command, const std::vector<uint8_t>& bytes) {
  // A block carries 1 to 32 bytes; anything else is not put on the bus.
  if (bytes.empty() || bytes.size() > kMaxBlock) return false;
  if (!claimHost(true)) return false;
  out(kStatus, 0xFF);
  out(kCommand, command);
  out(kSlave, address);
  out(kData0, static_cast<uint8_t>(bytes.size()));
  out(kBlockData, bytes[0]);
  out(kControl, kBlock);
  out(kControl, kBlock | kStart);
  const uint8_t status = waitCompletion();
  bool ok = (status & kByteDone) && !(status & kErrors);
  for (size_t i = 1; ok && i < bytes.size(); ++i) {
    ok = waitByteDone();
    if (!ok) break;
    out(kBlockData, bytes[i]);
    out(kStatus, kByteDone);
  }
  if (ok && bytes.size() > 1) {
    uint8_t last = 0;
    for (int i = 0; i < kCompletionPolls; ++i) {
      last = in(kStatus);
      if (last & (kByteDone | kErrors)) break;
      ioDelay(last);
    }
    ok = (last & kByteDone) && !(last & kErrors);
    out(kStatus, kByteDone);
  }
  finishTransfer();
  return ok;
}

bool IntelSbSmbus::quickCommand(uint8_t address, bool read) {
  if (!claimHost(false)) return false;
  out(kStatus, 0xFF);
  out(kSlave, static_cast<uint8_t>(read ? address + 1 : address));
  out(kControl, kQuick);
  out(kControl, kQuick | kStart);
  const uint8_t status = waitCompletion();
  finishTransfer();
  return (status & kDone) && !(status & kErrors);
}

}  // namespace gs
