// The SMBus master inside the board's super I/O chip, the host of the
// mainboard LED controllers on Intel boards. Its I/O base comes from the
// chip's logical device 0x0B through the configuration ports 0x2E/0x2F;
// transfers run through the master's data FIFO. The chip is shared with the
// maker's other software, which uses the event "Global\KOVA_SIO_MUTEX" as its
// lock: every access holds it, and nothing touches the chip without it.
#pragma once
#include <cstdint>
#include <vector>

#include "platform/named_lock.h"
#include "scoutline/smbus/smbus.h"

namespace gs {

class NCTSmbus : public Smbus {
 public:
  // Reads the master's I/O base (0 when the chip's lock could not be had).
  NCTSmbus();
  ~NCTSmbus() override = default;

  bool writeByte(uint8_t address, uint8_t command, uint8_t value) override;
  bool readByte(uint8_t address, uint8_t command, uint8_t& value) override;
  bool writeWord(uint8_t address, uint8_t command, uint16_t value) override;
  bool readWord(uint8_t address, uint8_t command, uint16_t& value) override;
  // The device's own length counts; `count` is not used.
  bool readBlock(uint8_t address, uint8_t command, std::vector<uint8_t>& out, size_t count) override;
  bool writeBlock(uint8_t address, uint8_t command, const std::vector<uint8_t>& bytes) override;
  // Not supported by the master.
  bool quickCommand(uint8_t address, bool read) override;
  int typeId() const override { return 28; }

  uint16_t ioBase() const { return base_; }

 private:
  // The master's registers, relative to the base.
  void out(uint8_t reg, uint8_t value);
  uint8_t in(uint8_t reg);
  uint8_t status();
  // Status reads until `done` holds, at most the bound; false when it never did.
  template <typename Done>
  bool pollStatus(uint8_t& value, Done done);
  // The common byte and word transfer; `data` goes into the FIFO first.
  bool transfer(uint8_t address, uint8_t command, uint8_t protocol, const std::vector<uint8_t>& data,
                std::vector<uint8_t>* read, size_t readCount, bool statusBeforeData);
  bool readFifo(std::vector<uint8_t>& out);
  bool usable() const;

  uint16_t base_ = 0;
  platform::NamedLock event_;
};

}  // namespace gs
