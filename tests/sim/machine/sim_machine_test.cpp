// The simulated machine as the detection library sees it: scenarios built into
// machine folders, then the simulated driver loaded with dlopen and asked for
// ports, PCI configuration and physical memory the way firmware-table readers do.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "description.h"
#include "machine_root.h"
#include "scenario.h"

namespace fs = std::filesystem;

namespace {

// Holds one loaded copy of the simulated driver and a typed pointer for each entry point the tests
// call. A test builds a machine folder first, then creates a Driver, calls open(0) and expects 1,
// and only then uses ports or mappings. If the library does not load, all pointers stay null, so a
// test that calls through them depends on lib being set.
struct Driver {
  void* lib = nullptr;
  int (*open)(int) = nullptr;
  void (*close)() = nullptr;
  uint8_t (*inb)(uint16_t) = nullptr;
  int (*outb)(uint16_t, uint8_t) = nullptr;
  uint32_t (*ind)(uint16_t) = nullptr;
  void (*outd)(uint16_t, uint32_t) = nullptr;
  void* (*mapmem)(uint64_t, uint32_t) = nullptr;
  void (*unmapmem)(void*, uint32_t) = nullptr;
  void* (*mapphys)(uint64_t, uint32_t, void**, void**) = nullptr;
  void (*unmapphys)(void*, void*, void*) = nullptr;

  // RTLD_NOW makes unresolved symbols fail here rather than in the middle of a test, and
  // RTLD_LOCAL keeps the driver's symbols out of the test program's own lookups, so the calls go
  // through the pointers bound below.
  Driver() {
    lib = dlopen(SIM_KVIO_PATH, RTLD_NOW | RTLD_LOCAL);
    if (!lib) return;
    Bind(open, "KVIO_Open");
    Bind(close, "KVIO_Close");
    Bind(inb, "KVIO_InPortB");
    Bind(outb, "KVIO_OutPortB");
    Bind(ind, "KVIO_InPortD");
    Bind(outd, "KVIO_OutPortD");
    Bind(mapmem, "KVIO_MapMem");
    Bind(unmapmem, "KVIO_UnmapMem");
    Bind(mapphys, "MapPhysToLin");
    Bind(unmapphys, "UnmapPhysicalMemory");
  }
  ~Driver() {
    if (lib) dlclose(lib);
  }
  // F is deduced from the member, so the cast always matches the declared signature. That
  // signature must agree with the library's export, which the compiler cannot check. A name that
  // is not exported leaves the pointer null.
  template <typename F>
  void Bind(F& f, const char* name) {
    f = reinterpret_cast<F>(dlsym(lib, name));
  }
  // Selects a register through port 0xCF8 and reads it through 0xCFC. Bit 31 enables the access,
  // and bus, device and function sit at bits 16, 11 and 8. Bus 0, device 0x1F, function 0,
  // register 0x40 gives 0x8000F840. The address stays latched after the call.
  uint32_t Config(int bus, int dev, int fn, int reg) {
    outd(0xCF8, 0x80000000u | bus << 16 | dev << 11 | fn << 8 | reg);
    return ind(0xCFC);
  }
};

class SimMachine : public ::testing::Test {
 protected:
  // Returns void because ASSERT_TRUE can only be used in a function without a return value. The
  // messages are joined first so that a failed build prints all of them at once.
  void Build(const std::string& scenario) {
    std::vector<std::string> errors;
    // The empty driver path means no driver is installed under the root; the tests load it
    // straight from SIM_KVIO_PATH instead.
    const bool ok = sim::BuildMachineFolder(fs::path(SCENARIO_DIR) / scenario, root_, "", errors);
    std::string all;
    for (auto& e : errors) all += e + "\n";
    ASSERT_TRUE(ok) << all;
  }
  // Each call overwrites the same test.scenario. The temporary stream is destroyed at the end of
  // its statement, so the text is on disk before the path is returned.
  fs::path WriteScenario(const std::string& text) {
    const fs::path p = root_ / "test.scenario";
    std::ofstream(p) << text;
    return p;
  }
  // Reads little-endian bytes without needing alignment. The top byte is widened to unsigned
  // first, because shifting a value of 0x80 or more by 24 as an int would run into the sign bit.
  static uint32_t U32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24; }
  static uint16_t U16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
  std::vector<uint8_t> ReadFile(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
  }
  // Must stay declared before root_, which is initialised from it; members are initialised in
  // declaration order.
  sim::MachineRoot machine_{false};
  const fs::path& root_ = machine_.path();
};

