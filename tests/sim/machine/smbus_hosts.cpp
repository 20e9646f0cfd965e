// Register-level models of the SMBus host controllers, each driving one
// simulated bus (smbus_bus.h).
//
// Chipset hosts (I/O ports at a base): +0 status, +2 control, +3 command,
// +4 slave address (bit 0 = read), +5 data 0, +6 data 1, +7 block data.
// Control bits 4-2 choose the protocol (0x00 quick, 0x04 byte, 0x08 byte data,
// 0x0C word data, 0x14 block); writing bit 6 starts it. Status bits: 0x01
// busy, 0x02 done, 0x04 device error (no acknowledge), 0x08 bus collision,
// 0x10 failed; they are cleared by writing 1 (busy is read-only). Data 0 is
// the first data byte on the wire and data 1 the second.
//   Intel: bit 0x40 is the in-use flag: a read returns it and then sets it,
//   writing 1 clears it. Block transfers hand over one byte at a time: bit 0x80
//   (byte done) is set when the block data register holds a received byte or
//   has been sent, and the host goes on once software clears it; +13 is the
//   auxiliary control (its 32-byte buffer mode is not simulated).
//   AMD: block data goes through a 32-byte buffer whose index is reset by a
//   read of control. The power-management registers (index 0xCD6, data 0xCD7,
//   and the MMIO window at 0xFED80300) tell where the host's base is.
// Memory-controller hosts (registers in a PCI function's configuration space,
// one bus per channel): a write with the start bit makes the function busy
// (the start bit reads back clear); the transfer runs when the busy status has
// been read `busy-reads` times, then the result bits and data are set. The first
// data byte on the wire is bits 7-0 of the data field, the second bits 15-8.
//
// Faults every host can show: `stuck-busy = yes` (busy never clears and no
// transfer completes), `error = yes` (every transfer ends with an error bit
// without reaching the bus), and devices that do not acknowledge. The Intel
// host also takes `in-use = held` (another owner keeps the flag) or
// `in-use = N` (held for the first N reads of status).
#include <algorithm>
#include <array>
#include <cstdio>

#include "smbus_models.h"

namespace sim {

namespace {

// The protocol field (control bits 4-2) of both chipset hosts.
constexpr int kBlockProtocol = 5;

// Quick command, send/receive byte, byte data and word data on the bus, as
// both chipset hosts run them from their command and data registers; any other
// protocol is not simulated and fails like a device error.
bool RunByteProtocol(SmbusBus& bus, int protocol, uint8_t address, bool read, uint8_t command, uint8_t& data0,
                     uint8_t& data1) {
  switch (protocol) {
    case 0: return bus.Quick(address, read);
    case 1: return read ? bus.ReceiveByte(address, data0) : bus.SendByte(address, command);
    case 2: return read ? bus.ReadByteData(address, command, data0) : bus.WriteByteData(address, command, data0);
    case 3:
      return read ? bus.ReadWordData(address, command, data0, data1) : bus.WriteWordData(address, command, data0, data1);
    default: return false;
  }
}

struct HostOptions {
  uint64_t busyReads = 1;
  bool stuckBusy = false;
  bool error = false;
};

bool ReadHostOptions(const Section& s, HostOptions& o, std::string& error) {
  if (auto v = s.Find("busy-reads"); v && (!ParseNumber(*v, o.busyReads) || o.busyReads > 1000000)) {
    error = "bad busy-reads";
    return false;
  }
  if (auto v = s.Find("stuck-busy"); v && !ParseFlag(*v, o.stuckBusy)) {
    error = "bad stuck-busy flag";
    return false;
  }
  if (auto v = s.Find("error"); v && !ParseFlag(*v, o.error)) {
    error = "bad error flag";
    return false;
  }
  return true;
}

bool ReadBase(const Section& s, uint64_t span, uint16_t& base, std::string& error) {
  uint64_t b = 0;
  if (!ParseNumber(s.argument, b) || b + span > 0x10000 || b == 0) {
    error = "bad I/O base '" + s.argument + "'";
    return false;
  }
  base = static_cast<uint16_t>(b);
  return true;
}

// The PCI function that announces a chipset host, unless the scenario
// describes it itself with a [pci] section.
bool AnnounceFunction(Machine& m, const Section& s, const char* fallbackAddress, uint16_t vendor, uint16_t device,
                      uint16_t barOffset, uint32_t barValue, std::string& error) {
  PciAddress address;
  const std::string text = s.Get("pci", fallbackAddress);
  if (!ParsePciAddress(text, address)) {
    error = "bad pci address '" + text + "'";
    return false;
  }
  if (m.FindPci(address)) return true;
  uint64_t v = vendor, d = device;
  if (auto x = s.Find("vendor"); x && (!ParseNumber(*x, v) || v > 0xFFFF)) {
    error = "bad vendor";
    return false;
  }
  if (auto x = s.Find("device"); x && (!ParseNumber(*x, d) || d > 0xFFFF)) {
    error = "bad device";
    return false;
  }
  auto space = std::make_shared<ConfigSpace>();
  space->SetDword(0x00, static_cast<uint32_t>(d << 16 | v));
  space->SetDword(0x04, 0x00000001);      // I/O decoding on
  space->SetDword(0x08, 0x0C050000);      // SMBus controller
  if (barOffset) space->SetDword(barOffset, barValue);
  return m.AddPciFunction(address, space, error);
}

// --- Intel chipset host -----------------------------------------------------

class IntelHost : public PortDevice {
 public:
  IntelHost(uint16_t base, std::shared_ptr<SmbusBus> bus, HostOptions o, int64_t heldReads)
      : base_(base), bus_(std::move(bus)), o_(o), heldReads_(heldReads) {}

