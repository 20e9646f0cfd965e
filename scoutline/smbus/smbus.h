// The SMBus host family: every SMBus transfer of the library goes through a
// gs::Smbus, so the memory SPD reader and the LED controller code issue byte,
// word, block and quick-command transfers without knowing the host. Four hosts
// live here: the Intel and AMD chipset hosts (I/O ports) and the Intel
// memory controller's host in two register layouts (the configuration page of
// a processor function). getDramSmbus picks the host that reaches the SPD of a
// memory slot.
//
// Addresses are 8-bit bus addresses with bit 0 clear; hosts that need the
// direction bit put address + 1 on the bus for reads. The chipset hosts carry
// a 16-bit value high byte first on the wire (data 0), the memory-controller
// hosts carry it in their data field as it is.
//
// Hosts have no lock of their own: callers serialise with their named mutexes.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace gs {

class Smbus {
 public:
  virtual ~Smbus() = default;
  virtual bool writeByte(uint8_t address, uint8_t command, uint8_t value) = 0;
  virtual bool readByte(uint8_t address, uint8_t command, uint8_t& value) = 0;
  virtual bool writeWord(uint8_t address, uint8_t command, uint16_t value) = 0;
  virtual bool readWord(uint8_t address, uint8_t command, uint16_t& value) = 0;
  // Appends the bytes read.
  virtual bool readBlock(uint8_t address, uint8_t command, std::vector<uint8_t>& bytes, size_t count) = 0;
  virtual bool writeBlock(uint8_t address, uint8_t command, const std::vector<uint8_t>& bytes) = 0;
  virtual bool quickCommand(uint8_t address, bool read) = 0;
  // 29 chipset hosts, 13 memory-controller hosts; bit 0x10 = native block transfers.
  virtual int typeId() const { return 29; }
  virtual int maxBlockLength() const { return 16; }
};

// A host that can reach memory modules' SPD.
class DramSmbus : public Smbus {
 public:
  // The page-select address: 0x6E for page 1, 0x6C for page 0.
  virtual uint8_t spdPageAddress(bool page1) const { return page1 ? 0x6E : 0x6C; }
  // The select bits s of a slot's SPD address 0xA0 + 2 * s.
  virtual uint8_t dimmSelect(uint64_t index) const = 0;
};

// The chipset hosts: byte registers at an I/O base, one host for every slot.
class ChipsetSmbus : public DramSmbus {
 public:
  explicit ChipsetSmbus(uint16_t base) : base_(base) {}
  uint8_t dimmSelect(uint64_t index) const override { return static_cast<uint8_t>(index); }
  uint16_t base() const { return base_; }

 protected:
  uint8_t in(int reg) const;
  void out(int reg, uint8_t value) const;

 private:
  uint16_t base_;
};

class IntelSbSmbus : public ChipsetSmbus {
 public:
  using ChipsetSmbus::ChipsetSmbus;
  bool writeByte(uint8_t address, uint8_t command, uint8_t value) override;
  bool readByte(uint8_t address, uint8_t command, uint8_t& value) override;
  bool writeWord(uint8_t address, uint8_t command, uint16_t value) override;
  bool readWord(uint8_t address, uint8_t command, uint16_t& value) override;
  bool readBlock(uint8_t address, uint8_t command, std::vector<uint8_t>& bytes, size_t count) override;
  bool writeBlock(uint8_t address, uint8_t command, const std::vector<uint8_t>& bytes) override;
  bool quickCommand(uint8_t address, bool read) override;

 private:
  bool claimHost(bool blockMode) const;
  bool byteOrWord(uint8_t slave, uint8_t command, uint8_t protocol, const uint8_t* data, uint8_t* result) const;
  uint8_t waitCompletion() const;
  bool waitByteDone() const;
  bool readBlockBytes(std::vector<uint8_t>& bytes) const;
  void finishTransfer() const;
};

class AmdSbSmbus : public ChipsetSmbus {
 public:
  using ChipsetSmbus::ChipsetSmbus;
  bool writeByte(uint8_t address, uint8_t command, uint8_t value) override;
  bool readByte(uint8_t address, uint8_t command, uint8_t& value) override;
  bool writeWord(uint8_t address, uint8_t command, uint16_t value) override;
  bool readWord(uint8_t address, uint8_t command, uint16_t& value) override;
  bool readBlock(uint8_t address, uint8_t command, std::vector<uint8_t>& bytes, size_t count) override;
  bool writeBlock(uint8_t address, uint8_t command, const std::vector<uint8_t>& bytes) override;
  bool quickCommand(uint8_t address, bool read) override;