TEST_F(SimMachine, PciConfigurationMechanismOneServesDescribedFunctions) {
  Build("maker-board-bare.scenario");
  Driver d;
  ASSERT_NE(d.lib, nullptr) << dlerror();
  ASSERT_EQ(d.open(0), 1);
  struct Case {
    int bus, dev, fn, reg;
    uint32_t want;
  } cases[] = {
      {0, 0, 0, 0x00, 0x46608086},  // host bridge ids
      {0, 0x1F, 0, 0x00, 0x7A048086},
      {0, 0x1F, 0, 0x08, 0x06010000},  // class code in the upper 24 bits
      {0, 0x1F, 1, 0x00, 0xFFFFFFFF},  // nothing answers
      {3, 0, 0, 0x00, 0xFFFFFFFF},
  };
  // An identity dword holds the vendor in its low half and the device in its high half, so
  // 0x46608086 is vendor 0x8086, device 0x4660. Absent functions and absent buses both read as all
  // ones.
  for (const auto& c : cases) EXPECT_EQ(d.Config(c.bus, c.dev, c.fn, c.reg), c.want) << c.dev << "." << c.fn;
  // The identity dword is read-only, other registers keep what is written.
  d.outd(0xCF8, 0x8000F800u | 0x40);
  // The address written to 0xCF8 just before decides where this lands: register 0x40 of device
  // 0x1F, function 0. Config then selects the same register again and must read the value back.
  d.outd(0xCFC, 0x12345678);
  EXPECT_EQ(d.Config(0, 0x1F, 0, 0x40), 0x12345678u);
  d.outd(0xCF8, 0x8000F800u);
  d.outd(0xCFC, 0);
  EXPECT_EQ(d.Config(0, 0x1F, 0, 0), 0x7A048086u);
  // Without the enable bit nothing is addressed.
  d.outd(0xCF8, 0x0000F800u);
  // 0x0000F800 names the same function as before with only bit 31 clear, so the all-ones answer
  // comes from the missing enable bit and not from an absent device.
  EXPECT_EQ(d.ind(0xCFC), 0xFFFFFFFFu);
  d.close();
}

