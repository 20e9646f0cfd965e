// Local COM servers over Unix sockets (see com.h and docs/com-framing.md).
#include "platform/com.h"

#include <cerrno>
#include <string>

#include "platform/paths.h"
#include "platform/registry.h"

namespace platform::com {

namespace {

int HexDigit(wchar_t c) {
  if (c >= L'0' && c <= L'9') return c - L'0';
  if (c >= L'a' && c <= L'f') return c - L'a' + 10;
  if (c >= L'A' && c <= L'F') return c - L'A' + 10;
  return -1;
}

void PutU16(std::vector<uint8_t>& out, uint16_t value) {
  out.push_back(static_cast<uint8_t>(value));
  out.push_back(static_cast<uint8_t>(value >> 8));
}
// Low byte first whatever the host's byte order: 0x12345678 goes out as 78 56 34 12.
void PutU32(std::vector<uint8_t>& out, uint32_t value) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}
uint32_t GetU32(const uint8_t* p) {
  // Each byte is widened to unsigned before its shift; left as a promoted int, a top byte of 0x80
  // or more would be shifted into the sign bit.
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
         static_cast<uint32_t>(p[3]) << 24;
}
// The length counts UTF-16 units, not bytes or characters, so a surrogate pair counts as two. No
// terminator follows.
void PutText(std::vector<uint8_t>& out, const std::u16string& text) {
  PutU32(out, static_cast<uint32_t>(text.size()));
  for (char16_t unit : text) PutU16(out, static_cast<uint16_t>(unit));
}

Reply Failed(int32_t result, std::string fault) {
  Reply reply;
  reply.result = result;
  reply.fault = std::move(fault);
  return reply;
}

}  // namespace

// Prints the bytes in stored order, without swapping the first three groups. CreateLocalInstance
// uses this exact text as the socket's file name, so its braces and upper case are part of how a
// server is found.
std::string Guid::Text() const {
  static const char* kHex = "0123456789ABCDEF";
  std::string text = "{";
  for (size_t i = 0; i < bytes.size(); ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) text += '-';
    text += kHex[bytes[i] >> 4];
    text += kHex[bytes[i] & 0xF];
  }
  return text + "}";
}

std::optional<Guid> ParseGuid(std::wstring_view text) {
  // Braces come off only as a pair around a text of full length; with just one of them the length
  // test below refuses the text.
  if (text.size() == 38 && text.front() == L'{' && text.back() == L'}') text = text.substr(1, 36);
  if (text.size() != 36) return std::nullopt;
  Guid guid;
  size_t byte = 0;
  for (size_t i = 0; i < text.size();) {
    // The digit groups have even lengths (8, 4, 4, 4, 12), so stepping by two lands exactly on
    // each dash, and text[i + 1] stays inside the 36 characters. The 32 digits fill exactly 16
    // bytes.
    if (i == 8 || i == 13 || i == 18 || i == 23) {
      if (text[i] != L'-') return std::nullopt;
      ++i;
      continue;
    }
    const int high = HexDigit(text[i]);
    const int low = HexDigit(text[i + 1]);
    if (high < 0 || low < 0) return std::nullopt;
    guid.bytes[byte++] = static_cast<uint8_t>(high << 4 | low);
    i += 2;
  }
  return guid;
}

bool SameGuid(std::wstring_view left, std::wstring_view right) {
  const std::optional<Guid> guid = ParseGuid(left);
  // The first test matters: without it two invalid texts would compare equal, as nullopt equals
  // nullopt.
  return guid && guid == ParseGuid(right);
}

int32_t InitializeApartment() { return kOk; }
void UninitializeApartment() {}

int32_t ClassFromProgId(std::wstring_view progId, Guid& clsid, int* error) {
  auto fail = [&](int code) {
    if (error) *error = code;
    return kClassString;
  };
  if (progId.empty()) return fail(EINVAL);
  const registry::Key key = registry::Key::Open(registry::Hive::ClassesRoot, std::wstring(progId) + L"\\CLSID");
  registry::Value value;
  // A key that does not open is treated like a missing default value, so both report ENOENT.
  const int32_t status = key.IsOpen() ? key.Query(L"", value) : registry::kFileNotFound;
  if (status == registry::kFileNotFound) return fail(ENOENT);
  if (status == registry::kAccessDenied) return fail(EACCES);
  if (status != registry::kSuccess || value.type != registry::ValueType::String) return fail(EINVAL);
  const std::optional<Guid> parsed = ParseGuid(value.text);
  if (!parsed) return fail(EINVAL);
  // Written only here, so a failed lookup leaves the caller's clsid as it was.
  clsid = *parsed;
  if (error) *error = 0;
  return kOk;
}

int32_t CreateLocalInstance(const Guid& clsid, SocketConnection& instance, int* error) {
  int connectError = 0;
  instance = ConnectLocalSocket(RunFolder("com") / clsid.Text(), &connectError);
  if (error) *error = instance.IsOpen() ? 0 : connectError;
  return instance.IsOpen() ? kOk : kServerExecFailure;
}

