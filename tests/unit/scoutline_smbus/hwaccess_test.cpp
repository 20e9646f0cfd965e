// The hardware access layer over the simulated driver: the ACPI root pointer
// and RSDT walk to MCFG, and the ECAM page of a PCI function.
#include <algorithm>
#include <cstring>

#include "scoutline/access/hwaccess.h"
#include "scoutline/firmware/firmwaretable.h"
#include "smbus_test_support.h"

namespace {

using smbustest::Root;
namespace fs = std::filesystem;

// MCFG's base is what the ECAM addresses below are computed from. Function 00:1f.2 has device
// 0x1234 and vendor 0x8086, so its first four configuration bytes read as 0x12348086.
const char* kTables = R"(
[acpi MCFG]
base = 0xE0000000

[acpi APIC]
bytes = 41 50 49 43 24 00 00 00 01 00 4B 4F 56 41 53 4D 53 49 4D 4D 41 43 48 20 01 00 00 00 56 59 58 53 01 00 00 00

[pci 00:1f.2]
vendor = 0x8086
device = 0x1234
class = 0x010601
)";

// Both globals outlive a simulated machine. Zeroing them keeps an address found on one case's
// machine from answering for the next.
void ForgetTables() {
  rsdtAddress = 0;
  ecamBase = 0;
}

// A failed mapping gives an empty string, so a comparison with "MCFG" fails instead of reading
// through null. The text is copied before the window is released.
std::string MappedText(uint64_t address, uint32_t length) {
  void *handle = nullptr, *section = nullptr;
  auto* p = static_cast<const char*>(kvio::mapPhysToLin(address, length, &handle, &section));
  if (p == nullptr) return {};
  std::string text(p, length);
  kvio::unmapPhysicalMemory(handle, const_cast<char*>(p), section);
  return text;
}

// Every MapPhysToLin window was given back.
void ExpectWindowsReleased(const std::vector<std::string>& calls) {
  // A running balance of windows: lines with "none" opened nothing and are skipped. It compares
  // counts, not addresses, so two maps and one unmap leave 1.
  int open = 0;
  for (const auto& c : calls) {
    if (c.rfind("mapphys ", 0) == 0 && c.find("none") == std::string::npos) ++open;
    if (c.rfind("unmapphys ", 0) == 0) --open;
  }
  EXPECT_EQ(open, 0);
}

