// SMBIOS structure tables as the firmware hands them over: the bounded walk
// and every reader of the table (board maker, model name, flash size). Each
// structure and string the walk hands out lies inside the table.
#include <string>

#include "scoutline/firmware/biosfv.h"
#include "fuzz_support.h"
#include "scoutline/firmware/smbios.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const uint8_t* end = data + size;
  SmbiosWalker walker(data, size);
  SmbiosStructure s;
  size_t structures = 0;
  while (walker.next(s)) {
    fuzz::Require(s.data >= data && s.data + s.length <= end, "a structure lies inside the table");
    for (const auto& text : s.strings) {
      const auto* at = reinterpret_cast<const uint8_t*>(text.data());
      fuzz::Require(at >= data && at + text.size() <= end, "a string lies inside the table");
    }
    for (unsigned index = 0; index <= s.strings.size() + 1; ++index) (void)s.stringAt(static_cast<uint8_t>(index));
    (void)s.byteAt(4);
    (void)s.byteAt(255);
    fuzz::Require(++structures <= size / 4 + 1, "each step of the walk moves on");
  }
  (void)boardMakerInTable(data, size);
  (void)modelNameInTable(data, size);
  (void)biosFlashSizeInTable(data, static_cast<uint32_t>(size));
  return 0;
}
