// The simulated machine behind the simulated port and memory driver: an I/O
// port space, PCI functions (reached through configuration mechanism 1 and
// through ECAM), and a physical address space, each made of small devices that
// register themselves. The built-in devices come from the description's
// [pci], [ports], [memory] and [firmware] sections and from the firmware
// tables; every other section kind is handed to the device model registered
// for it in models.cpp. That table is the one place new hardware is added.
#pragma once
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "description.h"

namespace sim {

// Ports not claimed by any device read as all ones; writes to them are dropped.
class PortDevice {
 public:
  virtual ~PortDevice() = default;
  // width is 1, 2 or 4 bytes; port is the first port of the access.
  virtual uint32_t In(uint16_t port, int width) = 0;
  // False when the device refuses the write (the driver then reports it as not performed).
  virtual bool Out(uint16_t port, int width, uint32_t value) = 0;
};

// One function's 4 KiB configuration space, read and written as dwords.
class PciFunction {
 public:
  virtual ~PciFunction() = default;
  virtual uint32_t ReadConfig(uint16_t offset) = 0;  // offset: multiple of 4, below 4096
  // byteMask: bit n set = byte n of the dword is written.
  virtual void WriteConfig(uint16_t offset, uint32_t value, uint8_t byteMask) = 0;
};

// A range of physical memory. Offsets are relative to the region's base.
class MemoryDevice {
 public:
  virtual ~MemoryDevice() = default;
  virtual void Read(uint64_t offset, uint8_t* out, size_t length) = 0;
  virtual void Write(uint64_t offset, const uint8_t* data, size_t length) = 0;
};

struct PciAddress {
  uint8_t bus = 0, device = 0, function = 0;
  auto operator<=>(const PciAddress&) const = default;
};
// "00:1f.4" (hex bus:device.function, as lspci writes it).
bool ParsePciAddress(std::string_view text, PciAddress& address);

// The configuration space of a plain function: a 4 KiB image filled from its
// section (vendor, device, class, revision, header-type, subsystem, "dword
// 0xNN = value" lines, file = image). The identity dwords (0x00, 0x08) are
// read-only; the rest keeps what is written. Models may build on it.
class ConfigSpace : public PciFunction {
 public:
  ConfigSpace();
  uint32_t ReadConfig(uint16_t offset) override;
  void WriteConfig(uint16_t offset, uint32_t value, uint8_t byteMask) override;
  void SetDword(uint16_t offset, uint32_t value);
  uint32_t Dword(uint16_t offset) const;
  std::vector<uint8_t>& Bytes() { return bytes_; }

 private:
  std::vector<uint8_t> bytes_;
};

class Machine {
 public:
  explicit Machine(std::filesystem::path folder) : folder_(std::move(folder)) {}

  // Registration, for the built-in devices and the models. A port range or
  // PCI address can have one device; memory regions may overlap, the one
  // added last being on top.
  bool AddPorts(uint16_t first, uint16_t last, std::shared_ptr<PortDevice> device, std::string& error);
  bool AddPciFunction(PciAddress address, std::shared_ptr<PciFunction> function, std::string& error);
  // Replaces the function at an address (a model taking over a plain [pci] function).
  void ReplacePciFunction(PciAddress address, std::shared_ptr<PciFunction> function);
  void AddMemory(uint64_t base, uint64_t size, std::shared_ptr<MemoryDevice> device);

  std::shared_ptr<PciFunction> FindPci(PciAddress address) const;
  const std::map<PciAddress, std::shared_ptr<PciFunction>>& PciFunctions() const { return pci_; }

  // Accesses, as the driver performs them.
  uint32_t PortIn(uint16_t port, int width);
  bool PortOut(uint16_t port, int width, uint32_t value);
  void ReadPhysical(uint64_t address, uint8_t* out, size_t length);
  void WritePhysical(uint64_t address, const uint8_t* data, size_t length);

  const std::filesystem::path& Folder() const { return folder_; }
  const Description& Text() const { return text_; }
  Description& MutableText() { return text_; }
  // Problems found while building the machine (the driver prints them).
  std::vector<std::string> errors;

 private:
  struct PortRange {
    uint16_t first, last;
    std::shared_ptr<PortDevice> device;
  };
  struct Region {
    uint64_t base, size;
    std::shared_ptr<MemoryDevice> device;
  };
  PortDevice* FindPort(uint16_t port, uint16_t& first);

  std::filesystem::path folder_;
  Description text_;
  std::vector<PortRange> ports_;
  std::map<PciAddress, std::shared_ptr<PciFunction>> pci_;
  std::vector<Region> memory_;
};

// Builds the machine described in `folder` (machine.txt and its blobs).
// Errors in single sections are collected in Machine::errors and the rest is
// still built; nullptr only when machine.txt is missing.
std::unique_ptr<Machine> LoadMachine(const std::filesystem::path& folder);

// A device model: reads its section and registers its devices on the machine.
// False (with a message) when the section is unusable.
using ModelFactory = bool (*)(Machine& machine, const Section& section, std::string& error);
struct ModelKind {
  const char* kind;     // section kind, e.g. "smbus"
  ModelFactory create;  // nullptr: the section is read by another stand-in, not the driver
};
// The registered kinds (models.cpp).
const std::vector<ModelKind>& ModelKinds();

// The section kinds that the machine builds itself.
bool IsBuiltInKind(std::string_view kind);

}  // namespace sim
