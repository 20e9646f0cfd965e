// Builds BIOS flash images for tests: firmware volumes with their files laid
// out as the firmware file system does (24-byte file headers, files 8-byte
// aligned), plus raw pokes for volumes and files that lie about themselves.
#pragma once
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace flashtest {

struct FileGuid {
  uint32_t data1;
  uint16_t data2, data3;
  uint8_t data4[8];
};

inline constexpr FileGuid kMarker = {0x4ED407CE, 0x411E, 0x4ADE, {0x8A, 0x93, 0x8A, 0x34, 0xD7, 0x9F, 0x4B, 0x52}};
inline constexpr FileGuid kVolumeTop = {0x1BA0062E, 0xC779, 0x4582, {0x85, 0x66, 0x33, 0x6A, 0xE8, 0xF7, 0x8F, 0x09}};
inline constexpr FileGuid kOther = {0x11111111, 0x2222, 0x3333, {0x44, 0x44, 0x55, 0x55, 0x55, 0x55, 0x55, 0x55}};
inline constexpr FileGuid kOther2 = {0xA0A0A0A0, 0xB1B1, 0xC2C2, {0xD3, 0xD3, 0xE4, 0xE4, 0xE4, 0xE4, 0xE4, 0xE4}};

struct File {
  FileGuid name;
  uint32_t size = 0x40;  // whole file, header included (the 24-bit size field)
  uint8_t state = 0xF8;  // data valid
};

struct Volume {
  uint64_t length = 0x1000;
  uint16_t headerLength = 0x48;
  uint16_t checksum = 0x1234;  // 0xFFFF: not set
  std::vector<File> files;
};

class FlashImage {
 public:
  explicit FlashImage(size_t size, uint8_t fill = 0xFF) : bytes_(size, fill) {}

  // A volume at `offset`: its header, then its files one after the other,
  // each starting at the previous one's size rounded up to 8.
  FlashImage& AddVolume(size_t offset, const Volume& v) {
    std::memset(&bytes_.at(offset), 0, v.headerLength < 56 ? 56 : v.headerLength);
    Put64(offset + 32, v.length);
    Put32(offset + 40, 0x4856465F);  // "_FVH"
    Put32(offset + 44, 0x0004FEFF);  // attributes: erase polarity 1
    Put16(offset + 48, v.headerLength);
    Put16(offset + 50, v.checksum);
    size_t at = offset + v.headerLength;
    for (const auto& f : v.files) {
      PutFile(at, f);
      at += (static_cast<size_t>(f.size) + 7) & ~size_t{7};
    }
    return *this;
  }

  // One file header at an absolute offset (its data area zero-filled within the image).
  FlashImage& PutFile(size_t at, const File& f) {
    const size_t dataEnd = std::min(bytes_.size(), at + std::max<size_t>(f.size, 24));
    std::memset(&bytes_.at(at), 0, dataEnd - at);
    std::memcpy(&bytes_.at(at), &f.name.data1, 4);
    std::memcpy(&bytes_.at(at + 4), &f.name.data2, 2);
    std::memcpy(&bytes_.at(at + 6), &f.name.data3, 2);
    std::memcpy(&bytes_.at(at + 8), f.name.data4, 8);
    bytes_.at(at + 18) = 0x07;  // type: driver
    bytes_.at(at + 20) = static_cast<uint8_t>(f.size);
    bytes_.at(at + 21) = static_cast<uint8_t>(f.size >> 8);
    bytes_.at(at + 22) = static_cast<uint8_t>(f.size >> 16);
    bytes_.at(at + 23) = f.state;
    return *this;
  }

  void Put16(size_t at, uint16_t v) { Put(at, &v, 2); }
  void Put32(size_t at, uint32_t v) { Put(at, &v, 4); }
  void Put64(size_t at, uint64_t v) { Put(at, &v, 8); }
  void Put(size_t at, const void* data, size_t length) {
    (void)bytes_.at(at + length - 1);  // throws when it does not fit
    std::memcpy(&bytes_[at], data, length);
  }

  const std::vector<uint8_t>& Bytes() const { return bytes_; }

  // The section that places the image, saved as `fileName` in the machine
  // folder, at the top of the 4 GiB space.
  std::string Section(const std::string& fileName = "flash.bin") const {
    char header[64];
    std::snprintf(header, sizeof header, "[memory 0x%llX]\n",
                  static_cast<unsigned long long>((1ull << 32) - bytes_.size()));
    return std::string(header) + "file = " + fileName + "\n";
  }

 private:
  std::vector<uint8_t> bytes_;
};

}  // namespace flashtest