// Layout: 16 bytes of iid, 2 of slot, 2 of argument count, then each argument led by its kind
// byte. One Int32 argument makes 16 + 2 + 2 + 1 + 4 = 25 bytes.
std::vector<uint8_t> EncodeRequest(const Guid& iid, uint16_t slot, const std::vector<Argument>& arguments) {
  std::vector<uint8_t> body(iid.bytes.begin(), iid.bytes.end());
  PutU16(body, slot);
  PutU16(body, static_cast<uint16_t>(arguments.size()));
  for (const Argument& argument : arguments) {
    body.push_back(static_cast<uint8_t>(argument.kind));
    if (argument.kind == Argument::Kind::Int32) {
      PutU32(body, static_cast<uint32_t>(argument.number));
    } else {
      // The flag keeps a null text (1, nothing after it) apart from an empty one (0, then a length
      // of 0).
      body.push_back(argument.text ? 0 : 1);
      if (argument.text) PutText(body, *argument.text);
    }
  }
  return body;
}

// Writes what DecodeReply reads: 5 bytes for a null text, and 4 + 1 + 4 + 4 = 13 for "OK". A
// change to one needs the same change in the other.
std::vector<uint8_t> EncodeReply(int32_t result, const std::optional<std::u16string>& text) {
  std::vector<uint8_t> body;
  PutU32(body, static_cast<uint32_t>(result));
  body.push_back(text ? 0 : 1);
  if (text) PutText(body, *text);
  return body;
}

bool DecodeReply(const std::vector<uint8_t>& body, Reply& reply) {
  // Clears what an earlier call left; on a false return only `fault` has been set, and `result`
  // stays at kCallFailed.
  reply = Reply{};
  if (body.size() < 5) {
    reply.fault = "reply of " + std::to_string(body.size()) + " bytes is shorter than its header";
    return false;
  }
  const int32_t result = static_cast<int32_t>(GetU32(body.data()));
  const uint8_t isNull = body[4];
  if (isNull > 1) {
    reply.fault = "reply has a null flag of " + std::to_string(isNull);
    return false;
  }
  size_t expected = 5;
  std::optional<std::u16string> text;
  if (isNull == 0) {
    if (body.size() < 9) {
      reply.fault = "reply ends inside its text length";
      return false;
    }
    // Held in 64 bits so that doubling cannot wrap: in 32 bits, 0x80000000 units would double to 0
    // and seem to fit a 9-byte body.
    const uint64_t units = GetU32(body.data() + 5);
    expected = 9 + 2 * units;
    // The exact match comes before the reserve, so a wrong count cannot ask for a huge allocation.
    // It also leaves whole byte pairs, which keeps body[at + 1] in range.
    if (body.size() != expected) {
      reply.fault = "reply text of " + std::to_string(units) + " units does not fit a body of " +
                    std::to_string(body.size()) + " bytes";
      return false;
    }
    text.emplace();
    text->reserve(static_cast<size_t>(units));
    for (size_t at = 9; at < body.size(); at += 2) {
      text->push_back(static_cast<char16_t>(body[at] | body[at + 1] << 8));
    }
  } else if (body.size() != expected) {
    reply.fault = "reply has " + std::to_string(body.size() - expected) + " bytes after its null text";
    return false;
  }
  reply.result = result;
  reply.text = std::move(text);
  return true;
}

// Frames carry no call number and nothing is locked here, so a reply belongs to a request only by
// order. Callers must finish one call on a connection before starting the next.
Reply Invoke(SocketConnection& instance, const Guid& iid, uint16_t slot, const std::vector<Argument>& arguments) {
  const std::vector<uint8_t> body = EncodeRequest(iid, slot, arguments);
  // Checked before anything is sent, so a refused request leaves the connection as it was.
  if (body.size() > kMaxFrameBody) {
    return Failed(kInvalidArgument, "request of " + std::to_string(body.size()) + " bytes exceeds the frame limit");
  }
  std::vector<uint8_t> frame;
  frame.reserve(body.size() + 4);
  // The length in front counts the body alone, not its own 4 bytes: a 25-byte body makes a 29-byte
  // frame.
  PutU32(frame, static_cast<uint32_t>(body.size()));
  frame.insert(frame.end(), body.begin(), body.end());
  if (instance.Send(frame.data(), frame.size()) != SocketIo::Ok) {
    return Failed(kDisconnected, "connection ended while the request was sent");
  }

  uint8_t length[4];
  size_t got = 0;
  const SocketIo io = instance.Receive(length, sizeof length, kWaitForever, &got);
  if (io != SocketIo::Ok) {
    // `got` tells a peer that left before answering from one that stopped partway through the
    // length.
    return Failed(kDisconnected, got == 0 ? "connection ended without a reply" : "connection ended inside a reply");
  }
  const uint32_t size = GetU32(length);
  // Tested before the buffer is created, since the 4-byte length could otherwise ask for almost 4
  // GiB.
  if (size > kMaxFrameBody) {
    return Failed(kCallFailed, "reply of " + std::to_string(size) + " bytes exceeds the frame limit");
  }
  std::vector<uint8_t> reply(size);
  // A length of 0 skips the read; DecodeReply then refuses the empty body, and the call ends as
  // kCallFailed.
  if (size && instance.Receive(reply.data(), size) != SocketIo::Ok) {
    return Failed(kDisconnected, "connection ended inside a reply");
  }
  Reply decoded;
  if (!DecodeReply(reply, decoded)) return Failed(kCallFailed, decoded.fault);
  // An error code sent by the server arrives here as a valid reply, with `fault` empty; only
  // `fault` tells it from a failure of the connection or the format.
  return decoded;
}

}  // namespace platform::com