TEST(HardwareAccess, RootPointerLeadsThroughTheRsdtToMcfg) {
  // 0xF0503 lies 3 bytes past a 16-byte boundary, and 0xFFFEC leaves just 20 bytes before
  // 0x100000, so a search that steps by 16 or stops early misses them.
  struct Case {
    const char* name;
    std::string firmware;
    const char* tables;
    bool mcfg;
  } cases[] = {
      {"pointer off the 16-byte grid", "[firmware]\nrsdp = 0xF0503\n", kTables, true},
      {"pointer in the last bytes of the segment", "[firmware]\nrsdp = 0xFFFEC\n", kTables, true},
      {"RSDT without MCFG", "", "[acpi APIC]\nbytes = 41 50 49 43 24 00 00 00\n", false},
      {"no root pointer", "[firmware]\nrsdp = none\n", kTables, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Root root;
    ASSERT_TRUE(root.Machine(c.firmware + c.tables, true));
    ForgetTables();
    // Despite its name, findRsdp returns the physical address of MCFG, or 0 when the walk doesn't
    // reach one.
    const uint32_t mcfg = findRsdp();
    if (c.mcfg) {
      ASSERT_NE(mcfg, 0u);
      EXPECT_EQ(MappedText(mcfg, 4), "MCFG");
    } else {
      EXPECT_EQ(mcfg, 0u);
    }
    ExpectWindowsReleased(root.DriverCalls());
  }
}

TEST(HardwareAccess, EcamPageOfAFunctionIsItsConfigurationSpace) {
  Root root;
  ASSERT_TRUE(root.Machine(kTables, true));
  ForgetTables();
  void* page = nullptr;
  ASSERT_NE(mapPciConfig(page, 0, 0x1F, 2), nullptr);
  EXPECT_EQ(ecamBase, 0xE0000000u);
  uint32_t id = 0;
  std::memcpy(&id, page, 4);
  EXPECT_EQ(id, 0x12348086u);
  kvio::unmapMem(page, kPciPageLength);
  auto calls = root.DriverCalls();
  // Device 0x1F shifted left by 15 is 0xF8000 and function 2 shifted by 12 is 0x2000, which puts
  // the page at 0xE0000000 + 0xFA000.
  EXPECT_NE(std::find(calls.begin(), calls.end(), "mapmem 0xE00FA000 0xFFF"), calls.end());

  // A page that reads all ones is mapped again, the first mapping given back first.
  ASSERT_NE(mapPciConfig(page, 0, 0x1E, 0), nullptr);
  EXPECT_EQ(*static_cast<uint8_t*>(page), 0xFF);
  kvio::unmapMem(page, kPciPageLength);
  calls = root.DriverCalls();
  // Device 0x1E is not in kTables, so it reads all ones. The first three calls come from
  // mapPciConfig, the last from the unmapMem above.
  const std::vector<std::string> want = {"mapmem 0xE00F0000 0xFFF", "unmapmem 0xE00F0000 0xFFF",
                                         "mapmem 0xE00F0000 0xFFF", "unmapmem 0xE00F0000 0xFFF"};
  // Stops the test before end() - 4 could step in front of a shorter log.
  ASSERT_GE(calls.size(), 4u);
  EXPECT_EQ(std::vector<std::string>(calls.end() - 4, calls.end()), want);
}

// Without the firmware-table call, MCFG comes from physical memory. The call's
// presence is decided when the library's tables are built, so these run in
// a process started on the machine.
TEST(HardwareAccess, WithoutTheFirmwareTableCallMcfgIsCopiedFromPhysicalMemory) {
  for (bool withMcfg : {true, false}) {
    SCOPED_TRACE(withMcfg ? "MCFG present" : "no MCFG");
    Root root;
    ASSERT_TRUE(root.Machine(std::string("[firmware]\ntable-interface = absent\n") +
                             (withMcfg ? kTables : "[acpi APIC]\nbytes = 41 50 49 43 24 00 00 00\n")));
    kvio::Uninitialize();
    smbustest::RunInOwnProcess("HardwareAccessOnMachine.DISABLED_McfgFromPhysicalMemory", withMcfg ? 1 : 0);
  }
}

// GoogleTest skips the DISABLED_ prefix in a normal run; the test above starts this one by name,
// with case number 1 for a machine that has MCFG.
TEST(HardwareAccessOnMachine, DISABLED_McfgFromPhysicalMemory) {
  const bool withMcfg = smbustest::CaseNumber() == 1;
  smbustest::BoundDriver driver;
  ASSERT_TRUE(driver.ok);
  // Proves the child really lacks the call; otherwise the table could arrive by the other route
  // and the checks below would show nothing.
  ASSERT_EQ(firmwareTableCall(), nullptr);
  std::vector<uint8_t> buffer(kMcfgBufferSize, 0);
  EXPECT_EQ(getMcfgTable(buffer.data()), withMcfg);
  void* page = nullptr;
  // The return value is not needed: page stays null when there is no ECAM base to map from.
  mapPciConfig(page, 0, 0x1F, 2);
  if (withMcfg) {
    EXPECT_EQ(std::memcmp(buffer.data(), "MCFG", 4), 0);
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(*static_cast<uint16_t*>(page), 0x8086);
    kvio::unmapMem(page, kPciPageLength);
  } else {
    EXPECT_EQ(page, nullptr);
  }
}

}  // namespace
