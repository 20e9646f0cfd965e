// BIOS firmware-volume search.
#include "scoutline/firmware/biosfv.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "scoutline/access/kvio.h"
#include "scoutline/firmware/lebytes.h"
#include "scoutline/firmware/smbios.h"
#include "scoutline/hallog.h"

// Finds out whether the board's flash image contains one marker file. The flash size comes first,
// from SMBIOS type 0, because it fixes where the image starts below 4 GiB; the image is then
// mapped and an EfiParser steps from volume to volume and, within a volume, from file to file.
// Sizes read from the image drive these steps and are checked before they are used. What the
// parser finds points into the mapping and must be dropped before the unmap. findEfiFile keeps the
// outcome, while searchEfiFile does the work each time.
const Guid kEfiMarkerFile = {0x4ED407CE, 0x411E, 0x4ADE, {0x8A, 0x93, 0x8A, 0x34, 0xD7, 0x9F, 0x4B, 0x52}};
const Guid kVolumeTopFile = {0x1BA0062E, 0xC779, 0x4582, {0x85, 0x66, 0x33, 0x6A, 0xE8, 0xF7, 0x8F, 0x09}};

namespace {

constexpr const char* kFunction = "findEfiFile";
constexpr uint32_t kVolumeSignature = 0x4856465F;  // "_FVH"
constexpr uint32_t kSignatureOffset = 40;
constexpr uint32_t kVolumeLengthOffset = 32;
constexpr uint32_t kHeaderLengthOffset = 48;
constexpr uint32_t kChecksumOffset = 50;
constexpr uint32_t kVolumeHeaderSpan = 64;  // a volume header is looked at only with this much image after it
constexpr uint32_t kFileHeaderBytes = 24;
constexpr uint32_t kFileSizeOffset = 20;
constexpr uint32_t kFileStateOffset = 23;
constexpr uint8_t kFreeSpace = 0xFF;
constexpr uint16_t kChecksumNotSet = 0xFFFF;
constexpr uint64_t kFourGiB = 0x100000000ull;

constexpr uint8_t kBiosInformation = 0;
constexpr uint8_t kRomSizeByte = 9;
constexpr uint32_t kRomSizeUnit = 65536;

constexpr uint64_t kBiosSegment = 0xF0000;
constexpr uint32_t kBiosSegmentLength = 0xFFFE;
constexpr uint32_t kEntryAnchor = 0x5F4D535F;  // "_SM_"
constexpr uint32_t kEntryTableLength = 0x16;
constexpr uint32_t kEntryTableAddress = 0x18;
constexpr uint32_t kPage = 4096;

// The first three fields are stored little-endian, so 4ED407CE lies in the image as CE 07 D4 4E;
// memcpy reads them at any alignment.
bool sameGuid(const uint8_t* p, const Guid& guid) {
  Guid read;
  std::memcpy(&read.data1, p, 4);
  std::memcpy(&read.data2, p + 4, 2);
  std::memcpy(&read.data3, p + 6, 2);
  std::memcpy(read.data4, p + 8, 8);
  return read == guid;
}

void printLine(const char* text) {
  std::printf("%s\n", text);
  std::fflush(stdout);
}

// Size from the type 0 structures of a table: the first one counts, or with
// `lastCounts` the last one.
uint32_t flashSizeFromStructures(const uint8_t* table, uint32_t length, bool lastCounts) {
  uint32_t size = 0;
  SmbiosWalker walker(table, length);
  SmbiosStructure s;
  while (walker.next(s)) {
    if (s.type != kBiosInformation) continue;
    // The byte holds the number of 64 KiB units minus one: 0x7F gives 128 * 65536 = 8 MiB. A
    // structure too short to hold byte 9 gives 0.
    size = s.length > kRomSizeByte ? (static_cast<uint32_t>(s.byteAt(kRomSizeByte)) + 1) * kRomSizeUnit : 0;
    if (!lastCounts) break;
  }
  return size;
}

// No table from the SMBIOS access: the entry point in the BIOS segment, read
// directly.
uint32_t flashSizeFromEntryPoint() {
  auto* segment = static_cast<const uint8_t*>(kvio::mapMem(kBiosSegment, kBiosSegmentLength));
  if (segment == nullptr) return 0;
  uint32_t size = 0;
  // The anchor is looked for on 16-byte boundaries. The bound keeps the table address field inside
  // the mapping, so the last offset tried is 0xFFE0.
  for (uint32_t offset = 0; offset + kEntryTableAddress + 4 <= kBiosSegmentLength; offset += 16) {
    if (leU32(segment + offset) != kEntryAnchor) continue;
    const uint32_t address = leU32(segment + offset + kEntryTableAddress);
    const uint32_t length = leU16(segment + offset + kEntryTableLength);
    const uint32_t inPage = address & (kPage - 1);
    // Maps whole pages, starting with the one that holds the table. Address 0xE9F00 with length
    // 0x200 has inPage 0xF00, and 0xF00 + 0x200 reaches past 0x1000, so two pages are mapped.
    const uint32_t mapped = inPage + length < kPage ? kPage : 2 * kPage;
    auto* area = static_cast<const uint8_t*>(kvio::mapMem(address & ~(kPage - 1), mapped));
    if (area != nullptr) {
      // A table longer than the mapping is cut to the bytes that are there.
      size = flashSizeFromStructures(area + inPage, std::min(length, mapped - inPage), true);
      kvio::unmapMem(const_cast<uint8_t*>(area), mapped);
    }
    break;
  }
  kvio::unmapMem(const_cast<uint8_t*>(segment), kBiosSegmentLength);
  return size;
}

}  // namespace

