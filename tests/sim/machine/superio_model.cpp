// The board's super I/O chip: its configuration ports and the SMBus master of
// its logical device 0x0B.
//
// Configuration: two writes of 0x87 to the index port enter configuration
// mode, 0xAA leaves it. In configuration mode the index port selects a
// register and the data port reads or writes it; register 0x07 selects the
// logical device, registers 0x30 and up belong to the selected device.
// Logical device 0x0B announces the SMBus master's I/O base in registers 0x62
// (high byte) and 0x63 (low byte); these are fixed by the board. Outside
// configuration mode the data port reads 0xFF and ignores writes.
//
// The SMBus master (16 ports at its base): +0 data FIFO, +1 block length,
// +2 protocol, +3 command, +4 control (0x40 reset, 0x80 start), +5 slave
// address (8-bit, bit 0 clear; the master adds the direction), +14 status
// (bit 0 FIFO empty, bit 1 FIFO full or read data ready, bit 2 busy).
// Protocols: 0x00 read byte, 0x01 read word, 0x02 read block, 0x08 write
// byte, 0x09 write word, 0x0A write block. A transfer stays busy for a few
// status reads before it runs on the bus; read data lands in the FIFO (the
// block's count byte first). A block write takes its bytes from the FIFO as
// they come after the start, until the block length is reached. A device
// that does not acknowledge leaves the FIFO empty; there is no error bit.
#include <deque>
#include <vector>

#include "mb_models.h"

namespace sim {

namespace {

constexpr uint8_t kEnterKey = 0x87;
constexpr uint8_t kExitKey = 0xAA;
constexpr uint8_t kLogicalDeviceSelect = 0x07;
constexpr uint8_t kSmbusDevice = 0x0B;

enum Register : uint16_t { kData = 0, kBlockLength = 1, kProtocol = 2, kCommand = 3, kControl = 4, kSlave = 5, kStatus = 14 };
enum : uint8_t { kEmpty = 0x01, kReady = 0x02, kBusy = 0x04 };

class SmbusMaster : public PortDevice {
 public:
  SmbusMaster(uint16_t base, std::shared_ptr<SmbusBus> bus, size_t depth, int busyReads, bool stuck)
      : base_(base), bus_(std::move(bus)), depth_(depth), busyReads_(busyReads), stuck_(stuck) {}

  uint32_t In(uint16_t port, int) override {
    const uint16_t reg = port - base_;
    if (reg == kData) {
      if (fifo_.empty()) return 0xFF;
      const uint8_t byte = fifo_.front();
      fifo_.pop_front();
      return byte;
    }
    if (reg == kStatus) return Status();
    return regs_[reg & 0x0F];
  }

  bool Out(uint16_t port, int, uint32_t value) override {
    const uint16_t reg = port - base_;
    const uint8_t byte = static_cast<uint8_t>(value);
    if (reg == kData) {
      if (fifo_.size() < depth_) fifo_.push_back(byte);  // a full FIFO drops the byte
      readData_ = false;
      return true;
    }
    if (reg == kControl) {
      if (byte & 0x40) Reset();
      if (byte & 0x80) Begin();
      regs_[kControl] = byte;
      return true;
    }
    if (reg != kStatus) regs_[reg & 0x0F] = byte;
    return true;
  }

 private:
  enum class State { Idle, Busy, Collecting, Finishing };

  void Reset() {
    fifo_.clear();
    collected_.clear();
    state_ = State::Idle;
    readData_ = false;
  }

  void Begin() {
    const uint8_t protocol = regs_[kProtocol];
    collected_.clear();
    countdown_ = busyReads_;
    state_ = protocol == 0x0A ? State::Collecting : State::Busy;
  }

  uint8_t Pop() {
    if (fifo_.empty()) return 0xFF;
    const uint8_t byte = fifo_.front();
    fifo_.pop_front();
    return byte;
  }

  // The transfer of a byte, word or block read and of a byte or word write.
  void Run() {
    const uint8_t address = regs_[kSlave] & 0xFE, command = regs_[kCommand];
    switch (regs_[kProtocol]) {
      case 0x00: {
        uint8_t v = 0;
        fifo_.clear();
        if (bus_->ReadByteData(address, command, v)) fifo_.push_back(v);
        readData_ = true;
        break;
      }
      case 0x01: {
        uint8_t first = 0, second = 0;
        fifo_.clear();
        if (bus_->ReadWordData(address, command, first, second)) fifo_.insert(fifo_.end(), {first, second});
        readData_ = true;
        break;
      }
      case 0x02: {
        std::vector<uint8_t> bytes;
        fifo_.clear();
        if (bus_->BlockRead(address, command, bytes)) {
          fifo_.push_back(static_cast<uint8_t>(bytes.size()));
          fifo_.insert(fifo_.end(), bytes.begin(), bytes.end());
        }
        readData_ = true;
        break;
      }
      case 0x08:
        bus_->WriteByteData(address, command, Pop());
        break;
      case 0x09: {
        const uint8_t first = Pop();
        bus_->WriteWordData(address, command, first, Pop());
        break;
      }
      default:
        break;
    }
  }

