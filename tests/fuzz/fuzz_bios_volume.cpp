// The BIOS flash image search: firmware volumes and the files in them, walked
// over any bytes. A found file lies inside the image.
#include "scoutline/firmware/biosfv.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (16u << 20)) return 0;
  const auto length = static_cast<uint32_t>(size);
  for (const Guid& target : {kEfiMarkerFile, kVolumeTopFile}) {
    EfiParser parser(data, length, length, target);
    if (!parser.search()) continue;
    fuzz::Require(parser.found && parser.file != nullptr, "a search that succeeds names its file");
    const fileInfo& file = *parser.file;
    fuzz::Require(file.length >= 0 && file.data >= data && file.data + file.length <= data + size,
                  "a found file lies inside the image");
  }
  return 0;
}
