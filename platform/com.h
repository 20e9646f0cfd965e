// Local COM servers. A class is found by its ProgID through the emulated
// HKEY_CLASSES_ROOT ("<ProgID>\CLSID", default value "{...}"); an instance is
// one connection to the Unix stream socket at run/com/<CLSID>, and each
// interface call is one request and one reply on it (docs/com-framing.md).
// Joining the apartment has nothing to do here and always succeeds.
#pragma once
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/local_socket.h"

namespace platform::com {

// Result codes of the calls (HRESULT values).
inline constexpr int32_t kOk = 0;                                      // S_OK
inline constexpr int32_t kFalse = 1;                                   // S_FALSE
inline constexpr int32_t kNoInterface = static_cast<int32_t>(0x80004002);      // E_NOINTERFACE
inline constexpr int32_t kFail = static_cast<int32_t>(0x80004005);             // E_FAIL
inline constexpr int32_t kInvalidArgument = static_cast<int32_t>(0x80070057);  // E_INVALIDARG
inline constexpr int32_t kClassString = static_cast<int32_t>(0x800401F3);      // CO_E_CLASSSTRING
inline constexpr int32_t kServerExecFailure = static_cast<int32_t>(0x80080005);  // CO_E_SERVER_EXEC_FAILURE
inline constexpr int32_t kDisconnected = static_cast<int32_t>(0x80010108);     // RPC_E_DISCONNECTED
inline constexpr int32_t kCallFailed = static_cast<int32_t>(0x800706BE);       // RPC_S_CALL_FAILED

// The largest frame body either side accepts.
inline constexpr uint32_t kMaxFrameBody = 64u * 1024 * 1024;

// A class or interface id: 16 bytes in the order of its text form.
struct Guid {
  std::array<uint8_t, 16> bytes{};
  // "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}" in upper case.
  std::string Text() const;
  bool operator==(const Guid&) const = default;
};
// Reads "{xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx}" (braces optional, any case).
std::optional<Guid> ParseGuid(std::wstring_view text);
// Whether two texts name the same GUID, braces and letter case aside; false
// when either is no GUID.
bool SameGuid(std::wstring_view left, std::wstring_view right);

// CoInitializeEx / CoUninitialize: nothing to join here.
int32_t InitializeApartment();
void UninitializeApartment();

// CLSIDFromProgID through HKCR. On failure returns kClassString and sets
// *error to an errno value describing why (ENOENT: not registered, EINVAL: a
// CLSID text that is not one).
int32_t ClassFromProgId(std::wstring_view progId, Guid& clsid, int* error = nullptr);

// CoCreateInstance of a local server: connects to run/com/<CLSID>. On failure
// the connection is not open, the result is kServerExecFailure and *error the
// errno value of the connect.
int32_t CreateLocalInstance(const Guid& clsid, SocketConnection& instance, int* error = nullptr);

// One argument of an interface call: a UTF-16 text (a BSTR; nullopt is the
// null BSTR) or an int32.
struct Argument {
  enum class Kind : uint8_t { Text = 1, Int32 = 2 };
  Kind kind = Kind::Text;
  std::optional<std::u16string> text;
  int32_t number = 0;
  static Argument Of(std::u16string value) { return Argument{Kind::Text, std::move(value), 0}; }
  static Argument Of(int32_t value) { return Argument{Kind::Int32, std::nullopt, value}; }
};

// What came back from one call.
struct Reply {
  int32_t result = kCallFailed;        // the server's HRESULT, or kDisconnected / kCallFailed
  std::optional<std::u16string> text;  // the returned text; nullopt for a null BSTR
  std::string fault;                   // why no valid reply came (empty when one did)
};

// Request and reply bodies (without the 4-byte length in front).
std::vector<uint8_t> EncodeRequest(const Guid& iid, uint16_t slot, const std::vector<Argument>& arguments);
std::vector<uint8_t> EncodeReply(int32_t result, const std::optional<std::u16string>& text);
// False (with `fault` set) for a body that does not follow the format.
bool DecodeReply(const std::vector<uint8_t>& body, Reply& reply);

// Sends one call on the instance's connection and waits for its reply without
// a time limit (a caller that gives up shuts the connection down, which ends
// the wait). A connection that ends first gives kDisconnected, a reply that
// breaks the format kCallFailed; both set `fault`.
Reply Invoke(SocketConnection& instance, const Guid& iid, uint16_t slot, const std::vector<Argument>& arguments);

}  // namespace platform::com