// A null image gets size 0, which makes hasVolume and findFileInVolumes stop before they read
// through the pointer.
EfiParser::EfiParser(const uint8_t* image_, uint32_t mappedLength, uint32_t flashSize_, const Guid& target_)
    : flashSize(flashSize_), image(image_), imageSize(image_ ? mappedLength : 0), target(target_) {}

bool EfiParser::hasVolume() const {
  if (imageSize <= kVolumeHeaderSpan) return false;
  // A header may start at any multiple of 8 and has its signature at byte 40, so 40, 48, 56 and so
  // on are tried. The size check above keeps the subtraction from wrapping.
  for (uint32_t offset = kSignatureOffset; offset < imageSize - kFileHeaderBytes; offset += 8)
    if (leU32(image + offset) == kVolumeSignature) return true;
  return false;
}

bool EfiParser::search() {
  found = hasVolume() && findFileInVolumes(0);
  return found;
}

// Advances 8 bytes at a time until a signature turns up, then by the volume's own length once that
// is accepted, so bytes inside a volume are not taken for another volume.
bool EfiParser::findFileInVolumes(uint32_t start) {
  uint64_t position = start;
  while (position + kVolumeHeaderSpan < imageSize) {
    const uint8_t* volume = image + position;
    uint64_t step = 8;
    if (leU32(volume + kSignatureOffset) == kVolumeSignature) {
      // Both limit tests below are needed, as the first stops a huge length from wrapping the sum:
      // position 8 plus 0xFFFFFFFFFFFFFFF8 is 0 and would pass the second alone. The limit is
      // flashSize, one byte more than searchEfiFile maps, so a volume ending exactly at 4 GiB is
      // accepted; walkFiles checks against imageSize itself.
      const uint64_t length = leU64(volume + kVolumeLengthOffset);
      if (length == 0) {
        HAL_LOG(HalLog::kDebug, kFunction, "volume at 0x%llX has length 0: skipped",
                static_cast<unsigned long long>(position));
      } else if (length > flashSize || position + length > flashSize) {
        HAL_LOG(HalLog::kDebug, kFunction, "volume at 0x%llX claims 0x%llX bytes, past the image: search ended",
                static_cast<unsigned long long>(position), static_cast<unsigned long long>(length));
        return false;
      } else {
        // A volume whose checksum field is 0xFFFF is stepped over without a look at its files.
        step = length;
        if (leU16(volume + kChecksumOffset) != kChecksumNotSet &&
            walkFiles(static_cast<uint32_t>(position), length, leU16(volume + kHeaderLengthOffset))) {
          found = true;
          return true;
        }
      }
    }
    position += step;
  }
  return false;
}