  uint32_t In(uint16_t port, int width) override {
    uint32_t v = 0;
    for (int i = 0; i < width; ++i) v |= static_cast<uint32_t>(InByte(static_cast<uint16_t>(port + i))) << (8 * i);
    return v;
  }
  bool Out(uint16_t port, int width, uint32_t value) override {
    for (int i = 0; i < width; ++i) OutByte(static_cast<uint16_t>(port + i), static_cast<uint8_t>(value >> (8 * i)));
    return true;
  }

 private:
  enum class Phase { Idle, Starting, BlockRead, BlockWrite, Hung };

  uint8_t InByte(uint16_t port) {
    switch (port - base_) {
      case 0: {
        // Busy for the first `busy-reads` reads after the start, then the transfer runs.
        if (phase_ == Phase::Starting) {
          if (pending_ > 0) --pending_;
          else Run();
        }
        const bool busy = phase_ == Phase::Starting || phase_ == Phase::Hung;
        uint8_t v = static_cast<uint8_t>(status_ | (busy ? 0x01 : 0));
        // The in-use flag: read, then taken. Another owner may be holding it.
        if (heldReads_ != 0) {
          v |= 0x40;
          if (heldReads_ > 0) --heldReads_;
        } else {
          if (inUse_) v |= 0x40;
          inUse_ = true;
        }
        return v;
      }
      case 2: return static_cast<uint8_t>(control_ & ~0x40);
      case 3: return command_;
      case 4: return slave_;
      case 5: return data0_;
      case 6: return data1_;
      case 7: return block_;
      case 12: return 0;
      case 13: return aux_;
      default: return 0xFF;
    }
  }

  void OutByte(uint16_t port, uint8_t v) {
    switch (port - base_) {
      case 0: {
        if (v & 0x40) inUse_ = false;
        const bool byteDone = (status_ & 0x80) && (v & 0x80);
        status_ = static_cast<uint8_t>(status_ & ~(v & 0xBE));
        if (byteDone && phase_ == Phase::BlockRead) NextReadByte();
        else if (byteDone && phase_ == Phase::BlockWrite) NextWriteByte();
        break;
      }
      case 2:
        control_ = static_cast<uint8_t>(v & ~0x40);
        if ((v & 0x02) && phase_ != Phase::Idle) {  // kill
          bus_->Stop();
          status_ |= 0x10;
          phase_ = Phase::Idle;
        } else if ((v & 0x40) && (phase_ == Phase::Idle)) {
          phase_ = o_.stuckBusy ? Phase::Hung : Phase::Starting;
          pending_ = o_.busyReads;
          if (phase_ == Phase::Starting && pending_ == 0) Run();
        }
        break;
      case 3: command_ = v; break;
      case 4: slave_ = v; break;
      case 5: data0_ = v; break;
      case 6: data1_ = v; break;
      case 7: block_ = v; break;
      case 13: aux_ = static_cast<uint8_t>(v & 0x03); break;
      default: break;
    }
  }

  void Finish(bool ok) {
    bus_->Stop();
    status_ |= ok ? 0x02 : 0x04;
    phase_ = Phase::Idle;
  }

