// The firmware-volume walk over images built in memory (each image is an
// exactly sized heap buffer, so a read past the mapped bytes is caught by the
// address sanitizer), and the whole search through the simulated driver.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "flash_image.h"
#include "mb_support.h"
#include "scoutline/firmware/biosfv.h"

using flashtest::File;
using flashtest::FlashImage;
using flashtest::kMarker;
using flashtest::kOther;
using flashtest::kOther2;
using flashtest::kVolumeTop;
using flashtest::Volume;

namespace {

constexpr size_t kImage = 0x10000;

// Walks `image` as if mapped with one byte less than its size, as the search maps it.
bool Walk(const FlashImage& image, std::shared_ptr<fileInfo>* file = nullptr) {
  const auto& bytes = image.Bytes();
  std::vector<uint8_t> mapped(bytes.begin(), bytes.end() - 1);
  EfiParser parser(mapped.data(), static_cast<uint32_t>(mapped.size()), static_cast<uint32_t>(bytes.size()),
                   kEfiMarkerFile);
  const bool found = parser.search();
  if (file) {
    *file = parser.file;
    if (*file) (*file)->data = reinterpret_cast<const uint8_t*>((*file)->data - mapped.data());  // offset, for checks
  }
  return found;
}

struct WalkCase {
  const char* name;
  FlashImage image;
  bool found;
};

FlashImage With(std::initializer_list<std::pair<size_t, Volume>> volumes, size_t size = kImage) {
  FlashImage image(size);
  for (const auto& [offset, v] : volumes) image.AddVolume(offset, v);
  return image;
}

std::vector<WalkCase> WalkCases() {
  std::vector<WalkCase> cases;
  cases.push_back({"marker after other files", With({{0x1000, Volume{.files = {{kOther, 0x30}, {kOther2, 0x100}, {kMarker, 0x40}}}}}), true});
  cases.push_back({"marker in the second volume", With({{0, Volume{.files = {{kOther}}}}, {0x1000, Volume{.files = {{kMarker}}}}}), true});
  cases.push_back({"no marker", With({{0, Volume{.files = {{kOther}, {kOther2}}}}}), false});
  cases.push_back({"checksum not set: files not walked", With({{0, Volume{.checksum = 0xFFFF, .files = {{kMarker}}}}}), false});
  cases.push_back({"marker after the volume-top file", With({{0, Volume{.files = {{kOther}, {kVolumeTop}, {kMarker}}}}}), false});
  cases.push_back({"free space before the marker", With({{0, Volume{.files = {{kOther}, {kOther2, 0x40, 0xFF}, {kMarker}}}}}), false});
  cases.push_back({"marker only as a later volume's file after a size-0 file", With({{0, Volume{.files = {{kOther, 0}, {kMarker}}}}, {0x2000, Volume{.files = {{kMarker}}}}}), true});
  cases.push_back({"size below 24 ends only its volume", With({{0, Volume{.files = {{kOther, 23}, {kMarker}}}}}), false});
  cases.push_back({"header as long as the volume: no walk", With({{0, Volume{.length = 0x48, .headerLength = 0x48, .files = {}}}}), false});
  cases.push_back({"no volume at all", FlashImage(kImage), false});
  cases.push_back({"image of 64 bytes", FlashImage(65), false});
  {
    // A file of size 0x45 is followed by the next one 0x48 bytes later.
    FlashImage image(kImage);
    image.AddVolume(0, Volume{.files = {{kOther, 0x45}, {kMarker}}});
    cases.push_back({"odd size padded to 8", image, true});
  }
  {
    // Length 0: skipped, the search goes on to the next volume.
    FlashImage image(kImage);
    image.AddVolume(0, Volume{.length = 0, .files = {{kOther}}});
    image.AddVolume(0x3000, Volume{.files = {{kMarker}}});
    cases.push_back({"volume of length 0 skipped", image, true});
  }
  {
    // A volume claiming more than the image ends the whole search.
    FlashImage image(kImage);
    image.AddVolume(0, Volume{.length = 0xFFFFFFFFFFFF0000ull, .files = {{kOther}}});
    image.AddVolume(0x3000, Volume{.files = {{kMarker}}});
    cases.push_back({"volume past the image ends the search", image, false});
  }
  {
    // The last volume runs to the very end of the image; its files continue
    // past the mapped bytes and are not read there.
    FlashImage image(kImage);
    image.AddVolume(kImage - 0x1000, Volume{.files = {{kOther, 0x1000 - 0x48 - 8}}});
    cases.push_back({"files at the end of the mapping", image, false});
  }
  {
    // The marker as the last file, ending exactly at the end of the flash.
    FlashImage image(kImage);
    image.AddVolume(kImage - 0x1000, Volume{.files = {{kOther, 0x1000 - 0x48 - 0x40}, {kMarker, 0x40}}});
    cases.push_back({"marker ending at the top of the flash", image, true});
  }
  {
    // A signature in the last 64 bytes is not a volume header.
    FlashImage image(kImage);
    image.Put32(kImage - 60 + 40, 0x4856465F);
    cases.push_back({"signature too close to the end", image, false});
  }
  return cases;
}

TEST(FirmwareVolumeWalk, Cases) {
  for (const auto& c : WalkCases()) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Walk(c.image), c.found);
  }
}

