// The simulated machine: address spaces, the built-in devices, and the
// assembly of the physical memory map from the firmware tables.
#include "machine.h"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <sstream>

namespace sim {

namespace {

// Prefix for an error message. A line of 0 means no particular entry is to blame, so the section's
// own line is used; At(s, 12) gives "machine.txt:12: ".
std::string At(const Section& s, int line) {
  return "machine.txt:" + std::to_string(line ? line : s.line) + ": ";
}

// Reads a whole file byte for byte. ok tells only whether the file could be opened, so an empty
// file gives ok true with an empty vector; BuildFirmware therefore tests for emptiness as well.
std::vector<uint8_t> ReadBlob(const std::filesystem::path& path, bool& ok) {
  std::ifstream in(path, std::ios::binary);
  ok = static_cast<bool>(in);
  if (!ok) return {};
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// A file named in the description must stay inside the machine folder.
bool SafeRelative(const std::string& name) {
  // The check works on path components, not on substrings: "a/../b.bin" is refused, "a..b.bin" is
  // accepted. An empty name is refused too.
  const std::filesystem::path p(name);
  if (name.empty() || p.is_absolute()) return false;
  for (const auto& part : p)
    if (part == "..") return false;
  return true;
}

// Firmware tables and configuration space are little-endian, so the low byte goes first whatever
// the host's byte order. The caller must have sized the vector: at + 1 is not checked.
void Put16(std::vector<uint8_t>& b, size_t at, uint16_t v) {
  b[at] = static_cast<uint8_t>(v);
  b[at + 1] = static_cast<uint8_t>(v >> 8);
}
void Put32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}
// Returns the byte that brings the sum of the range to 0 modulo 256: bytes adding up to 0x34 give
// 0xCC. The checksum field must still be 0 when this is called, and the other fields final, or the
// total comes out wrong.
uint8_t Checksum(const uint8_t* p, size_t n) {
  uint8_t sum = 0;
  for (size_t i = 0; i < n; ++i) sum = static_cast<uint8_t>(sum + p[i]);
  return static_cast<uint8_t>(0x100 - sum);
}

// Plain bytes: ROM unless writable.
class BlobMemory : public MemoryDevice {
 public:
  BlobMemory(std::vector<uint8_t> bytes, bool writable) : bytes_(std::move(bytes)), writable_(writable) {}
  // Offsets past the stored bytes read 0xFF, the same value ReadPhysical gives for an address no
  // region covers.
  void Read(uint64_t offset, uint8_t* out, size_t length) override {
    for (size_t i = 0; i < length; ++i) out[i] = offset + i < bytes_.size() ? bytes_[offset + i] : 0xFF;
  }
  // A store to a read-only blob is dropped without an error. WritePhysical still counts those
  // bytes as taken, so ROM on top shields writable memory below it.
  void Write(uint64_t offset, const uint8_t* data, size_t length) override {
    if (!writable_) return;
    for (size_t i = 0; i < length && offset + i < bytes_.size(); ++i) bytes_[offset + i] = data[i];
  }

 private:
  std::vector<uint8_t> bytes_;
  bool writable_;
};

// PCI configuration mechanism 1: the address latch at 0xCF8, the data window
// at 0xCFC-0xCFF.
class PciConfigPorts : public PortDevice {
 public:
  // Keeps a reference, not ownership: the machine owns this device through its port list and must
  // stay at the same address. Functions are looked up on each access, so one added or replaced
  // later is seen at once.
  explicit PciConfigPorts(Machine& machine) : machine_(machine) {}
  // The register comes from the latch and the byte lane from the port. With dword 0x12345678
  // selected, a two-byte read at 0xCFE shifts by 16 and returns 0x1234. Without a selected
  // function all ones come back, which is how a bus scan recognises an empty slot.
  uint32_t In(uint16_t port, int width) override {
    if (port == 0xCF8 && width == 4) return address_;
    if (port < 0xCFC) return 0xFFFFFFFFu;
    auto fn = Target();
    const uint32_t dword = fn ? fn->ReadConfig(static_cast<uint16_t>(address_ & 0xFC)) : 0xFFFFFFFFu;
    const int shift = (port - 0xCFC) * 8;
    const uint64_t mask = width == 4 ? 0xFFFFFFFFull : (1ull << (8 * width)) - 1;
    return static_cast<uint32_t>((dword >> shift) & mask);
  }
  bool Out(uint16_t port, int width, uint32_t value) override {
    // Only a four-byte access at exactly 0xCF8 reaches the latch. Other writes that start below
    // 0xCFC are accepted and leave it alone.
    if (port == 0xCF8 && width == 4) {
      address_ = value;
      return true;
    }
    if (port < 0xCFC) return true;
    if (auto fn = Target()) {
      const int lane = port - 0xCFC;
      // Builds one enable bit per byte lane. A one-byte write of 0x12 at 0xCFE has lane 2, so the
      // mask is 0x04 and the value becomes 0x00120000. The final & 0x0F drops lanes beyond the
      // dword.
      uint8_t mask = static_cast<uint8_t>(((1u << width) - 1) << lane) & 0x0F;
      fn->WriteConfig(static_cast<uint16_t>(address_ & 0xFC), value << (8 * lane), mask);
    }
    return true;
  }