 private:
  void waitIdle() const;
  void startTransfer(uint8_t protocol) const;
  bool waitDone() const;
  void finishTransfer() const;
  bool run(uint8_t protocol) const;
};

// The memory controller's hosts: single byte and word transfers through the
// configuration page of the controller's SMBus function (mapped for the
// host's lifetime); blocks are made of them on one command. The two register
// layouts differ only in `transfer` and the quick command.
class ImcSmbusBase : public DramSmbus {
 public:
  ~ImcSmbusBase() override;
  ImcSmbusBase(const ImcSmbusBase&) = delete;
  ImcSmbusBase& operator=(const ImcSmbusBase&) = delete;
  bool writeByte(uint8_t address, uint8_t command, uint8_t value) override;
  bool readByte(uint8_t address, uint8_t command, uint8_t& value) override;
  bool writeWord(uint8_t address, uint8_t command, uint16_t value) override;
  bool readWord(uint8_t address, uint8_t command, uint16_t& value) override;
  // Words carry the first byte in their low half; an odd count ends with a byte.
  bool readBlock(uint8_t address, uint8_t command, std::vector<uint8_t>& bytes, size_t count) override;
  bool writeBlock(uint8_t address, uint8_t command, const std::vector<uint8_t>& bytes) override;
  int typeId() const override { return 13; }
  int maxBlockLength() const override { return 0; }
  bool isMapped() const { return page_ != nullptr; }

 protected:
  ImcSmbusBase(uint8_t bus, uint8_t device, uint8_t function);
  volatile uint32_t* reg(uint32_t offset) const;
  // One byte or word transfer; a read leaves its value in `result`.
  virtual bool transfer(uint8_t address, uint8_t command, bool write, bool word, uint16_t data,
                        uint16_t* result) = 0;
  uint8_t bus_, device_, function_;
  void* page_ = nullptr;
};

// Status/command/control layout (channel registers at 0x180 or 0x190 of the
// function's configuration page).
class IntelImcSmbus : public ImcSmbusBase {
 public:
  IntelImcSmbus(uint8_t bus, uint8_t device, uint8_t function, uint32_t statusOffset, uint32_t commandOffset,
                uint32_t controlOffset);
  bool quickCommand(uint8_t address, bool read) override;
  uint8_t dimmSelect(uint64_t index) const override;

 private:
  bool readsAllowed() const;
  bool transfer(uint8_t address, uint8_t command, bool write, bool word, uint16_t data, uint16_t* result) override;
  uint32_t statusOffset_, commandOffset_, controlOffset_;
};

// Command/status/data layout (channel registers at 0x9C/0xA8/0xB4 or
// 0xA0/0xAC/0xB8).
class IntelSKLXSmbus : public ImcSmbusBase {
 public:
  IntelSKLXSmbus(uint8_t bus, uint8_t device, uint8_t function, uint32_t commandOffset, uint32_t statusOffset,
                 uint32_t dataOffset);
  bool quickCommand(uint8_t address, bool read) override;
  uint8_t dimmSelect(uint64_t index) const override { return static_cast<uint8_t>(index % 6); }

 private:
  bool readsAllowed() const;
  bool transfer(uint8_t address, uint8_t command, bool write, bool word, uint16_t data, uint16_t* result) override;
  uint32_t commandOffset_, statusOffset_, dataOffset_;
};

}  // namespace gs

// The memory controller's hosts by slot: 12 entries, 0-5 channel 0 and 6-11
// channel 1, filled once by findImcSmbus.
extern std::vector<std::shared_ptr<gs::DramSmbus>> ImcDimmTable;

// Finds the memory controller's SMBus function of this processor and fills
// ImcDimmTable with its two channel hosts.
bool findImcSmbus(uint8_t& bus, uint8_t& device, uint8_t& function);
// The I/O base of a chipset SMBus function by its vendor (Intel: BAR at 0x20;
// AMD: MMIO window, dword 0x90 or the power-management registers).
bool readSmbusBase(uint8_t bus, uint8_t device, uint8_t function, uint16_t vendorId, uint16_t& base);
// The host that reaches the SPD of memory slot `index`; empty when none.
std::shared_ptr<gs::DramSmbus> getDramSmbus(uint64_t index);
