// Super I/O SMBus host.
#include "scoutline/smbus/nctsmbus.h"

#include "scoutline/access/kvio.h"
#include "scoutline/hallog.h"

namespace gs {

namespace {

// Drives a register-based SMBus master whose I/O base the constructor reads from the super I/O
// configuration ports. The byte and word methods are thin wrappers around transfer, which fills
// the FIFO, starts the master, waits for idle and drains the answer. The block methods program the
// registers themselves because their bytes move while the master is still running. Register access
// happens under a ChipLock taken once per call, so the private helpers rely on their caller
// holding it.
constexpr const wchar_t* kChipEvent = L"Global\\KOVA_SIO_MUTEX";
constexpr uint32_t kEventWaitMs = 1000;
// Bounds polling by count, not time: a master that never changes state makes the call fail instead
// of hanging with the lock held.
constexpr int kMaxStatusReads = 4000;

// Configuration ports and the registers used there.
constexpr uint16_t kConfigIndex = 0x2E;
constexpr uint16_t kConfigData = 0x2F;
constexpr uint8_t kEnterKey = 0x87;
constexpr uint8_t kExitKey = 0xAA;
constexpr uint8_t kLogicalDeviceSelect = 0x07;
constexpr uint8_t kSmbusDevice = 0x0B;
constexpr uint8_t kBaseHigh = 0x62;
constexpr uint8_t kBaseLow = 0x63;

// The master's registers.
constexpr uint8_t kData = 0, kBlockLength = 1, kProtocol = 2, kCommand = 3, kControl = 4, kSlave = 5, kStatus = 14;
constexpr uint8_t kReset = 0x40, kStart = 0x80;
constexpr uint8_t kFifoEmpty = 0x01, kFifoReady = 0x02, kBusy = 0x04;
constexpr uint8_t kBlockStartBytes = 4;

enum Protocol : uint8_t {
  kReadByte = 0x00,
  kReadWord = 0x01,
  kReadBlock = 0x02,
  kWriteByte = 0x08,
  kWriteWord = 0x09,
  kWriteBlock = 0x0A,
};

// Holds the chip's event for a scope when it could be had in time; it is
// set again only by the holder.
class ChipLock {
 public:
  // Construction succeeds even when the wait times out, so callers must test held() before
  // touching a port.
  explicit ChipLock(platform::NamedLock& event) : event_(event), held_(event.Acquire(kEventWaitMs)) {}
  ~ChipLock() {
    if (held_) event_.Release();
  }
  // A copy would release the same event a second time.
  ChipLock(const ChipLock&) = delete;
  ChipLock& operator=(const ChipLock&) = delete;
  bool held() const { return held_; }