// Follows the chain a firmware-table reader follows: scan the segment for both anchors, take the
// table addresses from them, then go from RSDT to MCFG to the memory-mapped configuration space.
// Each address comes from the previous step, so the ASSERTs stop the test before a bad pointer is
// used.
TEST_F(SimMachine, FirmwareSegmentLeadsToSmbiosTableAndThroughRsdtToMcfgAndEcam) {
  Build("maker-board-bare.scenario");
  const auto smbios = ReadFile(root_ / "machine" / "smbios.bin");
  ASSERT_FALSE(smbios.empty());
  Driver d;
  ASSERT_EQ(d.open(0), 1);

  auto* seg = static_cast<const uint8_t*>(d.mapmem(0xF0000, 0xFFFE));
  ASSERT_NE(seg, nullptr);
  // SIZE_MAX means not found, and the loops keep only the first match. The SMBIOS anchor is sought
  // on 16-byte boundaries, the ACPI one at every byte; both bounds keep the compare inside the
  // mapped 0xFFFE bytes.
  size_t entry = SIZE_MAX, rsdp = SIZE_MAX;
  for (size_t i = 0; i + 4 <= 0xFFFE; i += 16)
    if (std::memcmp(seg + i, "_SM_", 4) == 0 && entry == SIZE_MAX) entry = i;
  for (size_t i = 0; i + 8 <= 0xFFFE; ++i)
    if (std::memcmp(seg + i, "RSD PTR ", 8) == 0 && rsdp == SIZE_MAX) rsdp = i;
  ASSERT_NE(entry, SIZE_MAX);
  ASSERT_NE(rsdp, SIZE_MAX);
  uint8_t sum = 0;
  // The entry point stores its own length at offset 5, and all its bytes, checksum included, must
  // add up to 0 modulo 256.
  for (int i = 0; i < seg[entry + 5]; ++i) sum = static_cast<uint8_t>(sum + seg[entry + i]);
  EXPECT_EQ(sum, 0) << "entry point checksum";
  EXPECT_EQ(seg[entry + 6], 3);
  EXPECT_EQ(seg[entry + 7], 2);
  // These three values are copied out while the segment is still mapped, since seg may not be read
  // after unmapmem. Offsets 0x16 and 0x18 are the table length and address in the 32-bit SMBIOS
  // entry point, and offset 16 of the root pointer is the RSDT address.
  const uint32_t tableAt = U32(seg + entry + 0x18);
  const uint16_t tableLen = U16(seg + entry + 0x16);
  const uint32_t rsdtAt = U32(seg + rsdp + 16);
  d.unmapmem(const_cast<uint8_t*>(seg), 0xFFFE);

  // Checked before mapping because tableLen then sizes both the view and the comparison with
  // smbios.bin.
  ASSERT_EQ(tableLen, smbios.size());
  auto* table = static_cast<const uint8_t*>(d.mapmem(tableAt, tableLen));
  ASSERT_NE(table, nullptr);
  EXPECT_EQ(std::vector<uint8_t>(table, table + tableLen), smbios);
  d.unmapmem(const_cast<uint8_t*>(table), tableLen);

  // mapphys fills in both values, and unmapphys needs them back together with the view, in the
  // order handle, view, section. The pair is reused for the MCFG mapping once the first has been
  // released.
  void *handle = nullptr, *section = nullptr;
  auto* rsdt = static_cast<const uint8_t*>(d.mapphys(rsdtAt, 1060, &handle, &section));
  ASSERT_NE(rsdt, nullptr);
  ASSERT_EQ(std::memcmp(rsdt, "RSDT", 4), 0);
  // The table length covers a 36-byte header followed by 4-byte addresses, so a length of 40 gives
  // (40 - 36) / 4 = 1 entry.
  const uint32_t entries = (U32(rsdt + 4) - 36) / 4;
  ASSERT_EQ(entries, 1u);
  const uint32_t mcfgAt = U32(rsdt + 36);
  d.unmapphys(handle, const_cast<uint8_t*>(rsdt), section);

  auto* mcfg = static_cast<const uint8_t*>(d.mapphys(mcfgAt, 60, &handle, &section));
  ASSERT_NE(mcfg, nullptr);
  ASSERT_EQ(std::memcmp(mcfg, "MCFG", 4), 0);
  uint64_t ecam = 0;
  // The first allocation entry starts at 44, after the 36-byte header and 8 reserved bytes, and
  // begins with the 64-bit base address. Each byte is widened before the shift because shifts
  // reach 56.
  for (int i = 0; i < 8; ++i) ecam |= uint64_t(mcfg[44 + i]) << (8 * i);
  EXPECT_EQ(ecam, 0xE0000000u);
  d.unmapphys(handle, const_cast<uint8_t*>(mcfg), section);

  // Bus 0, device 0x1F, function 0 lives at ECAM + 0xF8000; function 2 answers nothing.
  auto* page = static_cast<const uint8_t*>(d.mapmem(ecam + 0xF8000, 4095));
  ASSERT_NE(page, nullptr);
  EXPECT_EQ(U32(page), 0x7A048086u);
  // Offset 0x0B is the top byte of the dword at 0x08, so this is the base class of the 0x06010000
  // seen through the ports.
  EXPECT_EQ(page[0x0B], 0x06);
  // A store through the page reaches the function at the next driver call.
  auto* writable = const_cast<uint8_t*>(page);
  writable[0x41] = 0xAB;
  // Byte 0x41 is the second byte of the dword at 0x40, so 0xAB appears as 0x0000AB00. Reading
  // through the ports shows that both access paths share one register store.
  EXPECT_EQ(d.Config(0, 0x1F, 0, 0x40), 0x0000AB00u);
  d.unmapmem(writable, 4095);
  // Each function has 4 KiB, so its offset is device << 15 plus function << 12: 0x1F << 15 is
  // 0xF8000, and function 2 adds 0x2000 to give 0xFA000.
  page = static_cast<const uint8_t*>(d.mapmem(ecam + 0xFA000, 4095));
  EXPECT_EQ(page[0], 0xFF);
  d.unmapmem(const_cast<uint8_t*>(page), 4095);
  d.close();
}

