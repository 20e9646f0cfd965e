// HID top-level collections: one entry each, with the feature report length
// Windows reports, from report descriptors and from simulated descriptions.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/failure_log.h"
#include "platform/hid.h"
#include "temp_root.h"

namespace {

using platform::hid::CollectionInfo;
using platform::hid::ParseReportDescriptor;

TEST(HidCollections, FeatureReportLengthPerTopLevelCollection) {
  // Two vendor collections: 0xFF31/0x80 with feature reports 0x5E (63 bytes)
  // and 0x5F (8 bytes), 0xFF31/0x79 with one of 0x5D (32 bytes) behind a
  // nested collection; then a keyboard collection without feature reports.
  const std::vector<uint8_t> descriptor = {
      0x06, 0x31, 0xFF, 0x09, 0x80, 0xA1, 0x01,  // page FF31, usage 80, application
      0x85, 0x5E, 0x75, 0x08, 0x95, 0x3F, 0x09, 0x01, 0xB1, 0x02,  // id 5E, 63 x 8 bits, feature
      0x85, 0x5F, 0x95, 0x08, 0x09, 0x02, 0xB1, 0x02,              // id 5F, 8 x 8 bits, feature
      0xC0,                                                        //
      0x09, 0x79, 0xA1, 0x01, 0xA1, 0x02,                          // usage 79, application, nested
      0x85, 0x5D, 0x95, 0x20, 0x09, 0x03, 0xB1, 0x02,              // id 5D, 32 x 8 bits
      0xC0, 0xC0,                                                  //
      0x05, 0x01, 0x09, 0x06, 0xA1, 0x01, 0x75, 0x01, 0x95, 0x08, 0x81, 0x02, 0xC0,
  };
  const auto info = ParseReportDescriptor(descriptor.data(), descriptor.size());
  ASSERT_EQ(info.collections.size(), 3u);
  const CollectionInfo expected[] = {{0xFF31, 0x80, 64}, {0xFF31, 0x79, 33}, {0x0001, 0x06, 0}};
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(info.collections[i].usagePage, expected[i].usagePage) << i;
    EXPECT_EQ(info.collections[i].usage, expected[i].usage) << i;
    EXPECT_EQ(info.collections[i].featureReportLength, expected[i].featureReportLength) << i;
  }
  EXPECT_EQ(info.usagePage, 0xFF31);
  EXPECT_EQ(info.usage, 0x80);
  // Cut inside a collection: what was read counts.
  const auto cut = ParseReportDescriptor(descriptor.data(), 17);
  ASSERT_EQ(cut.collections.size(), 1u);
  EXPECT_EQ(cut.collections[0].featureReportLength, 64);
}

std::vector<std::string>& FailureLines() {
  static std::vector<std::string> lines;
  return lines;
}

// Feature sums at and past the 0xFFFF-byte cap: they stop at the cap (never
// wrap to a small length), and a descriptor past it is logged as malformed.
TEST(HidCollections, FeatureSumsSaturateAtTheCap) {
  // Report size 0xFFFFFFFF bits, count 0xFFFFFFFF: one feature item is
  // about 2^64 bits; repeated, the sum passes 2^64.
  const std::vector<uint8_t> huge = {0x77, 0xFF, 0xFF, 0xFF, 0xFF, 0x97, 0xFF, 0xFF, 0xFF, 0xFF};
  const std::vector<uint8_t> feature = {0xB1, 0x02};
  struct Case {
    const char* name;
    std::vector<std::vector<uint8_t>> items;  // inside one application collection
    uint16_t length;
    bool malformed;
  };
  const Case cases[] = {
      {"one item of 2^64 bits", {huge, feature}, 0xFFFF, true},
      {"two such items (the sum wraps in 64 bits)", {huge, feature, feature}, 0xFFFF, true},
      {"2^32 bits and more, three times", {huge, feature, feature, feature}, 0xFFFF, true},
      // 0xFFFE bytes of data and the id byte: exactly the cap.
      {"at the cap", {{0x75, 0x08, 0x96, 0xFE, 0xFF}, feature}, 0xFFFF, false},
      {"one bit past the cap", {{0x75, 0x08, 0x96, 0xFE, 0xFF}, feature, {0x75, 0x01, 0x95, 0x01}, feature}, 0xFFFF,
       true},
      {"a small report", {{0x75, 0x08, 0x95, 0x10}, feature}, 17, false},
  };
  platform::SetFailureLogHook([](const std::string& line) { FailureLines().push_back(line); });
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FailureLines().clear();
    std::vector<uint8_t> descriptor = {0x06, 0x31, 0xFF, 0x09, 0x80, 0xA1, 0x01};
    for (const auto& item : c.items) descriptor.insert(descriptor.end(), item.begin(), item.end());
    descriptor.push_back(0xC0);
    const auto info = ParseReportDescriptor(descriptor.data(), descriptor.size());
    ASSERT_EQ(info.collections.size(), 1u);
    EXPECT_EQ(info.collections[0].featureReportLength, c.length);
    EXPECT_EQ(info.malformed, c.malformed);
    if (c.malformed) {
      ASSERT_EQ(FailureLines().size(), 1u);
      EXPECT_NE(FailureLines()[0].find("Malformed report descriptor"), std::string::npos) << FailureLines()[0];
    } else {
      EXPECT_TRUE(FailureLines().empty());
    }
  }
  platform::SetFailureLogHook(nullptr);
}

using SimulatedCollections = vyxtest::TempRoot;

TEST_F(SimulatedCollections, OneEntryPerCollectionLine) {
  WriteFile(root_ / "hid/a-keyboard.dev",
            "vendor = 2D19\nproduct = 1866\ncollection = FF31:0080:64\ncollection = FF31:79:33\n"
            "collection = bad\ncollection = FF31:0001:x\nsocket = kb.sock\n");
  WriteFile(root_ / "hid/b-plain.dev", "vendor = 2D19\nproduct = 18F3\nusage_page = FF00\nusage = 1\n"
                                       "feature_report_length = 65\nsocket = c.sock\n");
  const auto devices = platform::hid::EnumerateSimulated(root_ / "hid");
  ASSERT_EQ(devices.size(), 3u);
  EXPECT_EQ(devices[0].usage, 0x80);
  EXPECT_EQ(devices[0].featureReportLength, 64);
  EXPECT_EQ(devices[1].usage, 0x79);
  EXPECT_EQ(devices[1].featureReportLength, 33);
  EXPECT_EQ(devices[0].path, devices[1].path);
  EXPECT_EQ(devices[2].usagePage, 0xFF00);
  EXPECT_EQ(devices[2].featureReportLength, 65);
}

}  // namespace
