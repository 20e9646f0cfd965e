// The maker's ACPI-WMI device on a simulated machine ([wmi] of machine.txt)
// and its absence elsewhere.
#include <gtest/gtest.h>

#include "platform/acpi_wmi.h"
#include "temp_root.h"

namespace {

namespace wmi = platform::acpi_wmi;
using AcpiWmi = vyxtest::TempRoot;

const wchar_t* const kClass = L"KOVAZNTWMI_WMNB";
const wchar_t* const kInstance = L"ACPI\\PNP0C14\\ZNT_0";

TEST_F(AcpiWmi, NotPresentWithoutTheSection) {
  EXPECT_FALSE(wmi::FirstInstanceName(kClass));  // not a simulated machine
  WriteFile(root_ / "machine/machine.txt", "[machine]\nname = x\n");
  EXPECT_FALSE(wmi::FirstInstanceName(kClass));
  // The 7 is a marker: a call that fails must leave the caller's status as it was.
  uint32_t status = 7;
  EXPECT_FALSE(wmi::ExecMethod(kClass, kInstance, L"DSTS", 0x130021, &status));
  EXPECT_EQ(status, 7u);
}

TEST_F(AcpiWmi, MethodsAnswerFromTheSection) {
  // A missing or unreadable dsts value makes only DSTS fail, and devs = no makes only DEVS fail. A
  // negative value arrives as its unsigned 32-bit pattern, so -2 gives 0xFFFFFFFE. Another class
  // name hides the device altogether.
  struct Case {
    std::string section;
    bool present;
    bool dstsRuns;
    uint32_t status;
    bool devsRuns;
  } cases[] = {
      {"[wmi]\ndsts = 2\n", true, true, 2, true},
      {"[WMI]\ndsts = 0x10002\ndevs = no\n", true, true, 0x10002, false},
      {"[wmi]\ndsts = -2\n", true, true, 0xFFFFFFFE, true},
      {"[wmi]\n", true, false, 0, true},
      {"[wmi]\ndsts = lots\n", true, false, 0, true},
      {"[wmi]\nclass = OTHER\ndsts = 2\n", false, false, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.section);
    // The file is rewritten for each case within one process, so the answers have to follow its
    // current content.
    WriteFile(root_ / "machine/machine.txt", "[machine]\nname = x\n" + c.section);
    // The class is asked for in lower case here and in upper case below; both must find it.
    const auto instance = wmi::FirstInstanceName(L"kovazntwmi_wmnb");
    EXPECT_EQ(instance.has_value(), c.present);
    if (instance) {
      EXPECT_EQ(*instance, kInstance);
    }
    uint32_t status = 0;
    EXPECT_EQ(wmi::ExecMethod(kClass, kInstance, L"dsts", 0x130021, &status), c.dstsRuns);
    EXPECT_EQ(status, c.status);
    EXPECT_EQ(wmi::ExecMethod(kClass, kInstance, L"DEVS", 0x130021, nullptr), c.devsRuns);
    // A wrong instance or an unknown method has to fail in every case, even where DSTS itself
    // runs.
    EXPECT_FALSE(wmi::ExecMethod(kClass, L"ACPI\\PNP0C14\\OTHER_0", L"DSTS", 0x130021, &status));
    EXPECT_FALSE(wmi::ExecMethod(kClass, kInstance, L"XYZW", 0x130021, &status));
  }
}

}  // namespace
