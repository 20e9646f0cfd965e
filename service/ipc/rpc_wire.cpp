// Encoding and decoding of the RPC endpoint's frames.
#include "service/ipc/rpc_wire.h"

#include <cstdio>

namespace rpc::wire {

namespace {

// Turns request bodies into Request values and builds response frames, working on byte strings
// that the caller has already received or will send. Multi-byte numbers pass through the small get
// and put helpers, which fix little-endian order whatever the host's own order. The getters do no
// bounds checks, so a caller must prove that the bytes are there first, as the request decoder
// does before each read. No state is kept between calls.
uint16_t Get16(const std::string& bytes, size_t at) {
  // The casts to uint8_t matter where char is signed: a byte of 0x80 would otherwise sign-extend
  // and set the whole upper half.
  return static_cast<uint16_t>(static_cast<uint8_t>(bytes[at]) | (static_cast<uint8_t>(bytes[at + 1]) << 8));
}

// The low half comes first: bytes 78 56 34 12 give 0x5678 and 0x1234, joined as 0x12345678.
uint32_t Get32(const std::string& bytes, size_t at) {
  return static_cast<uint32_t>(Get16(bytes, at)) | (static_cast<uint32_t>(Get16(bytes, at + 2)) << 16);
}

void Put16(std::string& out, uint16_t value) {
  out.push_back(static_cast<char>(value & 0xFF));
  out.push_back(static_cast<char>(value >> 8));
}

void Put32(std::string& out, uint32_t value) {
  Put16(out, static_cast<uint16_t>(value & 0xFFFF));
  Put16(out, static_cast<uint16_t>(value >> 16));
}

}  // namespace

// Each byte is widened to uint32_t before its shift, so a top byte of 0x80 or more never lands in
// the sign bit of an int. The value is returned as read, with no range check.
uint32_t ReadLength(const uint8_t (&bytes)[kLengthBytes]) {
  return static_cast<uint32_t>(bytes[0]) | (static_cast<uint32_t>(bytes[1]) << 8) |
         (static_cast<uint32_t>(bytes[2]) << 16) | (static_cast<uint32_t>(bytes[3]) << 24);
}

// Walks the body with one offset that must end exactly at its size. With one 3-byte argument, `at`
// goes from 24 to 28 to 31, so the body must be 31 bytes. On failure the request may already hold
// the header fields and the earlier arguments, so use it only after true.
bool DecodeRequest(const std::string& body, Request& request, std::string& problem) {
  if (body.size() < kRequestHeaderBytes) {
    problem = "a request of " + std::to_string(body.size()) + " bytes is shorter than its " +
              std::to_string(kRequestHeaderBytes) + "-byte header";
    return false;
  }
  for (size_t i = 0; i < request.interfaceId.size(); ++i) request.interfaceId[i] = static_cast<uint8_t>(body[i]);
  request.versionMajor = Get16(body, 16);
  request.versionMinor = Get16(body, 18);
  request.procedure = Get16(body, 20);
  const uint16_t count = Get16(body, 22);
  // A Request that is used again must not keep the arguments of an earlier decode.
  request.arguments.clear();
  size_t at = kRequestHeaderBytes;
  for (uint16_t i = 0; i < count; ++i) {
    // The subtraction cannot wrap: `at` starts within the body and advances only over bytes
    // already checked to be there.
    if (body.size() - at < 4) {
      problem = "argument " + std::to_string(i) + " has no complete length";
      return false;
    }
    const uint32_t length = Get32(body, at);
    at += 4;
    // Tested before the size check, since the null marker would otherwise read as a huge length. A
    // length of 0 is different: it gives an argument that is present but empty.
    if (length == kNullLength) {
      request.arguments.emplace_back(std::nullopt);
      continue;
    }
    if (body.size() - at < length) {
      problem = "argument " + std::to_string(i) + " claims " + std::to_string(length) + " bytes, " +
                std::to_string(body.size() - at) + " are left";
      return false;
    }
    request.arguments.emplace_back(body.substr(at, length));
    at += length;
  }
  if (at != body.size()) {
    problem = std::to_string(body.size() - at) + " bytes follow the last argument";
    return false;
  }
  return true;
}

// The body is built first because its size leads the frame, and that size leaves out the prefix
// itself. Outputs "ab" and null take 4 + 2 + 4 + 2 + 4 = 16 bytes, so the prefix says 16 and the
// frame is 20 bytes long.
std::string EncodeResponse(uint32_t status, const std::vector<Blob>& outputs) {
  std::string body;
  Put32(body, status);
  Put16(body, static_cast<uint16_t>(outputs.size()));
  for (const Blob& output : outputs) {
    if (!output) {
      Put32(body, kNullLength);
      continue;
    }
    Put32(body, static_cast<uint32_t>(output->size()));
    body += *output;
  }
  std::string frame;
  Put32(frame, static_cast<uint32_t>(body.size()));
  return frame + body;
}

std::string EncodeUint32(uint32_t value) {
  std::string out;
  Put32(out, value);
  return out;
}

// The low half goes first, so 0x100000002 becomes 02 00 00 00 01 00 00 00, which DecodeUint64
// reads back.
std::string EncodeUint64(uint64_t value) {
  std::string out;
  Put32(out, static_cast<uint32_t>(value & 0xFFFFFFFFu));
  Put32(out, static_cast<uint32_t>(value >> 32));
  return out;
}

uint64_t DecodeUint64(const std::string& bytes) {
  return static_cast<uint64_t>(Get32(bytes, 0)) | (static_cast<uint64_t>(Get32(bytes, 4)) << 32);
}

// Prints the bytes in array order without swapping any group; 32 digits and 4 dashes make 36
// characters.
std::string FormatInterfaceId(const std::array<uint8_t, 16>& id) {
  std::string text;
  for (size_t i = 0; i < id.size(); ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) text.push_back('-');
    // Two digits and the terminating zero.
    char hex[3];
    std::snprintf(hex, sizeof hex, "%02x", id[i]);
    text += hex;
  }
  return text;
}

}  // namespace rpc::wire
