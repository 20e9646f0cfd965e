// SPD EEPROMs on a simulated SMBus.
//
// A 256-byte EEPROM has one byte address pointer: a written byte after the
// address sets it, reads return the byte there and move it on (wrapping at
// 256). A 512-byte EEPROM works the same inside a page of 256 bytes; which
// page is seen is bus-wide state, switched by a write to the page-select
// addresses 0x6C (page 0) and 0x6E (page 1) that every such EEPROM on the bus
// answers; a read at 0x6C+1 is acknowledged while page 0 is selected. The
// page after power-up is 0. Writes to the array are acknowledged and dropped
// (write-protected) unless the section makes it writable.
#include <algorithm>
#include <cstdio>
#include <fstream>

#include "smbus_models.h"

namespace sim {

namespace {

constexpr const char* kPageKey = "spd-page";

class SpdPageSelect : public SmbusDevice {
 public:
  SpdPageSelect(SmbusBus& bus, int page) : bus_(bus), page_(page) {}
  bool Start(bool read) override {
    if (read) return page_ == 0 && bus_.Shared(kPageKey) == 0;  // page-address read
    bus_.Shared(kPageKey) = page_;
    return true;
  }
  bool Write(uint8_t) override { return true; }  // don't-care bytes
  uint8_t Read(bool) override { return 0xFF; }

 private:
  SmbusBus& bus_;
  int page_;
};

class SpdEeprom : public SmbusDevice {
 public:
  SpdEeprom(SmbusBus& bus, std::vector<uint8_t> bytes, bool writable, bool nack)
      : bus_(bus), bytes_(std::move(bytes)), writable_(writable), nack_(nack) {}
  bool Start(bool read) override {
    if (nack_) return false;
    firstWrite_ = !read;
    return true;
  }
  bool Write(uint8_t byte) override {
    if (firstWrite_) {
      pointer_ = byte;
      firstWrite_ = false;
      return true;
    }
    if (writable_) bytes_[Offset()] = byte;
    pointer_ = static_cast<uint8_t>(pointer_ + 1);
    return true;
  }
  uint8_t Read(bool) override {
    const uint8_t byte = bytes_[Offset()];
    pointer_ = static_cast<uint8_t>(pointer_ + 1);
    return byte;
  }

 private:
  size_t Offset() {
    const size_t page = bytes_.size() > 256 ? static_cast<size_t>(bus_.Shared(kPageKey) & 1) : 0;
    return page * 256 + pointer_;
  }
  SmbusBus& bus_;
  std::vector<uint8_t> bytes_;
  bool writable_, nack_;
  bool firstWrite_ = false;
  uint8_t pointer_ = 0;
};

struct TypeDefaults {
  const char* name;
  uint8_t code;     // byte 2
  uint8_t byte0;    // size and use of the EEPROM, as the type encodes it
  uint8_t byte1;
  size_t size;
};
// Byte 0/1 as modules of each type carry them: DDR and DDR2 give the base-2
// logarithm of the EEPROM size in byte 1; DDR3 and DDR4 give the total size
// in bits 6-4 of byte 0 (001 = 256, 010 = 512).
constexpr TypeDefaults kTypes[] = {
    {"ddr", 0x07, 0x80, 0x08, 256},
    {"ddr2", 0x08, 0x80, 0x08, 256},
    {"ddr3", 0x0B, 0x92, 0x13, 256},
    {"ddr4", 0x0C, 0x23, 0x11, 512},
};

}  // namespace

bool CreateSpdEeprom(Machine& machine, SmbusBus& bus, const Section& s, std::string& error) {
  uint64_t address = 0;
  if (!ParseNumber(s.argument, address) || address > 0xFE || (address & 1)) {
    error = "bad address '" + s.argument + "' (8-bit, bit 0 clear)";
    return false;
  }
  // The type: a name with its usual first bytes, or the raw byte-2 code.
  const TypeDefaults* type = nullptr;
  uint64_t code = 0;
  const std::string typeText = Lower(s.Get("type", "ddr4"));
  for (const auto& t : kTypes)
    if (typeText == t.name) type = &t;
  if (type == nullptr && (!ParseNumber(typeText, code) || code > 0xFF)) {
    error = "bad type '" + typeText + "' (ddr, ddr2, ddr3, ddr4 or a byte)";
    return false;
  }
  uint64_t size = type ? type->size : 256;
  if (auto v = s.Find("size"); v && (!ParseNumber(*v, size) || (size != 256 && size != 512))) {
    error = "size is 256 or 512";
    return false;
  }
  std::vector<uint8_t> bytes(size, 0);
  if (type) {
    bytes[0] = type->byte0;
    bytes[1] = type->byte1;
    bytes[2] = type->code;
  } else {
    bytes[2] = static_cast<uint8_t>(code);
  }
  if (auto file = s.Find("file")) {
    const std::filesystem::path name(*file);
    bool inside = !name.is_absolute();
    for (const auto& part : name) inside = inside && part != "..";
    std::ifstream in(machine.Folder() / name, std::ios::binary);
    if (!inside || !in) {
      error = "cannot read '" + *file + "'";
      return false;
    }
    std::vector<uint8_t> image((std::istreambuf_iterator<char>(in)), {});
    std::copy_n(image.begin(), std::min(image.size(), bytes.size()), bytes.begin());
  }
  // The lighting signature sits at bytes 240-242 of the last page.
  if (auto sig = s.Find("signature")) {
    std::vector<uint8_t> b;
    if (!ParseHexBytes(*sig, b) || b.size() != 3) {
      error = "signature is three hex bytes";
      return false;
    }
    std::copy(b.begin(), b.end(), bytes.begin() + static_cast<long>(size - 256 + 240));
  }
  if (!ApplyByteLines(s, "bytes ", bytes, error, " (offset inside the EEPROM, hex bytes)")) return false;
  bool writable = false, nack = false;
  if (auto v = s.Find("writable"); v && !ParseFlag(*v, writable)) {
    error = "bad writable flag";
    return false;
  }
  if (auto v = s.Find("nack"); v && !ParseFlag(*v, nack)) {
    error = "bad nack flag";
    return false;
  }
  if (size > 256 && !bus.Find(0x6C)) {
    std::string ignored;
    bus.Attach(0x6C, std::make_shared<SpdPageSelect>(bus, 0), ignored);
    bus.Attach(0x6E, std::make_shared<SpdPageSelect>(bus, 1), ignored);
  }
  return bus.Attach(static_cast<uint8_t>(address), std::make_shared<SpdEeprom>(bus, std::move(bytes), writable, nack),
                    error);
}

}  // namespace sim