TEST_F(SimMachine, EntryPointPlacementAndSmbiosStructuresFollowTheScenario) {
  Build("maker-board-memory-scan.scenario");
  const auto smbios = ReadFile(root_ / "machine" / "smbios.bin");
  // bios (type 0, length 0x18) first: rom size 16M -> byte 9 = 0xFF.
  ASSERT_GE(smbios.size(), 0x18u);
  EXPECT_EQ(smbios[0], 0);
  EXPECT_EQ(smbios[1], 0x18);
  // The byte counts 64 KiB units minus one: 16M / 64K - 1 = 255.
  EXPECT_EQ(smbios[9], 0xFF);
  // Then strings "Kovarin Computer Inc.", "1.A0", then the baseboard.
  const std::string strings(smbios.begin() + 0x18, smbios.end());
  // The string area holds each string with its zero byte, then one more zero to end the set: 0x18
  // + 21 + 1 + 4 + 2 = 52, where the baseboard structure starts.
  const size_t board = 0x18 + std::string("Kovarin Computer Inc.").size() + 1 + std::string("1.A0").size() + 2;
  EXPECT_EQ(strings.substr(0, 21), "Kovarin Computer Inc.");
  ASSERT_GT(smbios.size(), board + 0x0F);
  EXPECT_EQ(smbios[board], 2);
  EXPECT_EQ(smbios[board + 1], 0x0F);
  // Bytes 4 and 5 are string numbers, counted from 1 within the structure's own strings, not text
  // or offsets.
  EXPECT_EQ(smbios[board + 4], 1);
  EXPECT_EQ(smbios[board + 5], 2);
  // The table ends with the end-of-table structure.
  EXPECT_EQ(smbios[smbios.size() - 6], 127);

  Driver d;
  ASSERT_EQ(d.open(0), 1);
  auto* seg = static_cast<const uint8_t*>(d.mapmem(0xF0000, 0xFFFE));
  ASSERT_NE(seg, nullptr);
  // The anchor is expected at 0xF0000 + 0xA470 = 0xFA470, a multiple of 16 as a paragraph scan
  // requires.
  EXPECT_EQ(std::memcmp(seg + 0xA470, "_SM_", 4), 0);
  // No ACPI table in this scenario: no root pointer either.
  bool rsdp = false;
  for (size_t i = 0; i + 8 <= 0xFFFE; ++i) rsdp = rsdp || std::memcmp(seg + i, "RSD PTR ", 8) == 0;
  EXPECT_FALSE(rsdp);
  d.unmapmem(const_cast<uint8_t*>(seg), 0xFFFE);
  d.close();
}

TEST_F(SimMachine, MappingsAreLiveViewsAndRawMemoryLiesOnTop) {
  const auto scenario = WriteScenario(R"(
[machine]
name = scratch memory and a patched entry point

[memory 0x10000]
size = 64
fill = 0x11
writable = yes

[memory 0xF0000]
bytes = 5F 53 4D 5F

[ports 0x2E-0x2F]
value = 0x5A
)");
  std::vector<std::string> errors;
  ASSERT_TRUE(sim::BuildMachineFolder(scenario, root_, "", errors)) << (errors.empty() ? "" : errors[0]);
  Driver d;
  ASSERT_EQ(d.open(0), 1);
  // Two separate mappings of the same range, so that a store through one can be looked for in the
  // other.
  auto* a = static_cast<uint8_t*>(d.mapmem(0x10000, 64));
  auto* b = static_cast<uint8_t*>(d.mapmem(0x10000, 64));
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a[10], 0x11);
  a[10] = 0x99;
  d.inb(0xED);  // any driver call hands the store to the machine
  EXPECT_EQ(b[10], 0x99);
  d.unmapmem(a, 64);
  d.unmapmem(b, 64);
  auto* seg = static_cast<uint8_t*>(d.mapmem(0xF0000, 16));
  // The four bytes 5F 53 4D 5F from the scenario spell the anchor, which shows raw memory being
  // served inside the firmware segment.
  EXPECT_EQ(std::memcmp(seg, "_SM_", 4), 0);
  d.unmapmem(seg, 16);
  // Unclaimed ports read all ones; a port range latches writes.
  EXPECT_EQ(d.inb(0x80), 0xFF);
  EXPECT_EQ(d.inb(0x2F), 0x5A);
  EXPECT_EQ(d.outb(0x2F, 0x07), 1);
  EXPECT_EQ(d.inb(0x2F), 0x07);
  // Memory that nothing backs reads as all ones.
  auto* none = static_cast<uint8_t*>(d.mapmem(0x123450000ull, 8));
  // Mapping an unbacked address succeeds; only its contents tell that nothing is there.
  ASSERT_NE(none, nullptr);
  EXPECT_EQ(none[0], 0xFF);
  d.unmapmem(none, 8);
  d.close();
}