  void Run() {
    if (o_.error) {
      status_ |= 0x08;
      phase_ = Phase::Idle;
      return;
    }
    const uint8_t address = slave_ & 0xFE;
    const bool read = slave_ & 1;
    const int protocol = (control_ >> 2) & 7;
    if (protocol == kBlockProtocol) {
      if (read) StartBlockRead(address);
      else StartBlockWrite(address);
      return;
    }
    const bool ok = RunByteProtocol(*bus_, protocol, address, read, command_, data0_, data1_);
    status_ |= ok ? 0x02 : 0x04;
    phase_ = Phase::Idle;
  }

  void StartBlockRead(uint8_t address) {
    if (!(bus_->Start(address) && bus_->Write(command_) && bus_->Start(static_cast<uint8_t>(address | 1)))) {
      Finish(false);
      return;
    }
    data0_ = bus_->Read(true);
    remaining_ = data0_ > 32 ? 32 : data0_;
    if (remaining_ == 0) {
      Finish(true);
      return;
    }
    phase_ = Phase::BlockRead;
    NextReadByte();
  }
  void NextReadByte() {
    if (remaining_ == 0) {
      Finish(true);
      return;
    }
    --remaining_;
    block_ = bus_->Read(remaining_ > 0);
    status_ |= 0x80;
  }

  void StartBlockWrite(uint8_t address) {
    remaining_ = data0_ > 32 ? 32 : data0_;
    if (!(bus_->Start(address) && bus_->Write(command_) && bus_->Write(data0_))) {
      Finish(false);
      return;
    }
    phase_ = Phase::BlockWrite;
    NextWriteByte();
  }
  void NextWriteByte() {
    if (remaining_ == 0) {
      Finish(true);
      return;
    }
    --remaining_;
    if (!bus_->Write(block_)) {
      Finish(false);
      return;
    }
    status_ |= 0x80;
    if (remaining_ == 0) Finish(true);
  }

  uint16_t base_;
  std::shared_ptr<SmbusBus> bus_;
  HostOptions o_;
  int64_t heldReads_;  // -1: held for ever by another owner
  Phase phase_ = Phase::Idle;
  uint64_t pending_ = 0;
  bool inUse_ = false;
  uint8_t status_ = 0, control_ = 0, command_ = 0, slave_ = 0, data0_ = 0, data1_ = 0, block_ = 0, aux_ = 0;
  uint8_t remaining_ = 0;
};

// --- AMD chipset host -------------------------------------------------------

struct PmRegisters {
  std::array<uint8_t, 256> bytes{};
  uint8_t index = 0;
};

class PmPorts : public PortDevice {
 public:
  explicit PmPorts(std::shared_ptr<PmRegisters> pm) : pm_(std::move(pm)) {}
  uint32_t In(uint16_t port, int) override { return port == 0xCD6 ? pm_->index : pm_->bytes[pm_->index]; }
  bool Out(uint16_t port, int, uint32_t value) override {
    if (port == 0xCD6) pm_->index = static_cast<uint8_t>(value);
    else pm_->bytes[pm_->index] = static_cast<uint8_t>(value);
    return true;
  }

 private:
  std::shared_ptr<PmRegisters> pm_;
};

class PmWindow : public MemoryDevice {
 public:
  explicit PmWindow(std::shared_ptr<PmRegisters> pm) : pm_(std::move(pm)) {}
  void Read(uint64_t offset, uint8_t* out, size_t length) override {
    for (size_t i = 0; i < length; ++i) out[i] = offset + i < 256 ? pm_->bytes[offset + i] : 0xFF;
  }
  void Write(uint64_t offset, const uint8_t* data, size_t length) override {
    for (size_t i = 0; i < length && offset + i < 256; ++i) pm_->bytes[offset + i] = data[i];
  }

 private:
  std::shared_ptr<PmRegisters> pm_;
};

class AmdHost : public PortDevice {
 public:
  AmdHost(uint16_t base, std::shared_ptr<SmbusBus> bus, HostOptions o) : base_(base), bus_(std::move(bus)), o_(o) {}

  uint32_t In(uint16_t port, int width) override {
    uint32_t v = 0;
    for (int i = 0; i < width; ++i) v |= static_cast<uint32_t>(InByte(static_cast<uint16_t>(port + i))) << (8 * i);
    return v;
  }
  bool Out(uint16_t port, int width, uint32_t value) override {
    for (int i = 0; i < width; ++i) OutByte(static_cast<uint16_t>(port + i), static_cast<uint8_t>(value >> (8 * i)));
    return true;
  }

