// The result XML: one element per record type, headers, merging, lower-case
// names, a fresh document every run, and the byte-per-unit text.
#include <gtest/gtest.h>

#include <tinyxml.h>

#include "scoutline/resultxml.h"
#include "temp_root.h"

namespace {

// Turns the result text back into bytes. The writer puts one byte in each 16-bit unit, so a unit
// of 0x100 or more means that it decoded the UTF-8 instead of widening it.
std::string Narrow(const std::u16string& wide) {
  std::string out;
  for (char16_t u : wide) {
    EXPECT_LT(u, 0x100) << "one unit per byte";
    out.push_back(static_cast<char>(u));
  }
  return out;
}

const char* kDeclaration = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"no\" ?>\n";

class ResultXml : public vyxtest::TempRoot {
 protected:
  // Where the C: path of the result file lands under the temporary root.
  std::filesystem::path File() const { return root_ / "drive_c/ProgramData/KOVA/Scoutline/scoutline.xml"; }
};

using XmlStoreHelpers = vyxtest::TempRoot;

// Compares the whole document, so element order and indentation are part of what is fixed here.
// The header keys 1 and 2 follow the order of the list.
TEST_F(ResultXml, MainboardAndAddressableHeaders) {
  ArgbHeaderList headers;
  headers.push_back(std::make_unique<ArgbHeaderInfo>(ArgbHeaderInfo{1, 2, 30}));
  headers.push_back(std::make_unique<ArgbHeaderInfo>(ArgbHeaderInfo{0, 1, 12}));
  DeviceRecord mb{"MB", "0x10000", "KX-Z9 STRATA", "E7C8DA76-C9B9-4297-8681-DD878330AFE7", 1, nullptr};
  // The record holds only a pointer to the list, so the list must outlive the writeResultXml call.
  // With a Gen2 header in it the record gets gen2support 1; the mainboard, which has no list, gets
  // 0.
  DeviceRecord argb{"ARGB", "0x11000", "ARGB HEADER", "E7C8DA76-C9B9-4297-8681-DD878330AFE7", 2, &headers};
  const std::string text = Narrow(writeResultXml({&mb, &argb}));
  const std::string want = std::string(kDeclaration) +
                           "<root>\n"
                           "    <device key=\"MB\">\n"
                           "        <lightingdevicetype>0x10000</lightingdevicetype>\n"
                           "        <name>KX-Z9 STRATA</name>\n"
                           "        <guid>E7C8DA76-C9B9-4297-8681-DD878330AFE7</guid>\n"
                           "        <count>1</count>\n"
                           "        <gen2support>0</gen2support>\n"
                           "    </device>\n"
                           "    <device key=\"ARGB\">\n"
                           "        <lightingdevicetype>0x11000</lightingdevicetype>\n"
                           "        <name>ARGB HEADER</name>\n"
                           "        <guid>E7C8DA76-C9B9-4297-8681-DD878330AFE7</guid>\n"
                           "        <count>2</count>\n"
                           "        <gen2support>1</gen2support>\n"
                           "        <header key=\"1\">\n"
                           "            <device_type>Gen2 LED</device_type>\n"
                           "            <led_number>30</led_number>\n"
                           "        </header>\n"
                           "        <header key=\"2\">\n"
                           "            <device_type>Gen1 LED</device_type>\n"
                           "            <led_number>12</led_number>\n"
                           "        </header>\n"
                           "    </device>\n"
                           "</root>\n";
  EXPECT_EQ(text, want);
  // The returned text is not enough: the same content must also have reached the file.
  EXPECT_EQ(ReadFile(File()).find("<led_number>12</led_number>") != std::string::npos, true);
}

TEST_F(ResultXml, RecordsOfOneTypeShareAnElementWhateverTheCaseOfTheKey) {
  DeviceRecord spd{"DRAM", "0x70000", "ADATA", "4BBABBFE-17CA-421D-8959-3B1DEFC4421D", 1, nullptr};
  // Same type with the key in lower case. This record comes second, so its name and GUID replace
  // those of the first, while the element keeps the key "DRAM" it was created with.
  DeviceRecord vendor{"dram", "0x70000", "EneTech", "05B8E7A3-7D5D-41DE-B6CC-5E6205837FB7", 1, nullptr};
  const std::string text = Narrow(writeResultXml({&spd, &vendor}));
  EXPECT_EQ(text.find("<device key=\"dram\""), std::string::npos) << text;
  size_t devices = 0;
  // Stepping one past each hit keeps the search from finding the same element again. The blank in
  // "<device " keeps <device_type> from being counted.
  for (size_t at = 0; (at = text.find("<device ", at)) != std::string::npos; ++at) ++devices;
  EXPECT_EQ(devices, 1u) << text;
  EXPECT_NE(text.find("<name>EneTech</name>"), std::string::npos);
  EXPECT_NE(text.find("<guid>05B8E7A3-7D5D-41DE-B6CC-5E6205837FB7</guid>"), std::string::npos);
  EXPECT_EQ(text.find("ADATA"), std::string::npos);
}

TEST_F(ResultXml, EveryRunStartsFromAFreshDocument) {
  DeviceRecord mb{"MB", "0x10000", "first", "G", 1, nullptr};
  writeResultXml({&mb});
  // The file of the first run is still on disk. An empty record list must replace it with a bare
  // root, not carry the "MB" element over.
  const std::string text = Narrow(writeResultXml({}));
  EXPECT_EQ(text, std::string(kDeclaration) + "<root />\n");
  EXPECT_EQ(ReadFile(File()), text);
}

TEST_F(ResultXml, NonAsciiTextComesBackByteForByte) {
  const std::string name = "Pl\xC3\xA4tine \xE2\x98\x85 <&>";
  DeviceRecord mb{"MB", "0x10000", name, "G", 1, nullptr};
  const std::u16string wide = writeResultXml({&mb});
  const std::string text = Narrow(wide);
  // Only the markup characters are escaped; the UTF-8 bytes stay as they are and do not become
  // numeric character references.
  EXPECT_NE(text.find("<name>Pl\xC3\xA4tine \xE2\x98\x85 &lt;&amp;&gt;</name>"), std::string::npos) << text;
  // Two bytes give two units, 0x00C3 and 0x00A4, and not the single letter U+00E4.
  EXPECT_EQ(toWide("\xC3\xA4"), (std::u16string{0xC3, 0xA4}));
}

TEST_F(ResultXml, UnwritableFolderGivesAnEmptyText) {
  // A file where the folder should be.
  WriteFile(root_ / "drive_c/ProgramData/KOVA", "not a folder");
  DeviceRecord mb{"MB", "0x10000", "x", "G", 1, nullptr};
  EXPECT_TRUE(writeResultXml({&mb}).empty());
}

TEST_F(XmlStoreHelpers, FindOrCreateChildMatchesKeysAsDescribed) {
  std::filesystem::create_directories(root_ / "drive_c/ProgramData");
  XmlStore store;
  ASSERT_TRUE(store.open("C:\\ProgramData\\t.xml"));
  TiXmlElement* r = store.rootElement();
  TiXmlElement* a = findOrCreateChild(r, "Device", "ARGB");
  // Tag and key both match without regard to case, so this finds the existing element and adds
  // none.
  EXPECT_EQ(findOrCreateChild(r, "DEVICE", "argb"), a);
  // An empty key and a null key mean the same, so whichever call runs first creates the element
  // and the other finds it.
  EXPECT_EQ(findOrCreateChild(r, "device", ""), findOrCreateChild(r, "device", nullptr));
  // A search without a key must not settle for an element that has one, or records of different
  // types would mix.
  EXPECT_NE(findOrCreateChild(r, "device", nullptr), a);
  EXPECT_NE(findOrCreateChild(r, "device", "MB"), a);
  EXPECT_EQ(findOrCreateChild(nullptr, "device", "MB"), nullptr);
  EXPECT_FALSE(setChildText(nullptr, "name", "x"));
  // The child is created under the mixed-case name and then found again by its lower-case one, so
  // no second element appears.
  EXPECT_TRUE(setChildNumber(a, "LED_number", -3));
  TiXmlElement* n = findOrCreateChild(a, "led_number", nullptr);
  ASSERT_NE(n, nullptr);
  EXPECT_STREQ(n->GetText(), "-3");
}

}  // namespace
