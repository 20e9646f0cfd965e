// The control centre's pipe messages: the 8-byte header and, behind a good
// one, its payload read as the body its payload type names (device list,
// id/value pairs, value set). Headers encode back to their bytes; a body made
// of whole entries serialises back to the same bytes.
#include <cstring>
#include <vector>

#include "fuzz_support.h"
#include "service/ipc/kova_value_set.h"
#include "service/ipc/vpap_message.h"

namespace {

bool Same(const uint8_t* serialised, int32_t length, std::string_view payload) {
  return length >= 0 && static_cast<size_t>(length) == payload.size() &&
         std::memcmp(serialised, payload.data(), payload.size()) == 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Input input(data, size);
  while (input.Left() >= kVPAPHeaderBytes) {
    uint8_t bytes[kVPAPHeaderBytes];
    std::memcpy(bytes, input.Take(kVPAPHeaderBytes).data(), kVPAPHeaderBytes);
    const VPAPHeader header = VPAPHeader::Decode(bytes);
    uint8_t again[kVPAPHeaderBytes];
    header.Encode(again);
    fuzz::Require(std::memcmp(bytes, again, sizeof bytes) == 0, "a header encodes to the bytes it was read from");
    if (header.Check() != VPAPHeaderCheck::kOk) continue;
    const std::string_view payload = input.Take(header.length);
    const auto* body = reinterpret_cast<const uint8_t*>(payload.data());
    const auto count = static_cast<uint32_t>(payload.size());

    switch (header.payloadType) {
      case kVPAPPayloadDeviceMessage: {
        VPAPDeviceMessage message(0);
        if (message.Parse(body, count) != 1) break;
        for (const auto& entry : message.Entries()) {
          (void)entry.Name();
          (void)entry.Id();
        }
        int32_t length = 0;
        const uint8_t* out = message.Serialise(length);
        if ((count - 2) % DeviceEntry::kBytes == 0) {
          fuzz::Require(Same(out, length, payload), "a device list of whole entries serialises to its bytes");
        }
        break;
      }
      case kVPAPPayloadDeviceSDKMessage: {
        VPAPDeviceSDKMessage message;
        if (message.Parse(body, count) != 1) break;
        int32_t length = 0;
        const uint8_t* out = message.Serialise(length);
        const bool whole = count >= 5 && (count - 5) % 8 == 0 &&
                           std::memcmp(body + 1, out + 1, 4) == 0;  // its count field is right
        if (whole) fuzz::Require(Same(out, length, payload), "a pair list of whole pairs serialises to its bytes");
        break;
      }
      case kVPAPPayloadValueSet:
      default: {
        KovaValueSet set;
        int32_t length = static_cast<int32_t>(count);
        if (set.ParseInto(body, length) == 1) {
          (void)GetWideStringValue(set, "Type");
          (void)GetWideStringValue(set, "Action");
          fuzz::Require(set.ToBytes().has_value(), "a set that parses serialises");
        }
        break;
      }
    }
  }
  return 0;
}
