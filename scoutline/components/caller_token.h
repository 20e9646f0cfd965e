// The caller token that other vendors' lighting components expect: the current
// time (seconds since 1970, 64-bit little-endian) enciphered with RC4 under a
// 128-bit key derived from a shared passphrase by MD5. The key-container name
// and the passphrase are settings in the registry (never in the code, never
// logged): without them no token is made.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace scoutline {

// Where the two settings live (HKLM).
inline constexpr wchar_t kCallerTokenSettingsKey[] = L"SOFTWARE\\Kova\\VyxPulseAgentPackage";
inline constexpr wchar_t kCallerTokenContainerValue[] = L"ScoutlineKeyContainer";
inline constexpr wchar_t kCallerTokenPassphraseValue[] = L"ScoutlinePassphrase";

// Seconds since 1970-01-01 00:00 UTC.
int64_t CurrentUnixSeconds();

class TimeRsaEncrypt {
 public:
  TimeRsaEncrypt() = default;
  virtual ~TimeRsaEncrypt();
  TimeRsaEncrypt(const TimeRsaEncrypt&) = delete;
  TimeRsaEncrypt& operator=(const TimeRsaEncrypt&) = delete;

  // 1 when the key container, the hash and the key are ready, else 0.
  int prepare();
  // Enciphers the 8 bytes of `seconds`; nullopt without a key.
  std::optional<uint64_t> encryptTime(int64_t seconds);
  // Drops the key, then the hash, then the container, each only when held.
  void release();

 private:
  bool provider_ = false;             // the key container was opened
  std::string passphrase_;            // read with the container
  bool hash_ = false;                 // the MD5 object is ready
  std::vector<uint8_t> key_;          // the derived RC4 key; empty while not held
};

// prepare + encryptTime(now) + release: the token for one component call.
std::optional<uint64_t> MakeCallerToken();

}  // namespace scoutline
