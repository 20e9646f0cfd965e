// The BIOS firmware-volume search: does the board's flash image, mapped just
// below 4 GiB, carry the firmware file that marks boards with SMBus lighting
// controllers? The image is walked volume by volume and file by file; every
// walk stays inside the mapped bytes, and a volume or file header that lies
// about its size ends that part of the walk.
#pragma once
#include <cstdint>
#include <memory>

#include "scoutline/guid.h"

// The file that marks the boards: 4ED407CE-411E-4ADE-8A93-8A34D79F4B52.
extern const Guid kEfiMarkerFile;
// The volume-top file; the walk of a volume ends at it.
extern const Guid kVolumeTopFile;

// The data of a found file.
struct fileInfo {
  int32_t length = 0;            // the file's size minus its 24-byte header (within the image)
  const uint8_t* data = nullptr;  // the bytes after the header
};

class EfiParser {
 public:
  // `image` holds `mappedLength` readable bytes; `flashSize` is what SMBIOS said.
  EfiParser(const uint8_t* image, uint32_t mappedLength, uint32_t flashSize, const Guid& target);

  // True when the image holds at least one firmware-volume signature where a
  // volume header could start.
  bool hasVolume() const;
  // Walks the volumes from `position` (an offset into the image) to the end.
  bool findFileInVolumes(uint32_t position);
  // hasVolume and findFileInVolumes from the start.
  bool search();

  bool found = false;
  uint32_t flashSize = 0;
  const uint8_t* image = nullptr;
  uint32_t imageSize = 0;  // the bound of every walk: the mapped length
  std::shared_ptr<fileInfo> file;
  Guid target{};

 private:
  // Walks the files of the volume at `volume`; true when the target is among them.
  bool walkFiles(uint32_t volume, uint64_t volumeLength, uint16_t headerLength);
};

// BIOS flash size from SMBIOS (type 0, byte 9), 0 when SMBIOS does not give it.
uint32_t getBiosFlashSize();
// The size from a structure table (the table's length is taken as 16 bits).
uint32_t biosFlashSizeInTable(const uint8_t* table, uint32_t length);

// Whether the flash image holds the marker file; the first answer of the
// process is kept for every later caller.
bool findEfiFile();
// The search itself, uncached.
bool searchEfiFile();