TEST(FirmwareVolumeWalk, FoundFileInfoPointsAfterTheHeader) {
  FlashImage image(kImage);
  image.AddVolume(0x2000, Volume{.files = {{kOther, 0x45}, {kMarker, 0x58}}});
  std::shared_ptr<fileInfo> file;
  ASSERT_TRUE(Walk(image, &file));
  ASSERT_TRUE(file);
  EXPECT_EQ(file->length, 0x58 - 24);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(file->data), 0x2000u + 0x48 + 0x48 + 24);
}

// Every "_FVH" at an 8-byte step must be recognised: volumes need not sit on
// large boundaries.
TEST(FirmwareVolumeWalk, VolumeAtAnEightByteStep) {
  FlashImage image(kImage);
  image.AddVolume(0x1238, Volume{.files = {{kMarker}}});
  EXPECT_TRUE(Walk(image));
}

TEST(BiosFlashSize, FromTheFirstBiosStructure) {
  // type 0 of 0x18 bytes with ROM size byte 0x7F (8 MiB), then a second type 0 with 0xFF.
  std::vector<uint8_t> table;
  auto bios = [&](uint8_t romByte) {
    std::vector<uint8_t> s(0x18, 0);
    s[1] = 0x18;
    s[9] = romByte;
    table.insert(table.end(), s.begin(), s.end());
    table.push_back(0);
    table.push_back(0);
  };
  bios(0x7F);
  bios(0xFF);
  EXPECT_EQ(biosFlashSizeInTable(table.data(), static_cast<uint32_t>(table.size())), 8u << 20);
  // Without a type 0 structure: 0.
  std::vector<uint8_t> other = {2, 4, 0, 0, 0, 0, 127, 4, 0, 0, 0, 0};
  EXPECT_EQ(biosFlashSizeInTable(other.data(), static_cast<uint32_t>(other.size())), 0u);
  EXPECT_EQ(biosFlashSizeInTable(nullptr, 100), 0u);
}

// The whole search over the simulated driver: the image appears at
// 4 GiB − flash size and is mapped with one byte less.
TEST(EfiFileSearch, MapsTheImageBelowFourGiB) {
  struct Case {
    const char* romSize;
    size_t flash;
    bool marker;
    const char* expectMap;
  };
  const Case cases[] = {
      {"8M", 8u << 20, true, "mapmem 0xFF800000 0x7FFFFF"},
      {"2M", 2u << 20, false, "mapmem 0xFFE00000 0x1FFFFF"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.romSize);
    mbtest::MachineRoot root;
    FlashImage image(c.flash);
    image.AddVolume(0x10000, Volume{.files = {{kOther}}});
    image.AddVolume(0x20000, Volume{.files = {{c.marker ? kMarker : kOther2}}});
    root.WriteBlob("flash.bin", image.Bytes());
    const auto errors = root.Build(mbtest::MakerBoard("GenuineIntel", c.romSize) + "[driver]\ntrace = trace.txt\n",
                                   image.Section());
    ASSERT_TRUE(errors.empty()) << errors.front();
    EXPECT_EQ(getBiosFlashSize(), c.flash);
    EXPECT_EQ(searchEfiFile(), c.marker);
    kvio::Uninitialize();
    const std::string trace = root.Trace();
    EXPECT_NE(trace.find(c.expectMap), std::string::npos) << trace;
    EXPECT_NE(trace.find(std::string("un") + c.expectMap), std::string::npos) << trace;
  }
}

TEST(EfiFileSearch, NoFlashSizeOrNoDriverFindsNothing) {
  mbtest::MachineRoot root;
  // SMBIOS without a BIOS structure.
  ASSERT_TRUE(root.Build("[machine]\nname = no bios structure\n[smbios baseboard]\nmanufacturer = Kovarin Computer Inc.\n").empty());
  EXPECT_EQ(getBiosFlashSize(), 0u);
  EXPECT_FALSE(searchEfiFile());
  // A driver that refuses to open maps nothing.
  FlashImage image(1u << 20);
  image.AddVolume(0, Volume{.files = {{kMarker}}});
  root.WriteBlob("flash.bin", image.Bytes());
  ASSERT_TRUE(root.Build(mbtest::MakerBoard("GenuineIntel", "1M") + "[driver]\nopen = fail\n", image.Section()).empty());
  EXPECT_FALSE(searchEfiFile());
}

}  // namespace