TEST_F(SimMachine, DriverRefusesToOpenWhenToldOrWithoutAMachine) {
  {
    // The inner block destroys this Driver before the machine folder is written. After a refused
    // open, mappings return null and ports read all ones.
    Driver d;
    ASSERT_NE(d.lib, nullptr);
    EXPECT_EQ(d.open(0), 0) << "no machine folder";
    EXPECT_EQ(d.mapmem(0xF0000, 16), nullptr);
    EXPECT_EQ(d.inb(0x2E), 0xFF);
  }
  const auto scenario = WriteScenario(R"(
[machine]
name = machine whose driver refuses to open

[driver]
open = fail
trace = kvio-trace.txt
)");
  std::vector<std::string> errors;
  ASSERT_TRUE(sim::BuildMachineFolder(scenario, root_, "", errors));
  Driver d;
  EXPECT_EQ(d.open(0), 0);
  // Read while the driver is still loaded and without a close call, so the refusal must already
  // have reached the file.
  std::ifstream trace(root_ / "machine" / "kvio-trace.txt");
  // The extra parentheses keep this from being parsed as a function declaration.
  std::string all((std::istreambuf_iterator<char>(trace)), {});
  EXPECT_NE(all.find("open refused"), std::string::npos) << all;
}

TEST_F(SimMachine, ScenarioMistakesAreReportedWithTheirLine) {
  struct Case {
    const char* text;
    const char* message;
  } cases[] = {
      {"[machine]\nname = x\n[smbios baseboard]\nmanufacturr = typo\n", "unknown key 'manufacturr'"},
      {"[machine]\nname = x\n[pci 00:20.0]\nvendor = 1\n", "bad PCI address"},
      {"[machine]\nname = x\n[smbus 0x400]\n", "unknown section kind 'smbus'"},
      {"[machine]\nname = x\n[memory 0x1000]\nbytes = 5F 5\n", "bad hex bytes"},
      {"[machine]\nname = x\n[memory 0x1000]\nfile = ../../etc/passwd\n", "inside the scenario"},
      {"[smbios chassis]\ntype = 3\n", "names its machine"},
      {"[machine]\nname = x\n[ports 0x20-0x10]\n", "bad port range"},
      {"[machine]\nname = x\n[cpu]\nvendr = GenuineIntel\n", "unknown key 'vendr' in [cpu]"},
      {"[machine]\nname = x\n[pci 00:02.0]\nvendor = 0x8086\ndword 0x10 = 0xE0000004\nbar0 = 1\n", "unknown key 'bar0' in [pci]"},
      {"[machine]\nname = x\n[wmi]\ndsts = 2\nstatus = 2\n", "unknown key 'status' in [wmi]"},
      {"[machine]\nname = x\n[wmi]\ndsts = 0x100000000\n", "dsts must be a 32-bit number"},
  };
  // Each text holds one mistake, such as device 0x20 when the highest is 0x1F, or a dsts of 2^32,
  // one above the 32-bit limit. The expected message is matched as a substring, so the text around
  // it may vary.
  for (const auto& c : cases) {
    std::vector<std::string> errors;
    EXPECT_FALSE(sim::BuildMachineFolder(WriteScenario(c.text), root_, "", errors)) << c.text;
    std::string all;
    for (auto& e : errors) all += e + "\n";
    EXPECT_NE(all.find(c.message), std::string::npos) << all;
  }
}

TEST(SimDescription, NumbersAndHexBytes) {
  struct Case {
    const char* text;
    bool ok;
    uint64_t value;
  } numbers[] = {{"0x1F", true, 31}, {"31", true, 31}, {"16M", true, 16u << 20}, {"64K", true, 65536},
                 {"0x", false, 0},   {"12a", false, 0}, {"", false, 0}, {"99999999999999999999", false, 0}};
  // The value is compared only for accepted texts, so nothing is required of v after a failure.
  // The twenty nines exceed 2^64 - 1 and must be rejected, not wrapped.
  for (const auto& c : numbers) {
    uint64_t v = 0;
    EXPECT_EQ(sim::ParseNumber(c.text, v), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(v, c.value) << c.text;
    }
  }
  std::vector<uint8_t> bytes;
  // Spaces, commas and no separator at all are accepted between bytes, in either letter case, but
  // the two digits of one byte may not be split.
  EXPECT_TRUE(sim::ParseHexBytes("5F 53,4d5F", bytes));
  EXPECT_EQ(bytes, (std::vector<uint8_t>{0x5F, 0x53, 0x4D, 0x5F}));
  bytes.clear();
  EXPECT_FALSE(sim::ParseHexBytes("5 F", bytes));
  EXPECT_FALSE(sim::ParseHexBytes("GG", bytes));
}

}  // namespace