 private:
  // Decodes the latch: bit 31 enables the cycle, then bus, device and function follow. 0x8000FA44
  // selects bus 0, device 0x1F, function 2, and the callers take register 0x44 from the low byte.
  // With bit 31 clear nothing is selected.
  std::shared_ptr<PciFunction> Target() {
    if ((address_ & 0x80000000u) == 0) return nullptr;
    PciAddress a{static_cast<uint8_t>(address_ >> 16), static_cast<uint8_t>((address_ >> 11) & 0x1F),
                 static_cast<uint8_t>((address_ >> 8) & 7)};
    return machine_.FindPci(a);
  }
  Machine& machine_;
  uint32_t address_ = 0;
};

// ECAM: every function's configuration space at base + bus<<20 | dev<<15 | fn<<12.
class EcamMemory : public MemoryDevice {
 public:
  EcamMemory(Machine& machine, uint8_t startBus) : machine_(machine), startBus_(startBus) {}
  // Works one dword at a time and looks the function up again for each, because a range may cross
  // into the next function. Four bytes at offset 0xFFE take lanes 2 and 3 of register 0xFFC, then
  // lanes 0 and 1 of register 0 at offset 0x1000.
  void Read(uint64_t offset, uint8_t* out, size_t length) override {
    for (size_t i = 0; i < length;) {
      const uint64_t at = offset + i;
      auto fn = Function(at);
      const uint16_t reg = static_cast<uint16_t>(at & 0xFFC);
      const uint32_t dword = fn ? fn->ReadConfig(reg) : 0xFFFFFFFFu;
      for (unsigned lane = at & 3; lane < 4 && i < length; ++lane, ++i) out[i] = static_cast<uint8_t>(dword >> (8 * lane));
    }
  }
  // Gathers the bytes that fall into one dword and passes them on as a single WriteConfig. A
  // two-byte store at register 0x3E arrives as register 0x3C with mask 0x0C; the lanes outside the
  // mask hold 0 in value, so a function must honour the mask.
  void Write(uint64_t offset, const uint8_t* data, size_t length) override {
    for (size_t i = 0; i < length;) {
      const uint64_t at = offset + i;
      auto fn = Function(at);
      uint32_t value = 0;
      uint8_t mask = 0;
      for (unsigned lane = at & 3; lane < 4 && i < length; ++lane, ++i) {
        value |= static_cast<uint32_t>(data[i]) << (8 * lane);
        mask |= static_cast<uint8_t>(1u << lane);
      }
      if (fn) fn->WriteConfig(static_cast<uint16_t>(at & 0xFFC), value, mask);
    }
  }

 private:
  // Splits a window offset into bus, device and function. With start bus 0, offset 0xFB0A0 is bus
  // 0, device 0x1F, function 3, register 0xA0. The bus is summed in 64 bits so that a number above
  // 255 is caught before the cast would wrap it.
  std::shared_ptr<PciFunction> Function(uint64_t at) {
    const uint64_t bus = startBus_ + (at >> 20);
    if (bus > 255) return nullptr;
    return machine_.FindPci({static_cast<uint8_t>(bus), static_cast<uint8_t>((at >> 15) & 0x1F),
                             static_cast<uint8_t>((at >> 12) & 7)});
  }
  Machine& machine_;
  uint8_t startBus_;
};

// A [ports first-last] range: a latch per port, starting at `value`.
class LatchPorts : public PortDevice {
 public:
  // Both ends are inclusive, hence the + 1: 0x80-0x80 holds one byte. first must not exceed last,
  // which ParsePortRange guarantees for BuildPorts.
  LatchPorts(uint16_t first, uint16_t last, uint8_t value, bool writable)
      : first_(first), bytes_(static_cast<size_t>(last - first) + 1, value), writable_(writable) {}
  // Assembles a wide read from consecutive ports, lowest port in the low byte. FindPort picks the
  // device by the first port alone, so an access may run over the end of the range; those bytes
  // read 0xFF, and Out drops them.
  uint32_t In(uint16_t port, int width) override {
    uint32_t v = 0;
    for (int i = 0; i < width; ++i) {
      const size_t at = static_cast<size_t>(port - first_) + i;
      v |= static_cast<uint32_t>(at < bytes_.size() ? bytes_[at] : 0xFF) << (8 * i);
    }
    return v;
  }
  bool Out(uint16_t port, int width, uint32_t value) override {
    if (!writable_) return true;
    for (int i = 0; i < width; ++i) {
      const size_t at = static_cast<size_t>(port - first_) + i;
      if (at < bytes_.size()) bytes_[at] = static_cast<uint8_t>(value >> (8 * i));
    }
    return true;
  }