 private:
  uint8_t InByte(uint16_t port) {
    switch (port - base_) {
      case 0: {
        if (starting_ && !o_.stuckBusy) {
          if (pending_ > 0) --pending_;
          else Run();
        }
        return static_cast<uint8_t>(status_ | (starting_ || o_.stuckBusy ? 0x01 : 0));
      }
      case 2:
        index_ = 0;  // a read of control resets the block buffer index
        return static_cast<uint8_t>(control_ & ~0x40);
      case 3: return command_;
      case 4: return slave_;
      case 5: return data0_;
      case 6: return data1_;
      case 7: {
        const uint8_t v = buffer_[index_];
        index_ = static_cast<uint8_t>((index_ + 1) % 32);
        return v;
      }
      default: return 0xFF;
    }
  }

  void OutByte(uint16_t port, uint8_t v) {
    switch (port - base_) {
      case 0: status_ = static_cast<uint8_t>(status_ & ~(v & 0x1E)); break;
      case 2:
        control_ = static_cast<uint8_t>(v & ~0x40);
        if ((v & 0x40) && !starting_) {
          starting_ = true;
          pending_ = o_.busyReads;
          if (pending_ == 0 && !o_.stuckBusy) Run();
        }
        break;
      case 3: command_ = v; break;
      case 4: slave_ = v; break;
      case 5: data0_ = v; break;
      case 6: data1_ = v; break;
      case 7:
        buffer_[index_] = v;
        index_ = static_cast<uint8_t>((index_ + 1) % 32);
        break;
      default: break;
    }
  }

  void Run() {
    starting_ = false;
    if (o_.error) {
      status_ |= 0x08;
      return;
    }
    const uint8_t address = slave_ & 0xFE;
    const bool read = slave_ & 1;
    const int protocol = (control_ >> 2) & 7;
    bool ok = false;
    switch (protocol) {
      case kBlockProtocol:
        if (read) {
          std::vector<uint8_t> bytes;
          ok = bus_->BlockRead(address, command_, bytes);
          if (ok) {
            data0_ = static_cast<uint8_t>(bytes.size());
            std::copy(bytes.begin(), bytes.end(), buffer_.begin());
          }
        } else {
          const size_t n = data0_ > 32 ? 32 : data0_;
          ok = bus_->BlockWrite(address, command_, std::vector<uint8_t>(buffer_.begin(), buffer_.begin() + static_cast<long>(n)));
        }
        break;
      default: ok = RunByteProtocol(*bus_, protocol, address, read, command_, data0_, data1_); break;
    }
    status_ |= ok ? 0x02 : 0x04;
  }

  uint16_t base_;
  std::shared_ptr<SmbusBus> bus_;
  HostOptions o_;
  bool starting_ = false;
  uint64_t pending_ = 0;
  uint8_t status_ = 0, control_ = 0, command_ = 0, slave_ = 0, data0_ = 0, data1_ = 0;
  std::array<uint8_t, 32> buffer_{};
  uint8_t index_ = 0;
};

// --- Memory-controller hosts ------------------------------------------------

// Where one channel's registers sit and what their bits mean.
struct ImcLayout {
  const char* name;
  uint16_t defaultDevice;
  uint16_t first[3];   // channel 0: command, status, data-or-control
  uint16_t second[3];  // channel 1
  bool sklx;
};
constexpr ImcLayout kLayouts[] = {
    // command 0x184, status 0x180, control 0x188 (channel 1: +0x10)
    {"imc", 0x2FA8, {0x184, 0x180, 0x188}, {0x194, 0x190, 0x198}, false},
    // command 0x9C, status 0xA8, data 0xB4 (channel 1: 0xA0, 0xAC, 0xB8)
    {"sklx", 0x2085, {0x9C, 0xA8, 0xB4}, {0xA0, 0xAC, 0xB8}, true},
};

class ImcFunction : public ConfigSpace {
 public:
  ImcFunction(const ImcLayout& layout, std::array<std::shared_ptr<SmbusBus>, 2> buses, HostOptions o)
      : layout_(layout), buses_(std::move(buses)), o_(o) {}

