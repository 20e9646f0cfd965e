// HID report descriptors: whatever the bytes, a descriptor is read to its end
// and its feature report lengths only grow as more of it is read (the sums
// saturate at the 0xFFFF-byte cap instead of wrapping). The descriptor cut
// after any byte describes the same top-level collections up to the cut, each
// with the same usage and a length no longer than the whole one's; only the
// last one, which the cut may fall inside, can be shorter. A descriptor past
// the cap is marked malformed, and then one of its collections has the cap.
// Input: two bytes for the cut (little-endian, modulo the length + 1), then
// the descriptor.
#include <cstdint>
#include <vector>

#include "fuzz_support.h"
#include "platform/hid.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Input input(data, size);
  const size_t cutChoice = input.Byte() | static_cast<size_t>(input.Byte()) << 8;
  const std::string_view body = input.Rest();
  const auto* bytes = reinterpret_cast<const uint8_t*>(body.data());
  const size_t cut = cutChoice % (body.size() + 1);

  using platform::hid::ParseReportDescriptor;
  const auto whole = ParseReportDescriptor(bytes, body.size());
  const auto part = ParseReportDescriptor(bytes, cut);

  fuzz::Require(part.collections.size() <= whole.collections.size(), "a cut holds no more collections");
  for (size_t i = 0; i < part.collections.size(); ++i) {
    const auto& p = part.collections[i];
    const auto& w = whole.collections[i];
    fuzz::Require(p.usagePage == w.usagePage && p.usage == w.usage, "a cut keeps the collections' usages");
    if (i + 1 < part.collections.size()) {
      fuzz::Require(p.featureReportLength == w.featureReportLength, "collections before the cut are complete");
    } else {
      fuzz::Require(p.featureReportLength <= w.featureReportLength, "a feature length never shrinks as more is read");
    }
  }
  fuzz::Require(!part.malformed || whole.malformed, "a descriptor past the cap stays past it");
  for (const auto* info : {&whole, &part}) {
    if (!info->malformed) continue;
    bool capped = false;
    for (const auto& c : info->collections) capped = capped || c.featureReportLength == 0xFFFF;
    fuzz::Require(capped, "a malformed descriptor has a collection at the cap");
  }
  return 0;
}