bool EfiParser::walkFiles(uint32_t volume, uint64_t volumeLength, uint16_t headerLength) {
  if (headerLength >= volumeLength) return false;
  for (uint64_t offset = headerLength; offset < volumeLength;) {
    const uint64_t at = volume + offset;
    if (at + kFileHeaderBytes > imageSize) break;  // the rest of the volume is not mapped
    const uint8_t* header = image + at;
    if (header[kFileStateOffset] == kFreeSpace || sameGuid(header, kVolumeTopFile)) break;
    const uint32_t size = header[kFileSizeOffset] | header[kFileSizeOffset + 1] << 8 | header[kFileSizeOffset + 2] << 16;
    // Refusing sizes below 24 also keeps the loop moving: a size of 0 would leave offset where it
    // is.
    if (size < kFileHeaderBytes) {
      HAL_LOG(HalLog::kDebug, kFunction, "file at 0x%llX has size %u: rest of its volume skipped",
              static_cast<unsigned long long>(at), size);
      break;
    }
    if (sameGuid(header, target)) {
      auto info = std::make_shared<fileInfo>();
      // Cuts the file at the end of the mapping. Both size and imageSize - at are at least 24
      // here, so the length below cannot go negative.
      const uint64_t inImage = std::min<uint64_t>(size, imageSize - at);
      info->length = static_cast<int32_t>(inImage - kFileHeaderBytes);
      info->data = header + kFileHeaderBytes;
      file = std::move(info);
      return true;
    }
    // Files are spaced in multiples of 8 bytes counted from the end of the volume header: a size
    // of 29 advances by 32.
    offset += (static_cast<uint64_t>(size) + 7) & ~uint64_t{7};
  }
  return false;
}

uint32_t biosFlashSizeInTable(const uint8_t* table, uint32_t length) {
  if (table == nullptr) return 0;
  return flashSizeFromStructures(table, length & 0xFFFF, false);
}

uint32_t getBiosFlashSize() {
  auto help = gs::makeDmiHelp();
  uint32_t length = 0;
  const uint8_t* table = help->getTable(length);
  uint32_t size = 0;
  // A table that exists but gives no size ends in 0; the entry point is read directly only when
  // there is no table at all.
  if (table != nullptr) {
    size = biosFlashSizeInTable(table, length);
  } else {
    kvio::Initialize();
    size = flashSizeFromEntryPoint();
  }
  // The table belongs to `help`, so the release waits until the size has been read.
  help->release();
  return size;
}

bool searchEfiFile() {
  printLine("parser->find .... ");
  kvio::Initialize();
  printLine("dofind .... ");
  const uint32_t flashSize = getBiosFlashSize();
  printLine("dofind .... ");
  if (flashSize == 0) {
    HAL_LOG(HalLog::kDebug, kFunction, "no BIOS flash size in SMBIOS");
    return false;
  }
  // For a 16 MiB flash the mapping starts at 0xFF000000 and covers 0xFFFFFF bytes, which leaves
  // out the last byte below 4 GiB.
  const uint32_t mapped = flashSize - 1;
  auto* image = static_cast<const uint8_t*>(kvio::mapMem(kFourGiB - flashSize, mapped));
  if (image == nullptr) {
    HAL_LOG(HalLog::kDebug, kFunction, "flash image of %u bytes not mapped", flashSize);
    return false;
  }
  EfiParser parser(image, mapped, flashSize, kEfiMarkerFile);
  printLine("SearchFile .... ");
  const bool found = parser.search();
  printLine("SearchFile .... ");
  // The found file's data points into the image, so it goes before the mapping does.
  parser.file.reset();
  kvio::unmapMem(const_cast<uint8_t*>(image), mapped);
  HAL_LOG(HalLog::kDebug, kFunction, "marker file %s", found ? "found" : "not found");
  return found;
}

bool findEfiFile() {
  // Runs once, on the first call, even when several threads call together. A false from a failed
  // mapping is kept just like a real miss.
  static const bool found = searchEfiFile();
  return found;
}