  uint32_t ReadConfig(uint16_t offset) override {
    offset &= 0xFFC;
    for (int c = 0; c < 2; ++c) {
      if (offset != Registers(c)[1]) continue;
      auto& ch = channels_[c];
      if (ch.starting && !o_.stuckBusy) {
        if (ch.pending > 0) --ch.pending;
        else Run(c);
      }
    }
    return ConfigSpace::ReadConfig(offset);
  }

  void WriteConfig(uint16_t offset, uint32_t value, uint8_t byteMask) override {
    offset &= 0xFFC;
    for (int c = 0; c < 2; ++c) {
      const uint16_t* r = Registers(c);
      if (offset == r[1]) return;  // status is the host's own
      if (offset != r[0]) continue;
      ConfigSpace::WriteConfig(offset, value, byteMask);
      const uint32_t command = Dword(offset);
      // The start bit clears as soon as the host takes the transfer.
      SetDword(offset, command & ~StartBit());
      if ((command & StartBit()) && !channels_[c].starting) {
        channels_[c].starting = true;
        channels_[c].pending = o_.busyReads;
        // Busy, and the previous result gone.
        SetDword(r[1], layout_.sklx ? 0x1u : ((Dword(r[1]) & 0x0FFF0000u) | (1u << 28)));
      }
      return;
    }
    ConfigSpace::WriteConfig(offset, value, byteMask);
  }

 private:
  struct Channel {
    bool starting = false;
    uint64_t pending = 0;
  };
  const uint16_t* Registers(int c) const { return c == 0 ? layout_.first : layout_.second; }
  uint32_t StartBit() const { return layout_.sklx ? 1u << 19 : 1u << 31; }

  void Run(int c) {
    channels_[c].starting = false;
    const uint16_t* r = Registers(c);
    const uint32_t command = Dword(r[0]);
    uint8_t address, code;
    bool write, word, readsOff;
    uint16_t data;
    if (layout_.sklx) {
      address = static_cast<uint8_t>(((command >> 8) & 0x7F) << 1);
      code = static_cast<uint8_t>(command);
      write = command & (1u << 15);
      word = command & (1u << 17);
      readsOff = command & (1u << 20);
      data = static_cast<uint16_t>(Dword(r[2]) >> 16);
    } else {
      const uint32_t control = Dword(r[2]);
      address = static_cast<uint8_t>((control >> 28) << 4 | ((command >> 24) & 7) << 1);
      code = static_cast<uint8_t>(command >> 16);
      write = command & (1u << 27);
      word = command & (1u << 29);
      readsOff = control & (1u << 8);
      data = static_cast<uint16_t>(command);
    }
    bool ok = false;
    uint16_t value = 0;
    if (o_.error || (!write && readsOff)) {
      ok = false;
    } else if (write) {
      ok = word ? buses_[c]->WriteWordData(address, code, static_cast<uint8_t>(data), static_cast<uint8_t>(data >> 8))
                : buses_[c]->WriteByteData(address, code, static_cast<uint8_t>(data));
    } else if (word) {
      uint8_t first = 0, second = 0;
      ok = buses_[c]->ReadWordData(address, code, first, second);
      value = static_cast<uint16_t>(first | second << 8);
    } else {
      uint8_t byte = 0;
      ok = buses_[c]->ReadByteData(address, code, byte);
      value = byte;
    }
    if (layout_.sklx) {
      SetDword(r[1], ok ? (write ? 0x8u : 0x4u) : 0x2u);
      if (ok && !write) SetDword(r[2], (Dword(r[2]) & 0xFFFF0000u) | value);
    } else {
      uint32_t status = Dword(r[1]) & 0x0FFF0000u;
      status |= ok ? (write ? 1u << 30 : 1u << 31) : 1u << 29;
      if (ok && !write) status |= value;
      SetDword(r[1], status);
    }
  }

