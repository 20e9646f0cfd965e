// The platform's firmware-table reader and the firmware-table call over it.
#include <gtest/gtest.h>

#include "platform/firmware.h"
#include "scoutline/firmware/firmwaretable.h"
#include "temp_root.h"

namespace {

class Firmware : public vyxtest::TempRoot {};

// Builds a zeroed table with its signature in bytes 0 to 3 and its length in byte 4. One length
// byte is enough for the 60 and 40 used here; a length above 255 would need the next byte too.
std::string Table(const char* signature, size_t length) {
  std::string t(length, '\0');
  t.replace(0, 4, signature);
  t[4] = static_cast<char>(length);
  return t;
}

TEST_F(Firmware, SimulatedMachineServesItsTables) {
  // The explicit 12 keeps the embedded zeros. The bytes are two bare structures of six each: a
  // four-byte header and two closing zeros.
  WriteFile(root_ / "machine/smbios.bin", std::string("\x02\x04\x00\x00\x00\x00\x7F\x04\x01\x00\x00\x00", 12));
  WriteFile(root_ / "machine/smbios-version", "3.4\n");
  WriteFile(root_ / "machine/acpi/MCFG.bin", Table("MCFG", 60));
  WriteFile(root_ / "machine/acpi/SSDT.bin", Table("XXXX", 40));  // not what its name says
  WriteFile(root_ / "machine/acpi/TINY.bin", "TINY");
  // A well-formed table outside the acpi folder, so that "../secret" below can only be refused for
  // its name, not for its content.
  WriteFile(root_ / "machine/secret.bin", Table("MCFG", 60));

  EXPECT_EQ(platform::firmware::SmbiosTable().size(), 12u);
  EXPECT_EQ(platform::firmware::SmbiosEntryVersion().major, 3);
  EXPECT_EQ(platform::firmware::SmbiosEntryVersion().minor, 4);
  EXPECT_EQ(platform::firmware::AcpiTable("MCFG").size(), 60u);
  for (const char* refused : {"SSDT", "TINY", "DSDT", "../secret", "mcfg", "MCFGX", ""})
    EXPECT_TRUE(platform::firmware::AcpiTable(refused).empty()) << refused;

  // The firmware-table call: size first, then the bytes with the raw SMBIOS header.
  const auto call = firmwareTableCall();
  ASSERT_NE(call, nullptr);
  // 20 is the 8-byte raw header plus the 12 table bytes.
  EXPECT_EQ(call(kProviderRsmb, 0, nullptr, 0), 20u);
  uint8_t small[4] = {0xEE, 0xEE, 0xEE, 0xEE};
  EXPECT_EQ(call(kProviderRsmb, 0, small, sizeof small), 20u);
  EXPECT_EQ(small[0], 0xEE) << "a short buffer is not written";
  uint8_t raw[20] = {};
  ASSERT_EQ(call(kProviderRsmb, 0, raw, sizeof raw), 20u);
  EXPECT_EQ(raw[1], 3);
  EXPECT_EQ(raw[2], 4);
  // Byte 4 starts the header's length field, which counts the table without the header; the table
  // itself begins at byte 8.
  EXPECT_EQ(raw[4], 12);
  EXPECT_EQ(raw[8], 0x02);
  EXPECT_EQ(call(kProviderAcpi, kTableMcfg, nullptr, 0), 60u);
  EXPECT_EQ(call(0x12345678, 0, nullptr, 0), 0u);
}

TEST_F(Firmware, MachineWithoutTablesAnswersNoTable) {
  std::filesystem::create_directories(root_ / "machine");
  EXPECT_TRUE(platform::firmware::SmbiosTable().empty());
  EXPECT_EQ(platform::firmware::SmbiosEntryVersion().major, 0);
  EXPECT_TRUE(platform::firmware::AcpiTable("MCFG").empty());
  // Without a table the size is 0, not the 8 bytes of a lone header.
  EXPECT_EQ(firmwareTableCall()(kProviderRsmb, 0, nullptr, 0), 0u);
}

}  // namespace
