// Scenario -> machine folder.
#include "scenario.h"

#include <cstring>
#include <fstream>
#include <set>

#include "machine.h"
#include "outside_world.h"

namespace sim {

namespace {

// The kind sets how AppendTyped stores a field: a string leaves its number in one byte, a rom size
// is converted to a block count, and the others are little-endian numbers of 1, 2, 4 or 8 bytes.
enum class FieldKind { String, Byte, Word, Dword, Qword, RomSize };

struct Field {
  const char* key;
  // Counted from the start of the structure, so the first free offset is 4, after the type, length
  // and handle.
  uint8_t offset;
  FieldKind kind;
  // Used for a numeric field whose key is absent. String and RomSize fields leave their byte at
  // zero instead.
  uint64_t fallback;
};

struct StructureKind {
  const char* name;
  uint8_t type;
  // Size of the formatted area with its 4-byte header. Each field's offset plus width must fit in
  // it: bios has 0x18 = 24 bytes, and its last one-byte field is at 23.
  uint8_t length;
  std::vector<Field> fields;
};

// The structures a scenario can write by name, with the SMBIOS layout of
// their formatted area; anything else is written as [smbios raw].
const std::vector<StructureKind>& StructureKinds() {
  // Order matters within a structure. Strings are numbered as the fields are walked, and rom-size
  // has to stand before rom-size-byte, as both write offset 9.
  static const std::vector<StructureKind> kinds = {
      {"bios", 0, 0x18,
       {{"vendor", 4, FieldKind::String, 0},
        {"version", 5, FieldKind::String, 0},
        {"segment", 6, FieldKind::Word, 0xF000},
        {"release-date", 8, FieldKind::String, 0},
        {"rom-size", 9, FieldKind::RomSize, 0},
        {"rom-size-byte", 9, FieldKind::Byte, 0},
        {"characteristics", 10, FieldKind::Qword, 0x08},
        {"release-major", 20, FieldKind::Byte, 0xFF},
        {"release-minor", 21, FieldKind::Byte, 0xFF},
        {"ec-major", 22, FieldKind::Byte, 0xFF},
        {"ec-minor", 23, FieldKind::Byte, 0xFF}}},
      {"system", 1, 0x1B,
       {{"manufacturer", 4, FieldKind::String, 0},
        {"product", 5, FieldKind::String, 0},
        {"version", 6, FieldKind::String, 0},
        {"serial", 7, FieldKind::String, 0},
        {"wake-up", 24, FieldKind::Byte, 6},
        {"sku", 25, FieldKind::String, 0},
        {"family", 26, FieldKind::String, 0}}},
      {"baseboard", 2, 0x0F,
       {{"manufacturer", 4, FieldKind::String, 0},
        {"product", 5, FieldKind::String, 0},
        {"version", 6, FieldKind::String, 0},
        {"serial", 7, FieldKind::String, 0},
        {"asset-tag", 8, FieldKind::String, 0},
        {"features", 9, FieldKind::Byte, 0x09},
        {"location", 10, FieldKind::String, 0},
        {"chassis-handle", 11, FieldKind::Word, 0},
        {"board-type", 13, FieldKind::Byte, 0x0A},
        {"contained", 14, FieldKind::Byte, 0}}},
      {"chassis", 3, 0x15,
       {{"manufacturer", 4, FieldKind::String, 0},
        {"type", 5, FieldKind::Byte, 3},
        {"version", 6, FieldKind::String, 0},
        {"serial", 7, FieldKind::String, 0},
        {"asset-tag", 8, FieldKind::String, 0},
        {"boot-state", 9, FieldKind::Byte, 3},
        {"power-state", 10, FieldKind::Byte, 3},
        {"thermal-state", 11, FieldKind::Byte, 3},
        {"security", 12, FieldKind::Byte, 3},
        {"oem", 13, FieldKind::Dword, 0},
        {"height", 17, FieldKind::Byte, 0},
        {"cords", 18, FieldKind::Byte, 0},
        {"contained-count", 19, FieldKind::Byte, 0},
        {"contained-length", 20, FieldKind::Byte, 0}}},
  };
  return kinds;
}

std::string Where(const Description& d, int line) { return d.name + ":" + std::to_string(line) + ": "; }

// Writes the low bytes of v, lowest first, and drops the rest: 0x1234 with size 2 becomes 34 12.
// The vector is not grown, so at + size must lie within it.
void PutLe(std::vector<uint8_t>& b, size_t at, uint64_t v, int size) {
  for (int i = 0; i < size; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

// Returns the byte that brings the sum of the table to 0 modulo 256: a sum of 0x30 gives 0xD0. The
// checksum byte itself must still be zero when this runs.
uint8_t AcpiChecksum(const std::vector<uint8_t>& t) {
  uint8_t sum = 0;
  for (uint8_t b : t) sum = static_cast<uint8_t>(sum + b);
  return static_cast<uint8_t>(0x100 - sum);
}

// Fills a zeroed formatted area field by field while collecting the strings, then appends the
// area, the strings and the closing zeros to the table.
void AppendTyped(const Description& d, const Section& s, const StructureKind& kind, uint16_t handle,
                 std::vector<uint8_t>& table, std::vector<std::string>& errors) {
  std::vector<uint8_t> formatted(kind.length, 0);
  formatted[0] = kind.type;
  formatted[1] = kind.length;
  std::vector<std::string> strings;
  // These two keys are accepted for every structure kind; the field loop adds the kind's own keys,
  // and whatever is left over is reported afterwards.
  std::set<std::string> known = {"length", "handle"};
  for (const auto& f : kind.fields) {
    known.insert(f.key);
    auto v = s.Find(f.key);
    if (f.kind == FieldKind::String) {
      // A missing or empty string keeps number 0, which SMBIOS reads as no string. An empty one
      // must not enter the set, where its lone zero would look like the end. Numbers start at 1,
      // hence the size after the push.
      if (v && !v->empty()) {
        strings.push_back(*v);
        formatted[f.offset] = static_cast<uint8_t>(strings.size());
      }
      continue;
    }
    uint64_t n = f.fallback;
    if (v && !ParseNumber(*v, n)) errors.push_back(Where(d, s.line) + "bad number for " + f.key);
    if (f.kind == FieldKind::RomSize) {
      if (!v) continue;
      // SMBIOS stores the size as 64 KiB blocks minus one: 1 MiB is 16 blocks and gives 15, 16 MiB
      // gives 255. Larger sizes stay at 255, and anything below one block gives 0.
      n = n >= 65536 ? std::min<uint64_t>(n / 65536 - 1, 255) : 0;
    } else if (!v && s.Find("rom-size") && std::string(f.key) == "rom-size-byte") {
      // Offset 9 already holds the converted rom-size, and the fallback of 0 would erase it. If
      // the scenario gives both keys, rom-size-byte is written later and wins.
      continue;
    }
    const int size = f.kind == FieldKind::Word ? 2 : f.kind == FieldKind::Dword ? 4 : f.kind == FieldKind::Qword ? 8 : 1;
    PutLe(formatted, f.offset, n, size);
  }
  for (const auto& e : s.entries)
    if (!known.count(e.key)) errors.push_back(Where(d, e.line) + "unknown key '" + e.key + "' for " + kind.name);
  PutLe(formatted, 2, handle, 2);
  uint64_t n = 0;
  if (auto v = s.Find("handle")) {
    // Only the stored number changes; the counter in BuildSmbios moves on as usual. If the third
    // structure sets its own handle, the fourth still gets 3.
    if (ParseNumber(*v, n) && n <= 0xFFFF) PutLe(formatted, 2, n, 2);
    else errors.push_back(Where(d, s.line) + "bad handle");
  }
  // A length that lies about the formatted area (for broken tables).
  if (auto v = s.Find("length")) {
    // Changes the length byte alone: the area appended below keeps its kind.length bytes.
    if (ParseNumber(*v, n) && n <= 0xFF) formatted[1] = static_cast<uint8_t>(n);
    else errors.push_back(Where(d, s.line) + "bad length");
  }
  table.insert(table.end(), formatted.begin(), formatted.end());
  for (const auto& str : strings) {
    table.insert(table.end(), str.begin(), str.end());
    table.push_back(0);
  }
  // A string set ends with two zeros. The string "ab" gives 61 62 00 00, where the first zero is
  // its own; with no strings both zeros are added here.
  if (strings.empty()) table.push_back(0);
  table.push_back(0);
}

// The bytes go into the table as written, so the scenario supplies the header and handle itself,
// and the strings follow them.
void AppendRaw(const Description& d, const Section& s, std::vector<uint8_t>& table, std::vector<std::string>& errors) {
  std::vector<uint8_t> bytes;
  for (const auto& e : s.entries) {
    if (e.key != "bytes" && e.key != "string" && e.key != "terminate")
      errors.push_back(Where(d, e.line) + "unknown key '" + e.key + "' for raw");
  }
  for (const auto* e : s.All("bytes"))
    if (!ParseHexBytes(e->value, bytes)) errors.push_back(Where(d, e->line) + "bad hex bytes");
  bool terminate = true;
  if (auto v = s.Find("terminate"); v && !ParseFlag(*v, terminate)) errors.push_back(Where(d, s.line) + "bad terminate flag");
  table.insert(table.end(), bytes.begin(), bytes.end());
  const auto strings = s.All("string");
  for (const auto* e : strings) {
    // With terminate off, the strings "ab" and "cd" run together as 61 62 63 64 and no zeros
    // follow, which leaves the structure open.
    table.insert(table.end(), e->value.begin(), e->value.end());
    if (terminate) table.push_back(0);
  }
  if (terminate) {
    if (strings.empty()) table.push_back(0);
    table.push_back(0);
  }
}

// Takes a table's content from file, else from bytes, else generates it, which is possible for
// MCFG alone. Failures are told through errors; the return value is true in every case.
bool BuildAcpi(const Description& d, const std::filesystem::path& scenarioDir, const std::filesystem::path& acpiDir,
               std::vector<std::string>& errors) {
  for (const auto* s : d.OfKind("acpi")) {
    const std::string sig = s->argument;
    bool good = sig.size() == 4;
    // The signature becomes the name of the output file, so limiting it to these characters also
    // keeps separators and dots out of the path.
    for (char c : sig) good = good && ((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'));
    if (!good) {
      errors.push_back(Where(d, s->line) + "ACPI signature must be four upper-case letters or digits");
      continue;
    }
    std::vector<uint8_t> table;
    if (auto file = s->Find("file")) {
      std::ifstream in(scenarioDir / *file, std::ios::binary);
      if (!in) errors.push_back(Where(d, s->line) + "cannot read " + *file);
      table.assign(std::istreambuf_iterator<char>(in), {});
    } else if (auto hex = s->Find("bytes")) {
      if (!ParseHexBytes(*hex, table)) errors.push_back(Where(d, s->line) + "bad hex bytes");
    } else if (sig == "MCFG") {
      // Without start-bus and end-bus the entry covers buses 0 to 255, the full range of its
      // one-byte fields.
      uint64_t base = 0, segment = 0, start = 0, end = 255;
      if (!ParseNumber(s->Get("base"), base)) errors.push_back(Where(d, s->line) + "MCFG needs base = address");
      if (auto v = s->Find("segment"); v && !ParseNumber(*v, segment)) errors.push_back(Where(d, s->line) + "bad segment");
      if (auto v = s->Find("start-bus"); v && (!ParseNumber(*v, start) || start > 255)) errors.push_back(Where(d, s->line) + "bad start-bus");
      if (auto v = s->Find("end-bus"); v && (!ParseNumber(*v, end) || end > 255)) errors.push_back(Where(d, s->line) + "bad end-bus");
      // 60 bytes are the 36-byte ACPI header, 8 reserved bytes and one 16-byte allocation entry,
      // which starts at 44 with the base address.
      table.assign(60, 0);
      std::memcpy(table.data(), "MCFG", 4);
      PutLe(table, 4, table.size(), 4);
      table[8] = 1;
      std::memcpy(table.data() + 10, "KOVASM", 6);
      // The header's text fields have a fixed width and no terminator, so the name is padded with
      // a space to 8 bytes.
      std::memcpy(table.data() + 16, "SIMMACH ", 8);
      PutLe(table, 24, 1, 4);
      std::memcpy(table.data() + 28, "VYXS", 4);
      PutLe(table, 32, 1, 4);
      PutLe(table, 44, base, 8);
      PutLe(table, 52, segment, 2);
      table[54] = static_cast<uint8_t>(start);
      table[55] = static_cast<uint8_t>(end);
      // Has to be the last write to the table: the sum covers the other fields, and byte 9 is
      // still zero at this point.
      table[9] = AcpiChecksum(table);
    } else {
      errors.push_back(Where(d, s->line) + "ACPI table " + sig + " needs file = or bytes =");
      continue;
    }
    std::ofstream out(acpiDir / (sig + ".bin"), std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(table.data()), static_cast<std::streamsize>(table.size()));
    // Checked after the write, so a file that could not be opened is reported as well.
    if (!out) errors.push_back("cannot write " + (acpiDir / (sig + ".bin")).string());
  }
  return true;
}

}  // namespace

// Appends the structures in section order to whatever table already holds. The result is false if
// errors has any entry, including those from before the call.
bool BuildSmbios(const Description& d, std::vector<uint8_t>& table, std::string& version,
                 std::vector<std::string>& errors) {
  version = "2.8";
  bool end = true;
  uint16_t handle = 0;
  for (const auto& s : d.sections) {
    if (s.kind != "smbios") continue;
    // A section without an argument holds settings for the whole table. It may stand anywhere,
    // since version and end take effect after the loop.
    if (s.argument.empty()) {
      for (const auto& e : s.entries) {
        if (e.key == "version") version = e.value;
        else if (e.key == "end") {
          if (!ParseFlag(e.value, end)) errors.push_back(Where(d, e.line) + "bad end flag");
        } else errors.push_back(Where(d, e.line) + "unknown key '" + e.key + "' for smbios");
      }
      continue;
    }
    const std::string what = Lower(s.argument);
    if (what == "raw") {
      AppendRaw(d, s, table, errors);
      // A raw structure uses up a number although its bytes carry their own handle, so later
      // structures are still numbered by position.
      ++handle;
      continue;
    }
    const StructureKind* kind = nullptr;
    for (const auto& k : StructureKinds())
      if (what == k.name) kind = &k;
    if (!kind) {
      errors.push_back(Where(d, s.line) + "unknown SMBIOS structure '" + s.argument + "'");
      continue;
    }
    AppendTyped(d, s, *kind, handle++, table, errors);
  }
  // An empty table gets no end marker, which lets BuildMachineFolder see that there is nothing to
  // write.
  if (end && !table.empty()) {
    // The end-of-table structure: type 127, length 4, the next handle with its low byte first, and
    // an empty string set. After three structures it is 7F 04 03 00 00 00.
    const uint8_t tail[] = {127, 4, static_cast<uint8_t>(handle), static_cast<uint8_t>(handle >> 8), 0, 0};
    table.insert(table.end(), std::begin(tail), std::end(tail));
  }
  return errors.empty();
}

bool BuildMachineFolder(const std::filesystem::path& scenario, const std::filesystem::path& root,
                        const std::filesystem::path& driver, std::vector<std::string>& errors) {
  const Description d = ReadDescription(scenario.string());
  // Replaces whatever the caller's list held, so the final result reflects this build alone.
  errors = d.errors;
  if (!d.Find("machine") || d.Find("machine")->Get("name").empty())
    errors.push_back(d.name + ": a scenario names its machine: [machine] name = ...");

  namespace fs = std::filesystem;
  const fs::path folder = root / "machine";
  std::error_code ec;
  // Starting from an empty folder keeps blobs of an earlier scenario out of this one. The error
  // code checked below is that of create_directories, which overwrites this one.
  fs::remove_all(folder, ec);
  fs::create_directories(folder / "acpi", ec);
  if (ec) {
    errors.push_back("cannot create " + folder.string());
    return false;
  }

  std::vector<uint8_t> smbios;
  std::string version;
  BuildSmbios(d, smbios, version, errors);
  if (!smbios.empty()) {
    std::ofstream(folder / "smbios.bin", std::ios::binary)
        .write(reinterpret_cast<const char*>(smbios.data()), static_cast<std::streamsize>(smbios.size()));
    std::ofstream(folder / "smbios-version") << version << "\n";
  }
  BuildAcpi(d, scenario.parent_path(), folder / "acpi", errors);

  // Everything else is the machine's own text, with the files it names.
  std::ofstream text(folder / "machine.txt");
  text << "# Built from " << scenario.filename().string() << "\n";
  for (const auto& s : d.sections) {
    // These kinds are turned into files or services by the builders in this function. [driver] is
    // read by DriverServicesOf too, but stays in the machine's text.
    if (s.kind == "smbios" || s.kind == "acpi" || s.kind == "driver-service" || s.kind == "console") continue;
    for (const auto& line : s.lines) text << line << "\n";
    text << "\n";
    if (auto file = s.Find("file")) {
      const fs::path name(*file);
      bool inside = !name.is_absolute();
      // Refuses each path with a ".." part, even one like a/../b.bin that would end up inside.
      // Absolute paths are refused because joining one to the folder would discard the folder.
      for (const auto& part : name) inside = inside && part != "..";
      if (!inside) {
        errors.push_back(Where(d, s.line) + "file must be a path inside the scenario's folder");
        continue;
      }
      // copy_file does not create folders, so the one above the target has to exist first.
      fs::create_directories((folder / name).parent_path(), ec);
      fs::copy_file(scenario.parent_path() / name, folder / name, fs::copy_options::overwrite_existing, ec);
      if (ec) errors.push_back(Where(d, s.line) + "cannot copy " + *file);
    }
  }
  // Flushes the text to disk; LoadMachine reads this file further down and could otherwise see
  // only part of it.
  text.close();
  WriteConsoleUser(d, folder, errors);

  // Read even when no driver is given, so mistakes in these sections are still reported; only the
  // installation depends on the driver.
  const std::vector<DriverService> services = DriverServicesOf(d, errors);
  if (!driver.empty()) {
    const fs::path system32 = root / "drive_c" / "Windows" / "System32";
    fs::create_directories(system32, ec);
    fs::copy_file(driver, system32 / "KvIO3.dll", fs::copy_options::overwrite_existing, ec);
    if (ec) errors.push_back("cannot install the driver from " + driver.string());
    InstallDriverServices(root, services, errors);
  }

  // The machine must build from what was written.
  if (auto m = LoadMachine(folder)) {
    for (const auto& e : m->errors) errors.push_back(e);
  } else {
    errors.push_back("machine.txt was not written");
  }
  // False after any recorded mistake, even though the folder may be largely written by then.
  return errors.empty();
}

}  // namespace sim