 private:
  platform::NamedLock& event_;
  bool held_;
};

}  // namespace

NCTSmbus::NCTSmbus() : event_(kChipEvent) {
  kvio::Initialize();
  ChipLock lock(event_);
  // base_ stays 0 on this path, so usable() turns away later transfers on this object.
  if (!lock.held()) {
    HAL_LOG(HalLog::kDebug, "gs::NCTSmbus::NCTSmbus", "super I/O lock not had within %u ms: chip left alone",
            static_cast<unsigned>(kEventWaitMs));
    return;
  }
  // The key goes out twice to open configuration mode; the logical device must then be selected
  // before its base registers can be read.
  kvio::outPortB(kConfigIndex, kEnterKey);
  kvio::outPortB(kConfigIndex, kEnterKey);
  kvio::outPortB(kConfigIndex, kLogicalDeviceSelect);
  kvio::outPortB(kConfigData, kSmbusDevice);
  kvio::outPortB(kConfigIndex, kBaseHigh);
  const uint8_t high = kvio::inPortB(kConfigData);
  kvio::outPortB(kConfigIndex, kBaseLow);
  const uint8_t low = kvio::inPortB(kConfigData);
  // Configuration mode is closed while the lock is still held, as the lock's destructor runs after
  // this.
  kvio::outPortB(kConfigIndex, kExitKey);
  // For example, high 0x02 and low 0x90 give the base 0x0290.
  base_ = static_cast<uint16_t>(high << 8 | low);
}

// A base of 0 (never read) or all ones (no chip answered) names no master;
// the registers would wrap around into the low system ports.
bool NCTSmbus::usable() const { return base_ != 0 && base_ <= 0xFFFF - kStatus; }

// The sum is cut to 16 bits; usable() prevents a wrap, as its highest base, 0xFFF1, plus kStatus
// gives 0xFFFF.
void NCTSmbus::out(uint8_t reg, uint8_t value) { kvio::outPortB(static_cast<uint16_t>(base_ + reg), value); }
uint8_t NCTSmbus::in(uint8_t reg) { return kvio::inPortB(static_cast<uint16_t>(base_ + reg)); }
uint8_t NCTSmbus::status() { return in(kStatus); }

template <typename Done>
bool NCTSmbus::pollStatus(uint8_t& value, Done done) {
  // Tests the status the caller has already read before reading again, hence the count from 1. On
  // return `value` holds the last status seen, which callers go on to use.
  for (int reads = 1; !done(value); ++reads) {
    if (reads >= kMaxStatusReads) return false;
    value = status();
  }
  return true;
}

bool NCTSmbus::transfer(uint8_t address, uint8_t command, uint8_t protocol, const std::vector<uint8_t>& data,
                        std::vector<uint8_t>* read, size_t readCount, bool statusBeforeData) {
  if (!usable()) return false;
  ChipLock lock(event_);
  if (!lock.held()) return false;
  out(kControl, kReset);
  if (statusBeforeData) status();
  // Outgoing bytes must be in the FIFO before kStart; for reads `data` is empty and the loop does
  // nothing.
  for (uint8_t byte : data) out(kData, byte);
  out(kSlave, address);
  out(kCommand, command);
  out(kProtocol, protocol);
  out(kControl, kStart);
  uint8_t s = status();
  if (!pollStatus(s, [](uint8_t v) { return (v & kBusy) == 0; })) return false;
  for (size_t i = 0; read && i < readCount; ++i) {
    // The first byte is judged by the status that ended the poll; later ones need a fresh read
    // because taking a byte changes the FIFO state.
    if (i > 0) s = status();
    if (s & kFifoEmpty) return false;  // the device gave no data
    read->push_back(in(kData));
  }
  return true;
}

bool NCTSmbus::writeByte(uint8_t address, uint8_t command, uint8_t value) {
  return transfer(address, command, kWriteByte, {value}, nullptr, 0, false);
}

bool NCTSmbus::readByte(uint8_t address, uint8_t command, uint8_t& value) {
  std::vector<uint8_t> bytes;
  // Reading into a local vector leaves `value` untouched on failure, and success guarantees the
  // one byte indexed below.
  if (!transfer(address, command, kReadByte, {}, &bytes, 1, false)) return false;
  value = bytes[0];
  return true;
}

bool NCTSmbus::writeWord(uint8_t address, uint8_t command, uint16_t value) {
  // High byte first: 0x1234 is queued as 0x12, 0x34, and readWord joins the bytes in the same
  // order.
  return transfer(address, command, kWriteWord, {static_cast<uint8_t>(value >> 8), static_cast<uint8_t>(value)},
                  nullptr, 0, true);
}

bool NCTSmbus::readWord(uint8_t address, uint8_t command, uint16_t& value) {
  std::vector<uint8_t> bytes;
  if (!transfer(address, command, kReadWord, {}, &bytes, 2, false)) return false;
  value = static_cast<uint16_t>(bytes[0] << 8 | bytes[1]);
  return true;
}

bool NCTSmbus::readFifo(std::vector<uint8_t>& result) {
  uint8_t s = status();
  if (!pollStatus(s, [](uint8_t v) { return (v & kFifoReady) != 0; })) return false;
  result.clear();
  if (s & kFifoEmpty) return false;
  // The first FIFO byte is the device's length, not data. A length of 0 succeeds with an empty
  // result.
  const size_t length = in(kData);
  int reads = 0;
  while (result.size() < length) {
    s = status();
    // The bound covers the whole block, not each byte. Running out leaves the bytes collected so
    // far in `result`.
    if (++reads > kMaxStatusReads) return false;
    if ((s & kFifoEmpty) == 0) result.push_back(in(kData));
  }
  return true;
}

bool NCTSmbus::readBlock(uint8_t address, uint8_t command, std::vector<uint8_t>& result, size_t) {
  if (!usable()) return false;
  ChipLock lock(event_);
  if (!lock.held()) return false;
  out(kControl, kReset);
  out(kSlave, address);
  out(kCommand, command);
  out(kProtocol, kReadBlock);
  out(kControl, kStart);
  uint8_t s = status();
  // Waiting for idle alone is not enough: a block's first bytes can be ready while the master is
  // still busy.
  if (!pollStatus(s, [](uint8_t v) { return (v & kBusy) == 0 || (v & kFifoReady) != 0; })) return false;
  return readFifo(result);
}

bool NCTSmbus::writeBlock(uint8_t address, uint8_t command, const std::vector<uint8_t>& bytes) {
  if (!usable()) return false;
  ChipLock lock(event_);
  if (!lock.held()) return false;
  auto port = [this](uint8_t reg) { return static_cast<uint16_t>(base_ + reg); };
  if (kvio::outPortB(port(kSlave), address) == 0) return false;
  // The port call stands left of && so that each write is still issued after an earlier one
  // failed; `performed` only remembers the failure.
  bool performed = kvio::outPortB(port(kControl), kReset) != 0;
  performed = kvio::outPortB(port(kSlave), address) != 0 && performed;
  performed = kvio::outPortB(port(kCommand), command) != 0 && performed;
  performed = kvio::outPortB(port(kProtocol), kWriteBlock) != 0 && performed;
  out(kBlockLength, static_cast<uint8_t>(bytes.size()));
  uint8_t s = status();
  size_t written = 0;
  bool started = false;
  // Every pass either moves bytes or waits for the master; passes are bounded too.
  for (int passes = 0; written < bytes.size(); ++passes) {
    if (passes >= kMaxStatusReads) return false;
    // Feeds bytes only from an empty FIFO and stops as soon as kFifoReady shows up in the status.
    if ((s & kFifoEmpty) && !(s & kFifoReady)) {
      while (written < bytes.size()) {
        out(kData, bytes[written++]);
        // Starts the master once, after four bytes or after the last byte of a shorter block. With
        // 10 bytes the start follows the fourth and the other six are fed during the transfer;
        // with 3 it follows the third.
        if (!started && (written == kBlockStartBytes || (bytes.size() <= kBlockStartBytes && written == bytes.size()))) {
          out(kControl, kStart);
          started = true;
        }
        s = status();
        if (s & kFifoReady) break;
      }
    }
    // Accepts idle with kFifoReady clear (0 or 1), or busy with the FIFO drained (5). A value of 4
    // means bytes are still going out, so the loop waits.
    if (!pollStatus(s, [](uint8_t v) {
          const uint8_t low = v & 0x07;
          return low == 0 || low == 1 || low == 5;
        }))
      return false;
    s = status();
  }
  if (!pollStatus(s, [](uint8_t v) { return (v & kBusy) == 0; })) return false;
  return performed;
}

bool NCTSmbus::quickCommand(uint8_t, bool) { return false; }

}  // namespace gs
