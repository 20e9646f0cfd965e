// One SMBus LED controller of the board: a 16-bit register space behind an
// auto-incrementing register pointer, reached over a shared SMBus host, and a
// firmware id text that tells the controller's generation. Every transfer
// holds the mutex "Global\KOVA_LUMO_SMBUS_MUTEX", shared with the maker's
// other lighting processes; when it cannot be had in time the operation fails
// without touching the bus.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/named_lock.h"
#include "scoutline/smbus/smbus.h"

// Firmware generations: 1 other or unreadable, 2 and 3 by the id text, 4 the
// generation whose boards the mainboard step leaves alone.
constexpr int kGenerationOther = 1;
constexpr int kGeneration2 = 2;
constexpr int kGeneration3 = 3;
constexpr int kGeneration4 = 4;

// Registers of the controller.
constexpr uint16_t kRegChannelCount = 0xC1;
constexpr uint16_t kRegChannelValues = 0xC8;
constexpr uint16_t kRegChannelKinds = 0xE0;
constexpr uint16_t kRegChain = 0xAA;  // 0xAA to 0xAD
constexpr uint16_t kRegFirmwareId = 0x1000;
constexpr int kFirmwareIdBytes = 16;

// The 16 id bytes as text: a zero byte becomes the character '0'.
std::string firmwareIdText(const std::vector<uint8_t>& bytes);
// Generation from an id text; `withGeneration4` for the full detection.
int generationFromId(const std::string& text, bool withGeneration4);

class BaseEc3572 {
 public:
  virtual ~BaseEc3572() = default;
  virtual bool readRegister(uint16_t reg, uint8_t& value) = 0;
  virtual bool writeRegister(uint16_t reg, uint8_t value) = 0;
  virtual bool readRegisterWord(uint16_t reg, uint16_t& value) = 0;
  virtual bool writeRegisterWord(uint16_t reg, uint16_t value) = 0;
  virtual bool readRegisters(uint16_t reg, std::vector<uint8_t>& out, int count) = 0;
  virtual bool writeRegisters(uint16_t reg, const std::vector<uint8_t>& bytes) = 0;
  // readRegisters / writeRegisters on the register as this generation lays it out.
  virtual bool readMappedRegisters(uint16_t reg, std::vector<uint8_t>& out, int count);
  virtual bool writeMappedRegisters(uint16_t reg, const std::vector<uint8_t>& bytes);
  virtual void setAddress(uint8_t) {}
  virtual void getAddress(uint8_t&) {}
  virtual bool isAbsent(uint8_t address) = 0;
  virtual int firmwareGeneration() = 0;
  virtual bool reservedOperation() = 0;
  // Reads at the current register pointer; the caller holds the mutex.
  virtual bool readData(std::vector<uint8_t>& out, int count) = 0;
  // Loads the register pointer; the caller holds the mutex.
  virtual bool selectRegister(uint16_t reg) = 0;
  virtual bool readRegistersAt(uint16_t reg, std::vector<uint8_t>& out, int count) = 0;
  virtual int detectFirmwareGeneration() = 0;

  // The register that readMappedRegisters uses for `reg` under `generation`.
  static uint16_t remap(uint16_t reg, int generation);

 protected:
  // Generation from the id text read with readRegisters; 4 is not told apart.
  int detectBaseGeneration();

  int32_t generation = 0;  // 0 while not known
};

class Ec3572 : public BaseEc3572 {
 public:
  Ec3572(std::shared_ptr<gs::Smbus> controller, uint8_t address);

  bool readRegister(uint16_t reg, uint8_t& value) override;
  bool writeRegister(uint16_t reg, uint8_t value) override;
  bool readRegisterWord(uint16_t reg, uint16_t& value) override;
  bool writeRegisterWord(uint16_t reg, uint16_t value) override;
  bool readRegisters(uint16_t reg, std::vector<uint8_t>& out, int count) override;
  bool writeRegisters(uint16_t reg, const std::vector<uint8_t>& bytes) override;
  void setAddress(uint8_t address) override { address_ = address; }
  void getAddress(uint8_t& address) override { address = address_; }
  bool isAbsent(uint8_t address) override;
  int firmwareGeneration() override;
  bool reservedOperation() override { return false; }
  bool readData(std::vector<uint8_t>& out, int count) override;
  bool selectRegister(uint16_t reg) override;
  bool readRegistersAt(uint16_t reg, std::vector<uint8_t>& out, int count) override;
  int detectFirmwareGeneration() override;
  virtual int baseFirmwareGeneration();

 private:
  bool blockCapable() const;
  // `count` bytes as words (high byte first) and a last byte, for hosts
  // without block transfers; the first failing read fails it.
  bool readWordsAndByte(std::vector<uint8_t>& out, size_t count);
  // Runs `work` holding the mutex; false without running it when the mutex
  // could not be had in time.
  template <typename Work>
  bool locked(Work work);

  uint8_t address_;
  std::shared_ptr<gs::Smbus> controller_;
  platform::NamedLock mutex_;
};