  // One status read: the transfer moves on by one step.
  uint8_t Status() {
    if (!stuck_) {
      switch (state_) {
        case State::Idle:
          break;
        case State::Busy:
          if (countdown_-- <= 0) {
            Run();
            state_ = State::Idle;
          }
          break;
        case State::Collecting: {
          const size_t need = regs_[kBlockLength];
          while (!fifo_.empty() && collected_.size() < need) collected_.push_back(Pop());
          if (collected_.size() >= need) {
            bus_->BlockWrite(regs_[kSlave] & 0xFE, regs_[kCommand], collected_);
            state_ = State::Finishing;
          }
          break;
        }
        case State::Finishing:
          if (countdown_-- <= 0) state_ = State::Idle;
          break;
      }
    }
    uint8_t status = 0;
    if (fifo_.empty()) status |= kEmpty;
    if (fifo_.size() >= depth_ || (readData_ && !fifo_.empty() && state_ == State::Idle)) status |= kReady;
    if (state_ != State::Idle) status |= kBusy;
    return status;
  }

  uint16_t base_;
  std::shared_ptr<SmbusBus> bus_;
  size_t depth_;
  int busyReads_;
  bool stuck_;
  uint8_t regs_[16] = {};
  std::deque<uint8_t> fifo_;
  std::vector<uint8_t> collected_;
  State state_ = State::Idle;
  int countdown_ = 0;
  bool readData_ = false;
};

class ConfigurationPorts : public PortDevice {
 public:
  ConfigurationPorts(uint16_t index, uint16_t smbusBase) : index_(index) {
    devices_[kSmbusDevice][0x30] = 0x01;  // active
    devices_[kSmbusDevice][0x62] = static_cast<uint8_t>(smbusBase >> 8);
    devices_[kSmbusDevice][0x63] = static_cast<uint8_t>(smbusBase);
  }

  uint32_t In(uint16_t port, int) override {
    if (!config_) return 0xFF;
    if (port == index_) return selected_;
    if (selected_ == kLogicalDeviceSelect) return device_;
    if (selected_ < 0x30) return global_[selected_];
    return devices_[device_][selected_];
  }

  bool Out(uint16_t port, int, uint32_t value) override {
    const uint8_t byte = static_cast<uint8_t>(value);
    if (port == index_) {
      if (!config_) {
        entry_ = byte == kEnterKey ? entry_ + 1 : 0;
        if (entry_ >= 2) {
          config_ = true;
          entry_ = 0;
        }
      } else if (byte == kExitKey) {
        config_ = false;
      } else {
        selected_ = byte;
      }
      return true;
    }
    if (!config_) return true;
    if (selected_ == kLogicalDeviceSelect) {
      device_ = byte;
    } else if (selected_ < 0x30) {
      global_[selected_] = byte;
    } else if (!(device_ == kSmbusDevice && (selected_ == 0x62 || selected_ == 0x63))) {
      devices_[device_][selected_] = byte;
    }
    return true;
  }

 private:
  uint16_t index_;
  bool config_ = false;
  int entry_ = 0;
  uint8_t selected_ = 0;
  uint8_t device_ = 0;
  uint8_t global_[0x30] = {};
  uint8_t devices_[256][256] = {};
};

}  // namespace

bool CreateSuperIo(Machine& machine, const Section& section, std::string& error) {
  uint64_t index = 0x2E, base = 0x0290, depth = 16, busy = 2;
  bool stuck = false;
  if (!section.argument.empty() && (!ParseNumber(section.argument, index) || index > 0xFFFE)) {
    error = "bad configuration port '" + section.argument + "'";
    return false;
  }
  if (auto v = section.Find("smbus-base"); v && (!ParseNumber(*v, base) || base > 0xFFF0)) {
    error = "bad smbus-base";
    return false;
  }
  if (auto v = section.Find("fifo-depth"); v && (!ParseNumber(*v, depth) || depth == 0 || depth > 64)) {
    error = "bad fifo-depth (1 to 64)";
    return false;
  }
  if (auto v = section.Find("busy-reads"); v && (!ParseNumber(*v, busy) || busy > 1000)) {
    error = "bad busy-reads";
    return false;
  }
  if (auto v = section.Find("stuck-busy"); v && !ParseFlag(*v, stuck)) {
    error = "bad stuck-busy flag";
    return false;
  }
  auto bus = BuildSmbusBus(machine, section, SmbusBusName(section));
  AttachLedControllers(machine, *bus);
  auto config = std::make_shared<ConfigurationPorts>(static_cast<uint16_t>(index), static_cast<uint16_t>(base));
  if (!machine.AddPorts(static_cast<uint16_t>(index), static_cast<uint16_t>(index + 1), config, error)) return false;
  auto master = std::make_shared<SmbusMaster>(static_cast<uint16_t>(base), bus, static_cast<size_t>(depth),
                                              static_cast<int>(busy), stuck);
  return machine.AddPorts(static_cast<uint16_t>(base), static_cast<uint16_t>(base + 15), master, error);
}

}  // namespace sim
