// A simulated SMBus, byte by byte as the wires carry it: a host model drives
// starts, address bytes, data bytes and stops; the devices on the bus answer
// each byte with an acknowledge or not, and drive the bytes the host reads.
// Hosts (the chipset hosts, the memory controller's hosts, the super I/O
// master) compose their protocols from these steps; devices (SPD EEPROMs, LED
// controllers) implement SmbusDevice. Every transaction can be recorded, one
// line each, e.g. "S A0+ w02+ S A1+ r0C- P" (address and data bytes in hex,
// "+" acknowledged, "-" not; "w" written by the host, "r" read by it).
//
// Buses are named. A host section names the bus it drives ("bus = smbus" by
// default); device sections name the bus they sit on the same way, and the
// host builds its bus from them (BuildSmbusBus).
#pragma once
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "machine.h"

namespace sim {

// One device, addressed by its 8-bit bus address (bit 0 clear).
class SmbusDevice {
 public:
  virtual ~SmbusDevice() = default;
  // A start or repeated start addressed to this device; false = no acknowledge.
  virtual bool Start(bool read) = 0;
  // A byte written by the host after the address; false = no acknowledge.
  virtual bool Write(uint8_t byte) = 0;
  // A byte read by the host; `ack` is the host's answer (false on the last byte).
  virtual uint8_t Read(bool ack) = 0;
  // The stop that ends the transaction.
  virtual void Stop() {}
};

class SmbusBus {
 public:
  explicit SmbusBus(std::string name) : name_(std::move(name)) {}
  const std::string& Name() const { return name_; }

  // Places a device at an 8-bit address (bit 0 clear). False when taken.
  bool Attach(uint8_t address, std::shared_ptr<SmbusDevice> device, std::string& error);
  std::shared_ptr<SmbusDevice> Find(uint8_t address) const;
  // Bus-wide state that devices share, by name (the SPD page, for instance).
  int& Shared(const std::string& key) { return shared_[key]; }

  // Wire steps. Start takes the address byte with its direction bit (bit 0 =
  // read) and answers whether a device acknowledged it; after a refused byte
  // the transaction is finished with Stop.
  bool Start(uint8_t addressByte);
  bool Write(uint8_t byte);
  uint8_t Read(bool ack);
  void Stop();

  // The SMBus protocols, built from the steps (the first data byte on the
  // wire is `first`). False when a byte was not acknowledged; the
  // transaction is then stopped.
  bool Quick(uint8_t address, bool read);
  bool SendByte(uint8_t address, uint8_t value);
  bool ReceiveByte(uint8_t address, uint8_t& value);
  bool WriteByteData(uint8_t address, uint8_t command, uint8_t value);
  bool ReadByteData(uint8_t address, uint8_t command, uint8_t& value);
  bool WriteWordData(uint8_t address, uint8_t command, uint8_t first, uint8_t second);
  bool ReadWordData(uint8_t address, uint8_t command, uint8_t& first, uint8_t& second);
  // Block transfers: the count byte, then the bytes (at most 32 bytes read).
  bool BlockWrite(uint8_t address, uint8_t command, const std::vector<uint8_t>& bytes);
  bool BlockRead(uint8_t address, uint8_t command, std::vector<uint8_t>& bytes);

  // Every finished transaction, one line each (see the header comment).
  const std::vector<std::string>& Transactions() const { return transactions_; }
  // Also appends each line to this file.
  void SetTraceFile(std::filesystem::path file) { traceFile_ = std::move(file); }

 private:
  void Note(const char* format, unsigned value);
  std::string name_;
  std::map<uint8_t, std::shared_ptr<SmbusDevice>> devices_;
  std::map<std::string, int> shared_;
  std::shared_ptr<SmbusDevice> current_;
  bool inTransaction_ = false;
  std::string line_;
  std::vector<std::string> transactions_;
  std::filesystem::path traceFile_;
};

// Device kinds that sit on a bus: each builds one device from its section and
// attaches it (SPD EEPROMs; LED controllers are added here as rows too).
using SmbusDeviceFactory = bool (*)(Machine& machine, SmbusBus& bus, const Section& section, std::string& error);
struct SmbusDeviceKind {
  const char* kind;
  SmbusDeviceFactory create;
};
const std::vector<SmbusDeviceKind>& SmbusDeviceKinds();

// Kinds of sections that drive a bus (host models), and the key that names it.
bool IsSmbusHostKind(std::string_view kind);

// Builds the bus `name` for the host of section `host`: every device section
// of the machine whose bus is `name` is attached, in section order. Problems
// go to machine.errors. "trace = file" in the host section records the bus's
// transactions in that file of the machine folder.
std::shared_ptr<SmbusBus> BuildSmbusBus(Machine& machine, const Section& host, const std::string& name);

// The model factory for the device kinds in models.cpp: it only checks that
// some host drives the bus the device names (the host builds the device).
bool CheckSmbusDevice(Machine& machine, const Section& section, std::string& error);

// The bus a section names ("bus = NAME", default "smbus").
std::string SmbusBusName(const Section& section, const char* key = "bus", const char* fallback = "smbus");

}  // namespace sim