 private:
  uint16_t first_;
  std::vector<uint8_t> bytes_;
  bool writable_;
};

// Accepts "first-last" or a single port, which becomes a range of one. The outputs are set only on
// success; a reversed range or a value above 0xFFFF fails.
bool ParsePortRange(const std::string& text, uint16_t& first, uint16_t& last) {
  const size_t dash = text.find('-');
  uint64_t a = 0, b = 0;
  if (dash == std::string::npos) {
    if (!ParseNumber(text, a)) return false;
    b = a;
  } else if (!ParseNumber(text.substr(0, dash), a) || !ParseNumber(text.substr(dash + 1), b)) {
    return false;
  }
  if (a > 0xFFFF || b > 0xFFFF || a > b) return false;
  first = static_cast<uint16_t>(a);
  last = static_cast<uint16_t>(b);
  return true;
}

// Fills the configuration space in layers, each overriding the one before: the image file, then
// the named keys, then the "dword" lines. A bad value is reported and skipped and the function is
// still added, so one mistake doesn't make the device vanish. Only a bad or duplicate address
// prevents that.
void BuildPci(Machine& m, const Section& s) {
  PciAddress address;
  if (!ParsePciAddress(s.argument, address)) {
    m.errors.push_back(At(s, 0) + "bad PCI address '" + s.argument + "' (want bus:device.function in hex)");
    return;
  }
  auto space = std::make_shared<ConfigSpace>();
  if (auto file = s.Find("file")) {
    bool ok = SafeRelative(*file);
    std::vector<uint8_t> image = ok ? ReadBlob(m.Folder() / *file, ok) : std::vector<uint8_t>{};
    if (!ok) m.errors.push_back(At(s, 0) + "cannot read configuration image '" + *file + "'");
    // An image shorter than 4096 bytes, such as a 256-byte dump, leaves the rest 0; a longer one
    // is cut.
    std::copy_n(image.begin(), std::min<size_t>(image.size(), 4096), space->Bytes().begin());
  }
  // Looks up an optional key, checks its number against the limit and hands it to apply. An absent
  // key leaves the byte from the image in place.
  auto number = [&](const char* key, uint64_t limit, auto apply) {
    if (auto v = s.Find(key)) {
      uint64_t n = 0;
      if (!ParseNumber(*v, n) || n > limit) m.errors.push_back(At(s, 0) + "bad value for " + key);
      else apply(n);
    }
  };
  auto& b = space->Bytes();
  number("vendor", 0xFFFF, [&](uint64_t n) { b[0] = uint8_t(n), b[1] = uint8_t(n >> 8); });
  number("device", 0xFFFF, [&](uint64_t n) { b[2] = uint8_t(n), b[3] = uint8_t(n >> 8); });
  number("revision", 0xFF, [&](uint64_t n) { b[8] = uint8_t(n); });
  // The class code is three bytes, lowest first: 0x0C0500 puts 0x00 at offset 9, 0x05 at 10 and
  // 0x0C at 11.
  number("class", 0xFFFFFF, [&](uint64_t n) { b[9] = uint8_t(n), b[10] = uint8_t(n >> 8), b[11] = uint8_t(n >> 16); });
  number("header-type", 0xFF, [&](uint64_t n) { b[0x0E] = uint8_t(n); });
  number("subsystem", 0xFFFFFFFF, [&](uint64_t n) { space->SetDword(0x2C, uint32_t(n)); });
  // Offsets must be multiples of 4 up to 0xFFC, because SetDword would otherwise round them down
  // silently and change another register. When an offset is repeated, the last line wins.
  for (const auto& e : s.entries) {
    if (e.key.rfind("dword ", 0) != 0) continue;
    uint64_t off = 0, v = 0;
    if (!ParseNumber(e.key.substr(6), off) || off > 0xFFC || off % 4 != 0 || !ParseNumber(e.value, v) ||
        v > 0xFFFFFFFF) {
      m.errors.push_back(At(s, e.line) + "bad '" + e.key + "' line");
      continue;
    }
    space->SetDword(static_cast<uint16_t>(off), static_cast<uint32_t>(v));
  }
  std::string error;
  if (!m.AddPciFunction(address, space, error)) m.errors.push_back(At(s, 0) + error);
}

// Unless told otherwise the range starts at 0xFF and can be written, whereas a [memory] section is
// read-only by default. AddPorts refuses a range that overlaps one already claimed.
void BuildPorts(Machine& m, const Section& s) {
  uint16_t first = 0, last = 0;
  uint64_t value = 0xFF;
  bool writable = true;
  if (!ParsePortRange(s.argument, first, last)) {
    m.errors.push_back(At(s, 0) + "bad port range '" + s.argument + "'");
    return;
  }
  if (auto v = s.Find("value"); v && (!ParseNumber(*v, value) || value > 0xFF))
    m.errors.push_back(At(s, 0) + "bad value");
  if (auto v = s.Find("writable"); v && !ParseFlag(*v, writable)) m.errors.push_back(At(s, 0) + "bad writable flag");
  std::string error;
  if (!m.AddPorts(first, last, std::make_shared<LatchPorts>(first, last, uint8_t(value), writable), error))
    m.errors.push_back(At(s, 0) + error);
}

// Builds the contents in order: the file, the hex bytes appended after it, and then size, which
// cuts the result or pads it with fill. Four hex bytes with size 0x10 and fill 0xFF give those
// four followed by twelve 0xFF.
void BuildMemory(Machine& m, const Section& s) {
  uint64_t base = 0;
  if (!ParseNumber(s.argument, base)) {
    m.errors.push_back(At(s, 0) + "bad memory address '" + s.argument + "'");
    return;
  }
  std::vector<uint8_t> bytes;
  if (auto file = s.Find("file")) {
    bool ok = SafeRelative(*file);
    if (ok) bytes = ReadBlob(m.Folder() / *file, ok);
    if (!ok) m.errors.push_back(At(s, 0) + "cannot read '" + *file + "'");
  }
  if (auto hex = s.Find("bytes")) {
    std::vector<uint8_t> more;
    if (!ParseHexBytes(*hex, more)) m.errors.push_back(At(s, 0) + "bad hex bytes");
    bytes.insert(bytes.end(), more.begin(), more.end());
  }
  if (auto size = s.Find("size")) {
    uint64_t n = 0, fill = 0;
    if (!ParseNumber(*size, n) || n > (1ull << 32)) {
      m.errors.push_back(At(s, 0) + "bad size");
    } else {
      if (auto f = s.Find("fill"); f && (!ParseNumber(*f, fill) || fill > 0xFF)) m.errors.push_back(At(s, 0) + "bad fill");
      bytes.resize(n, static_cast<uint8_t>(fill));
    }
  }
  bool writable = false;
  if (auto v = s.Find("writable"); v && !ParseFlag(*v, writable)) m.errors.push_back(At(s, 0) + "bad writable flag");
  if (bytes.empty()) {
    m.errors.push_back(At(s, 0) + "memory region without bytes");
    return;
  }
  // Taken before the move, since the vector's size can't be relied on afterwards.
  const uint64_t size = bytes.size();
  m.AddMemory(base, size, std::make_shared<BlobMemory>(std::move(bytes), writable));
}

// The firmware's view of its tables: the 0xF0000 segment with the SMBIOS
// entry point and the ACPI root pointer, the SMBIOS structure table, the RSDT
// and the tables it lists, and the ECAM window that MCFG announces.
void BuildFirmware(Machine& m) {
  // Stands in when there is no [firmware] section, so the lookups below find no key and the
  // default addresses apply.
  const Section empty;
  const Section* fw = m.Text().Find("firmware");
  const Section& s = fw ? *fw : empty;
  // Resolves one address key. An absent key gives the fallback, "none" clears present, and a bad
  // number is reported and replaced by the fallback. Values stop at 32 bits because the entry
  // point, RSDT and RSDP store them in 32-bit fields.
  auto address = [&](const char* key, uint64_t fallback, bool& present) {
    present = true;
    auto v = s.Find(key);
    if (!v) return fallback;
    if (Lower(*v) == "none") {
      present = false;
      return uint64_t{0};
    }
    uint64_t n = 0;
    if (!ParseNumber(*v, n) || n > 0xFFFFFFFFull) {
      m.errors.push_back(At(s, 0) + "bad address for " + key);
      return fallback;
    }
    return n;
  };
  bool smbiosAnchor = true, rsdpPresent = true, tableOk = true, acpiOk = true;
  const uint64_t entryAt = address("smbios-entry", 0xF0A00, smbiosAnchor);
  const uint64_t tableAt = address("smbios-table", 0x7F000000, tableOk);
  const uint64_t rsdpAt = address("rsdp", 0xF0500, rsdpPresent);
  const uint64_t acpiAt = address("acpi-tables", 0x7F100000, acpiOk);

  std::vector<uint8_t> segment(0x10000, 0);
  // Added after the segment, so a table placed inside it lies on top.
  std::vector<std::pair<uint64_t, std::vector<uint8_t>>> blobs;

  bool ok = false;
  const auto smbios = ReadBlob(m.Folder() / "smbios.bin", ok);
  if (!smbios.empty()) {
    blobs.emplace_back(tableAt, smbios);
    if (smbiosAnchor && entryAt >= 0xF0000 && entryAt + 0x1F <= 0x100000) {
      unsigned major = 2, minor = 8;
      bool vok = false;
      const auto vtext = ReadBlob(m.Folder() / "smbios-version", vok);
      // A missing or unreadable version file gives an empty text; sscanf then converts nothing and
      // 2.8 stays in force.
      std::sscanf(std::string(vtext.begin(), vtext.end()).c_str(), "%u.%u", &major, &minor);
      std::vector<uint8_t> ep(0x1F, 0);
      std::memcpy(ep.data(), "_SM_", 4);
      ep[5] = 0x1F;
      ep[6] = static_cast<uint8_t>(major);
      ep[7] = static_cast<uint8_t>(minor);
      Put16(ep, 8, 0x100);  // largest structure
      std::memcpy(ep.data() + 0x10, "_DMI_", 5);
      Put16(ep, 0x16, static_cast<uint16_t>(std::min<size_t>(smbios.size(), 0xFFFF)));
      Put32(ep, 0x18, static_cast<uint32_t>(tableAt));
      Put16(ep, 0x1C, 0);
      // The version again as two nibbles: 3.2 becomes 0x32.
      ep[0x1E] = static_cast<uint8_t>(((major & 0xF) << 4) | (minor & 0xF));
      // The inner checksum covers the 15 bytes from "_DMI_" on and must be stored first, because
      // the outer one at offset 4 sums all 31 bytes, this one included.
      ep[0x15] = Checksum(ep.data() + 0x10, 0x0F);
      ep[4] = Checksum(ep.data(), 0x1F);
      std::copy(ep.begin(), ep.end(), segment.begin() + static_cast<long>(entryAt - 0xF0000));
    } else if (smbiosAnchor) {
      m.errors.push_back(At(s, 0) + "smbios-entry must lie in 0xF0000-0xFFFE0");
    }
  }

  // ACPI: the RSDT lists every table of acpi/ but the ones reached otherwise.
  std::vector<std::pair<std::string, std::vector<uint8_t>>> tables;
  std::error_code ec;
  // With an error code the iterator doesn't throw when it is constructed: a missing acpi folder is
  // simply an empty loop, and then neither RSDT nor RSDP is built.
  for (const auto& file : std::filesystem::directory_iterator(m.Folder() / "acpi", ec)) {
    const std::string name = file.path().filename().string();
    // Eight characters are a four-letter signature plus ".bin", as in "APIC.bin"; other names are
    // ignored.
    if (name.size() != 8 || file.path().extension() != ".bin") continue;
    const std::string sig = name.substr(0, 4);
    if (sig == "RSDT" || sig == "XSDT" || sig == "DSDT" || sig == "FACS" || sig == "RSD ") continue;
    bool rok = false;
    auto bytes = ReadBlob(file.path(), rok);
    if (rok && !bytes.empty()) tables.emplace_back(sig, std::move(bytes));
  }
  // Directory order is unspecified. Sorting by signature gives each table the same address and
  // RSDT slot for the same set of files.
  std::sort(tables.begin(), tables.end());
  if (!tables.empty() && acpiOk) {
    // A 36-byte ACPI header followed by one 32-bit pointer per table.
    std::vector<uint8_t> rsdt(36 + 4 * tables.size(), 0);
    std::memcpy(rsdt.data(), "RSDT", 4);
    Put32(rsdt, 4, static_cast<uint32_t>(rsdt.size()));
    rsdt[8] = 1;
    std::memcpy(rsdt.data() + 10, "KOVASM", 6);
    std::memcpy(rsdt.data() + 16, "SIMMACH ", 8);
    Put32(rsdt, 24, 1);
    std::memcpy(rsdt.data() + 28, "VYXS", 4);
    Put32(rsdt, 32, 1);
    // The tables follow the RSDT, each rounded up to 16 bytes. With two tables the RSDT is 44
    // bytes long, so at 0x7F100000 the first table lands at 0x7F100030; if that one is 0x5A bytes,
    // the second lands at 0x7F100090.
    uint64_t next = (acpiAt + rsdt.size() + 15) & ~uint64_t{15};
    for (size_t i = 0; i < tables.size(); ++i) {
      Put32(rsdt, 36 + 4 * i, static_cast<uint32_t>(next));
      auto& bytes = tables[i].second;
      const uint64_t size = bytes.size();
      // Copied rather than moved: the MCFG search at the end still reads the tables.
      blobs.emplace_back(next, bytes);
      next = (next + size + 15) & ~uint64_t{15};
    }
    // Only now are all pointers in place, so the checksum has to come after the loop.
    rsdt[9] = Checksum(rsdt.data(), rsdt.size());
    blobs.emplace_back(acpiAt, rsdt);
    if (rsdpPresent && rsdpAt >= 0xF0000 && rsdpAt + 20 <= 0x100000) {
      std::vector<uint8_t> rsdp(20, 0);
      std::memcpy(rsdp.data(), "RSD PTR ", 8);
      std::memcpy(rsdp.data() + 9, "KOVASM", 6);
      Put32(rsdp, 16, static_cast<uint32_t>(acpiAt));
      rsdp[8] = Checksum(rsdp.data(), 20);
      std::copy(rsdp.begin(), rsdp.end(), segment.begin() + static_cast<long>(rsdpAt - 0xF0000));
    } else if (rsdpPresent) {
      m.errors.push_back(At(s, 0) + "rsdp must lie in 0xF0000-0xFFFEC");
    }
  }
  m.AddMemory(0xF0000, 0x10000, std::make_shared<BlobMemory>(std::move(segment), false));
  for (auto& [at, bytes] : blobs) {
    const uint64_t size = bytes.size();
    m.AddMemory(at, size, std::make_shared<BlobMemory>(std::move(bytes), false));
  }

  // ECAM from the first allocation of MCFG.
  for (const auto& [sig, bytes] : tables) {
    // 56 bytes reach just to the end bus of the first allocation: a 36-byte header, 8 reserved
    // bytes, then the base at 44, the start bus at 54 and the end bus at 55.
    if (sig != "MCFG" || bytes.size() < 56) continue;
    uint64_t base = 0;
    for (int i = 0; i < 8; ++i) base |= static_cast<uint64_t>(bytes[44 + i]) << (8 * i);
    const uint8_t startBus = bytes[54], endBus = bytes[55];
    if (endBus < startBus) {
      m.errors.push_back("acpi/MCFG.bin: end bus below start bus");
      break;
    }
    // One megabyte per bus, both ends included: buses 0 to 255 give a window of 0x10000000 bytes.
    m.AddMemory(base, (static_cast<uint64_t>(endBus - startBus) + 1) << 20, std::make_shared<EcamMemory>(m, startBus));
  }
}

}  // namespace

bool ParsePciAddress(std::string_view text, PciAddress& address) {
  unsigned bus = 0, dev = 0, fn = 0;
  char tail = 0;
  const std::string t = Trim(text);
  // The trailing %c catches leftovers: "00:1f.3" converts three fields and passes, "00:1f.3x"
  // converts four and fails. The numbers are hexadecimal, so device 31 is written 1f.
  if (std::sscanf(t.c_str(), "%x:%x.%x%c", &bus, &dev, &fn, &tail) != 3) return false;
  if (bus > 255 || dev > 31 || fn > 7) return false;
  address = {static_cast<uint8_t>(bus), static_cast<uint8_t>(dev), static_cast<uint8_t>(fn)};
  return true;
}

// The full 4096 bytes always exist, and the accessors mask offsets with 0xFFC, so no 16-bit offset
// can leave the array.
ConfigSpace::ConfigSpace() : bytes_(4096, 0) {}

uint32_t ConfigSpace::ReadConfig(uint16_t offset) { return Dword(offset); }

// A write from the simulated software. The dwords at 0x00 (vendor and device) and 0x08 (revision
// and class) are read-only; other registers keep exactly the bytes the mask selects. Mask 0x04
// with value 0x00120000 changes only offset + 2.
void ConfigSpace::WriteConfig(uint16_t offset, uint32_t value, uint8_t byteMask) {
  offset &= 0xFFC;
  if (offset == 0x00 || offset == 0x08) return;
  for (int i = 0; i < 4; ++i)
    if (byteMask & (1u << i)) bytes_[offset + i] = static_cast<uint8_t>(value >> (8 * i));
}

// Sets a register while the machine is being described, past the read-only rule of WriteConfig;
// the identification dwords can be set this way.
void ConfigSpace::SetDword(uint16_t offset, uint32_t value) {
  offset &= 0xFFC;
  for (int i = 0; i < 4; ++i) bytes_[offset + i] = static_cast<uint8_t>(value >> (8 * i));
}

uint32_t ConfigSpace::Dword(uint16_t offset) const {
  offset &= 0xFFC;
  uint32_t v = 0;
  for (int i = 0; i < 4; ++i) v |= static_cast<uint32_t>(bytes_[offset + i]) << (8 * i);
  return v;
}

// Ranges include both ends, so 0xCF8-0xCFF and 0xCFF-0xD00 collide. On a collision error is filled
// and the list stays as it was. With no overlaps, FindPort's result doesn't depend on the order of
// addition.
bool Machine::AddPorts(uint16_t first, uint16_t last, std::shared_ptr<PortDevice> device, std::string& error) {
  for (const auto& r : ports_) {
    if (first <= r.last && r.first <= last) {
      char buf[96];
      std::snprintf(buf, sizeof buf, "ports 0x%04X-0x%04X overlap 0x%04X-0x%04X", first, last, r.first, r.last);
      error = buf;
      return false;
    }
  }
  ports_.push_back({first, last, std::move(device)});
  return true;
}

bool Machine::AddPciFunction(PciAddress address, std::shared_ptr<PciFunction> function, std::string& error) {
  if (pci_.count(address)) {
    error = "PCI function defined twice";
    return false;
  }
  pci_[address] = std::move(function);
  return true;
}

// Unlike AddPciFunction this takes the address whether or not it is occupied.
void Machine::ReplacePciFunction(PciAddress address, std::shared_ptr<PciFunction> function) {
  pci_[address] = std::move(function);
}

// Overlaps are allowed, and the order of calls decides which region is on top. An empty region, or
// one whose end wraps past 64 bits, is dropped without a report.
void Machine::AddMemory(uint64_t base, uint64_t size, std::shared_ptr<MemoryDevice> device) {
  if (size == 0 || base + size < base) return;
  memory_.push_back({base, size, std::move(device)});
}

std::shared_ptr<PciFunction> Machine::FindPci(PciAddress address) const {
  auto it = pci_.find(address);
  return it == pci_.end() ? nullptr : it->second;
}

// The pointer stays owned by the port list. first is set only when a device is found.
PortDevice* Machine::FindPort(uint16_t port, uint16_t& first) {
  for (auto& r : ports_) {
    if (port >= r.first && port <= r.last) {
      first = r.first;
      return r.device.get();
    }
  }
  return nullptr;
}

uint32_t Machine::PortIn(uint16_t port, int width) {
  uint16_t first = 0;
  if (auto* d = FindPort(port, first)) return d->In(port, width);
  return width == 4 ? 0xFFFFFFFFu : width == 2 ? 0xFFFFu : 0xFFu;
}

// A write that no device claims counts as done, so the driver library reports a refusal only when
// a device returns false or no machine is loaded.
bool Machine::PortOut(uint16_t port, int width, uint32_t value) {
  uint16_t first = 0;
  if (auto* d = FindPort(port, first)) return d->Out(port, width, value);
  return true;
}

// Starts from all 0xFF for uncovered addresses and lets each overlapping region write over it. A
// region hidden under a later one is still read, which matters for a device whose reads have
// effects. address + length must not wrap; the driver's Map refuses such ranges.
void Machine::ReadPhysical(uint64_t address, uint8_t* out, size_t length) {
  std::memset(out, 0xFF, length);
  // Regions in order of addition: a later region lies on top of an earlier one.
  for (auto& r : memory_) {
    // Clips the request to the region. For 0x20 bytes at 0xEFFF0 and a region at 0xF0000, lo is
    // 0xF0000 and hi 0xF0010: the device reads 0x10 bytes at its offset 0 into out + 0x10.
    const uint64_t lo = std::max(address, r.base);
    const uint64_t hi = std::min(address + length, r.base + r.size);
    if (lo >= hi) continue;
    r.device->Read(lo - r.base, out + (lo - address), static_cast<size_t>(hi - lo));
  }
}

// Walks the regions from last added to first and marks each byte once a region has it, so the
// layering matches ReadPhysical but every byte reaches at most one device. Bytes no region covers
// are lost.
void Machine::WritePhysical(uint64_t address, const uint8_t* data, size_t length) {
  // The topmost region that covers a byte takes it.
  std::vector<bool> taken(length, false);
  for (auto it = memory_.rbegin(); it != memory_.rend(); ++it) {
    const uint64_t lo = std::max(address, it->base);
    const uint64_t hi = std::min(address + length, it->base + it->size);
    // Without an overlap i starts at length and end is 0, so the loop below doesn't run.
    size_t i = lo < hi ? static_cast<size_t>(lo - address) : length;
    const size_t end = lo < hi ? static_cast<size_t>(hi - address) : 0;
    // Hands over each run of unclaimed bytes as one write. If an upper region took the middle of
    // the range, a lower one gets two separate calls, before and after it.
    while (i < end) {
      while (i < end && taken[i]) ++i;
      size_t j = i;
      while (j < end && !taken[j]) taken[j++] = true;
      if (j > i) it->device->Write(address + i - it->base, data + i, j - i);
      i = j;
    }
  }
}

namespace {

// The keys each built-in section kind knows ("dword 0x.." lines aside).
struct BuiltInKind {
  const char* kind;
  std::vector<const char*> keys;
};

// Both the list of accepted keys and the test for which sections LoadMachine builds itself. A key
// newly read by a Build function must be added here too, or every use of it is reported as
// unknown.
const std::vector<BuiltInKind>& BuiltInKinds() {
  static const std::vector<BuiltInKind> kinds = {
      {"machine", {"name"}},
      {"cpu", {"vendor", "signature", "stepping", "extended-signature"}},
      {"driver", {"open", "trace", "services"}},
      {"firmware", {"table-interface", "smbios-entry", "smbios-table", "rsdp", "acpi-tables"}},
      {"pci", {"vendor", "device", "revision", "class", "header-type", "subsystem", "file"}},
      {"ports", {"value", "writable"}},
      {"memory", {"file", "bytes", "size", "fill", "writable"}},
  };
  return kinds;
}

// A misspelt key would silently describe another machine: report it.
void CheckKeys(Machine& m, const Section& s, const BuiltInKind& kind) {
  for (const auto& e : s.entries) {
    // BuildPci checks the offset and value of these lines itself.
    if (s.kind == "pci" && e.key.rfind("dword ", 0) == 0) continue;
    bool known = false;
    for (const char* k : kind.keys) known = known || e.key == k;
    if (!known) m.errors.push_back(At(s, e.line) + "unknown key '" + e.key + "' in [" + s.kind + "]");
  }
}

}  // namespace

bool IsBuiltInKind(std::string_view kind) {
  for (const auto& k : BuiltInKinds())
    if (kind == k.kind) return true;
  return false;
}

// Returns null only when the folder has no regular machine.txt. Other problems are collected in
// errors and the machine is still returned, so the caller has to look there.
std::unique_ptr<Machine> LoadMachine(const std::filesystem::path& folder) {
  std::error_code ec;
  if (!std::filesystem::is_regular_file(folder / "machine.txt", ec)) return nullptr;
  // On the heap, so that the references devices keep to the machine stay valid when the pointer is
  // moved to its owner.
  auto m = std::make_unique<Machine>(folder);
  m->MutableText() = ReadDescription((folder / "machine.txt").string());
  m->errors = m->Text().errors;
  for (const auto& s : m->Text().sections)
    for (const auto& k : BuiltInKinds())
      if (s.kind == k.kind) CheckKeys(*m, s, k);

  std::string error;
  // Claimed before the [ports] sections are read, so a section that overlaps 0xCF8-0xCFF is the
  // one refused and reported.
  m->AddPorts(0xCF8, 0xCFF, std::make_shared<PciConfigPorts>(*m), error);
  for (const auto* s : m->Text().OfKind("pci")) BuildPci(*m, *s);
  for (const auto* s : m->Text().OfKind("ports")) BuildPorts(*m, *s);
  BuildFirmware(*m);
  // Device models, in the order of their sections.
  for (const auto& s : m->Text().sections) {
    // These were handled above or, for memory, follow below. Models run after them, so they find
    // the described PCI functions and firmware tables in place, and memory they add lies over the
    // tables.
    if (IsBuiltInKind(s.kind)) continue;
    const ModelKind* kind = nullptr;
    for (const auto& k : ModelKinds())
      if (s.kind == k.kind) kind = &k;
    if (kind == nullptr) {
      m->errors.push_back(At(s, 0) + "unknown section kind '" + s.kind + "'");
      continue;
    }
    // A known kind without a create function has nothing to build at this point and is no error.
    if (kind->create == nullptr) continue;
    std::string why;
    if (!kind->create(*m, s, why)) m->errors.push_back(At(s, 0) + s.kind + ": " + why);
  }
  // Raw memory last: it lies on top of everything (broken anchors, flash images).
  for (const auto* s : m->Text().OfKind("memory")) BuildMemory(*m, *s);
  return m;
}

}  // namespace sim
