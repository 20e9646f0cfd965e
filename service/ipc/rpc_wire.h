// The RPC endpoint's frames (docs/rpc-framing.md): a little-endian uint32
// body length, then a request (interface id, version, procedure number,
// length-prefixed arguments) or a response (status, length-prefixed outputs).
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace rpc::wire {

inline constexpr size_t kLengthBytes = 4;
inline constexpr size_t kMaxBodyBytes = 64 * 1024;
inline constexpr size_t kRequestHeaderBytes = 24;  // id 16, major 2, minor 2, procedure 2, count 2
inline constexpr uint32_t kNullLength = 0xFFFFFFFFu;

// One argument or output: bytes, or none for a null pointer.
using Blob = std::optional<std::string>;

struct Request {
  std::array<uint8_t, 16> interfaceId{};
  uint16_t versionMajor = 0;
  uint16_t versionMinor = 0;
  uint16_t procedure = 0;
  std::vector<Blob> arguments;
};

// The length at the head of a frame.
uint32_t ReadLength(const uint8_t (&bytes)[kLengthBytes]);

// Decodes a request body. On failure `problem` says what is wrong with it.
bool DecodeRequest(const std::string& body, Request& request, std::string& problem);

// A whole response frame, length included.
std::string EncodeResponse(uint32_t status, const std::vector<Blob>& outputs);

// Little-endian helpers for the argument values.
std::string EncodeUint32(uint32_t value);
std::string EncodeUint64(uint64_t value);
uint64_t DecodeUint64(const std::string& bytes);  // exactly 8 bytes

// "b72ad5f0-e6ce-..." for log lines.
std::string FormatInterfaceId(const std::array<uint8_t, 16>& id);

}  // namespace rpc::wire
