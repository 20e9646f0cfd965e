// The memory vendor and component tables, the processor identification
// override and the GUID text.
#include <gtest/gtest.h>

#include <set>

#include "scoutline/firmware/cpuinfo.h"
#include "scoutline/guid.h"
#include "scoutline/memory/dramlighting.h"
#include "scoutline/memory/vendortables.h"
#include "temp_root.h"

namespace {

TEST(DramVendorTable, HoldsEveryVendorAndSignatureOnce) {
  size_t signatures = 0;
  // Shared by the whole loop, so a signature listed under two vendors fails as well as one
  // repeated within a vendor. Otherwise the vendor found would depend on the search order.
  std::set<DramSignature> seen;
  for (const auto& [name, list] : DramVendorTable) {
    signatures += list.size();
    for (const auto& s : list) EXPECT_TRUE(seen.insert(s).second) << name;
  }
  EXPECT_EQ(DramVendorTable.size(), 62u);
  EXPECT_EQ(signatures, 119u);
}

TEST(DramVendorTable, SignaturesNameTheirVendor) {
  // The three bytes count together: 04 02 01 is ADATA but 04 02 02 is nobody, and A9 needs 02 as
  // its second byte to be TECLAST. An unknown signature gives an empty name.
  struct Case {
    uint8_t b240, b241, b242;
    const char* vendor;
  } cases[] = {
      {0x52, 0x47, 0x42, "Gskill"},    {0x01, 0x01, 0x01, "Gskill"},     {0x01, 0x02, 0x01, "Gskill"},
      {0x07, 0x01, 0x01, ""},          {0xA9, 0x01, 0x01, ""},           {0xAE, 0x01, 0x01, ""},
      {0xA9, 0x02, 0x01, "TECLAST"},   {0xAE, 0x02, 0x01, "ASINT"},      {0x1C, 0x02, 0x01, "RESERVE28"},
      {0x15, 0x01, 0x01, "RESERVE21"}, {0x30, 0x01, 0x01, "RESERVE48"},  {0x31, 0x01, 0x01, ""},
      {0x04, 0x02, 0x01, "ADATA"},     {0x04, 0x02, 0x02, ""},           {0x0E, 0x01, 0x01, "Veritech"},
      {0xA5, 0x01, 0x01, "Thermaltake"}, {0xA1, 0x02, 0x01, "Thermaltake||AITC"},
      {0x13, 0x01, 0x01, "Silicon Power"}, {0xA6, 0x02, 0x01, "V-color(Ene)"}, {0x00, 0x00, 0x00, ""},
  };
  for (const auto& c : cases)
    EXPECT_EQ(matchDramVendor(c.b240, c.b241, c.b242), c.vendor) << std::hex << int(c.b240) << " " << int(c.b241);
}

TEST(ComponentTables, KeysInTheOrderTheyAreTried) {
  std::vector<std::string> keys;
  // Key and class id are joined into one string, so a swapped id fails just like a changed order.
  for (const auto& [key, clsid] : ThirdPartyDramSolutions) keys.push_back(key + " " + formatGuid(clsid));
  EXPECT_EQ(keys, (std::vector<std::string>{
                      "CorsairVengeance 099B9EEB-5BBA-435C-A89E-212FEEEFA394",
                      "EneTech 05B8E7A3-7D5D-41DE-B6CC-5E6205837FB7",
                      "GALAXGAMER F841BECB-3BDA-4AB1-9F2E-D667FFC06EBA",
                      "KingstonHyperX D152D981-D7D7-4794-9602-73CFC80D6478",
                      "PatriotViper 4DEC904B-9381-4E53-9E1F-7F8168A715F3",
                  }));
  // The size is asserted first, so an extra entry stops the test before the lookup by name.
  ASSERT_EQ(M2Solutions.size(), 1u);
  EXPECT_EQ(formatGuid(M2Solutions.at("M.2 SSD")), "DF392B70-BBFC-4A99-A269-C0B56CDA7757");
}

using CpuIdentification = vyxtest::TempRoot;

TEST_F(CpuIdentification, SimulatedMachineOverridesTheProcessor) {
  // The signature is given without its stepping, which has a line of its own; the extended
  // signature is given whole.
  WriteFile(root_ / "machine/machine.txt",
             "[machine]\nname = x\n\n[cpu]\nvendor = AuthenticAMD\nsignature = 0x5065\nstepping = 4\n"
             "extended-signature = 0x00A20F10\n");
  const auto leaf0 = cpuid(0);
  // The vendor text is spread over the registers in the order EBX, EDX, ECX: "Auth", "enti",
  // "cAMD".
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&leaf0.ebx), 4) +
                std::string(reinterpret_cast<const char*>(&leaf0.edx), 4) +
                std::string(reinterpret_cast<const char*>(&leaf0.ecx), 4),
            "AuthenticAMD");
  // 0x5065 moved up four bits with stepping 4 in the low ones gives 0x50654.
  EXPECT_EQ(cpuid(1).eax, 0x50654u);
  EXPECT_EQ(cpuid(0x80000001).eax, 0x00A20F10u);
  // The map is keyed by the signature without the stepping, so one entry serves each stepping of a
  // processor.
  EXPECT_EQ(ImcDeviceMap.at(0x5065), 0x2085);
  EXPECT_EQ(ImcDeviceMap.count(0x306C), 0u);
}

}  // namespace
