// The UI socket's frames, as a receiver takes them from the stream: a header
// is judged, a good one's payload (as much of it as there is) becomes a
// message, which is decoded and rendered. Headers and device records encode
// back to the bytes they were read from.
#include <cstring>
#include <vector>

#include "fuzz_support.h"
#include "service/ipc/lumo_message.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Input input(data, size);
  while (input.Left() >= kLumoHeaderBytes) {
    uint8_t bytes[kLumoHeaderBytes];
    std::memcpy(bytes, input.Take(kLumoHeaderBytes).data(), kLumoHeaderBytes);
    const LumoSocketHeader header = LumoSocketHeader::Decode(bytes);
    uint8_t again[kLumoHeaderBytes];
    header.Encode(again);
    fuzz::Require(std::memcmp(bytes, again, sizeof bytes) == 0, "a header encodes to the bytes it was read from");
    if (header.Check() != LumoHeaderCheck::kOk) continue;  // dropped; the next 8 bytes are a new header
    fuzz::Require(header.length <= kLumoMaxPayloadBytes, "an accepted header announces at most the limit");

    const std::string_view payload = input.Take(header.length);
    const auto message = MakeLumoMessage(header.channel, header.type, payload.data(), static_cast<int32_t>(payload.size()));
    fuzz::Require(message->GetLength() == static_cast<int32_t>(payload.size()), "the message holds its payload");
    message->DecodePayload(message->Payload(), message->GetLength());
    for (const auto& record : message->records) {
      const size_t at = static_cast<size_t>(&record - message->records.data()) * LumoDeviceRecord::kBytes;
      uint8_t encoded[LumoDeviceRecord::kBytes];
      record.Encode(encoded);
      fuzz::Require(at + sizeof encoded <= payload.size() && std::memcmp(encoded, payload.data() + at, sizeof encoded) == 0,
                    "a device record encodes to the bytes it was read from");
    }
    (void)message->ToEngineXml();
    (void)message->ToDeviceListXml();
    uint8_t reply[kLumoHeaderBytes];
    message->Header().Encode(reply);
    for (auto direction : {LumoDirection::kRequest, LumoDirection::kAnswer, LumoDirection::kPush}) {
      (void)FindLumoMessageType(header.channel, direction, header.type);
    }
    (void)LumoClientName(header.channel);
  }
  return 0;
}