  const ImcLayout& layout_;
  std::array<std::shared_ptr<SmbusBus>, 2> buses_;
  HostOptions o_;
  Channel channels_[2];
};

}  // namespace

bool CreateIntelSmbusHost(Machine& m, const Section& s, std::string& error) {
  uint16_t base = 0;
  HostOptions o;
  if (!ReadBase(s, 32, base, error) || !ReadHostOptions(s, o, error)) return false;
  int64_t held = 0;
  const std::string inUse = Lower(s.Get("in-use", "free"));
  uint64_t n = 0;
  if (inUse == "held") held = -1;
  else if (inUse != "free" && ParseNumber(inUse, n) && n < 1000000000) held = static_cast<int64_t>(n);
  else if (inUse != "free") {
    error = "in-use is free, held or a number of reads";
    return false;
  }
  if (!AnnounceFunction(m, s, "00:1f.4", 0x8086, 0xA323, 0x20, base | 1u, error)) return false;
  auto bus = BuildSmbusBus(m, s, SmbusBusName(s));
  return m.AddPorts(base, static_cast<uint16_t>(base + 31), std::make_shared<IntelHost>(base, bus, o, held), error);
}

bool CreateAmdSmbusHost(Machine& m, const Section& s, std::string& error) {
  uint16_t base = 0;
  HostOptions o;
  if (!ReadBase(s, 16, base, error) || !ReadHostOptions(s, o, error)) return false;
  // Where the chipset tells the host's base: the function's dword 0x90, the
  // power-management pair 0x2C/0x2D, or PM byte 0x01 (also in the MMIO window).
  auto pm = std::make_shared<PmRegisters>();
  const std::string where = Lower(s.Get("base-register", "config"));
  uint32_t dword90 = 0;
  if (where == "config") {
    dword90 = base | 1u;
  } else if (where == "pm-index") {
    pm->bytes[0x2C] = static_cast<uint8_t>((base & 0xE0) | 1);  // with the enable bit
    pm->bytes[0x2D] = static_cast<uint8_t>(base >> 8);
  } else if (where == "mmio") {
    if (base & 0xFF) {
      error = "a base given by PM byte 0x01 is a multiple of 0x100";
      return false;
    }
    pm->bytes[0x00] = 0x11;
    pm->bytes[0x01] = static_cast<uint8_t>(base >> 8);
  } else {
    error = "base-register is config, pm-index or mmio";
    return false;
  }
  if (!AnnounceFunction(m, s, "00:14.0", 0x1022, 0x790B, dword90 ? 0x90 : 0, dword90, error)) return false;
  if (!m.AddPorts(0xCD6, 0xCD7, std::make_shared<PmPorts>(pm), error)) return false;
  m.AddMemory(0xFED80300, 0x100, std::make_shared<PmWindow>(pm));
  auto bus = BuildSmbusBus(m, s, SmbusBusName(s));
  return m.AddPorts(base, static_cast<uint16_t>(base + 15), std::make_shared<AmdHost>(base, bus, o), error);
}

bool CreateImcSmbusHost(Machine& m, const Section& s, std::string& error) {
  PciAddress address;
  if (!ParsePciAddress(s.argument, address)) {
    error = "bad PCI address '" + s.argument + "'";
    return false;
  }
  const std::string layoutName = Lower(s.Get("layout", "imc"));
  const ImcLayout* layout = nullptr;
  for (const auto& l : kLayouts)
    if (layoutName == l.name) layout = &l;
  if (layout == nullptr) {
    error = "layout is imc or sklx";
    return false;
  }
  HostOptions o;
  if (!ReadHostOptions(s, o, error)) return false;
  uint64_t device = layout->defaultDevice;
  if (auto v = s.Find("device"); v && (!ParseNumber(*v, device) || device > 0xFFFF)) {
    error = "bad device";
    return false;
  }
  bool readsDisabled = false;
  if (auto v = s.Find("reads-disabled"); v && !ParseFlag(*v, readsDisabled)) {
    error = "bad reads-disabled flag";
    return false;
  }
  std::array<std::shared_ptr<SmbusBus>, 2> buses = {BuildSmbusBus(m, s, SmbusBusName(s, "channel0", "imc0")),
                                                    BuildSmbusBus(m, s, SmbusBusName(s, "channel1", "imc1"))};
  auto fn = std::make_shared<ImcFunction>(*layout, buses, o);
  // A [pci] section at the same address gives the rest of the space.
  if (auto old = m.FindPci(address))
    for (uint16_t at = 0; at < 4096; at += 4) fn->SetDword(at, old->ReadConfig(at));
  fn->SetDword(0x00, static_cast<uint32_t>(device << 16 | 0x8086));
  fn->SetDword(0x08, 0x08800000);  // system peripheral
  for (const uint16_t* r : {layout->first, layout->second}) {
    if (layout->sklx) {
      fn->SetDword(r[0], readsDisabled ? 1u << 20 : 0);
      fn->SetDword(r[1], 0);
    } else {
      fn->SetDword(r[1], 0);
      fn->SetDword(r[2], readsDisabled ? 1u << 8 : 0);
    }
  }
  m.ReplacePciFunction(address, fn);
  return true;
}

}  // namespace sim
