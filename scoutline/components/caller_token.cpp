// Caller token for other vendors' components: MD5 and RC4 from Crypto++.
#define CRYPTOPP_ENABLE_NAMESPACE_WEAK 1
#include "scoutline/components/caller_token.h"

#include <cryptopp/arc4.h>
#include <cryptopp/md5.h>

#include <algorithm>
#include <ctime>

#include "platform/clock.h"
#include "platform/registry.h"
#include "platform/text.h"

namespace scoutline {

namespace {

// A setting's text; empty when missing, empty or not a string.
std::string ReadSetting(const wchar_t* name) {
  using namespace platform::registry;
  const Key key = Key::Open(Hive::LocalMachine, kCallerTokenSettingsKey);
  if (!key.IsOpen()) return {};
  Value value;
  // A value of another type is treated like a missing one, so callers need only test for empty
  // text.
  if (key.Query(name, value) != kSuccess || value.type != ValueType::String) return {};
  return WideToUtf8(value.text);
}

// Overwrites the characters before clearing, because clear() alone only resets the length.
void Wipe(std::string& text) {
  std::fill(text.begin(), text.end(), '\0');
  text.clear();
}

}  // namespace

int64_t CurrentUnixSeconds() {
  const platform::LocalTime now = platform::Now();
  std::tm tm{};
  // std::tm counts years from 1900 and months from 0: January 2024 becomes 124 and 0.
  tm.tm_year = now.year - 1900;
  tm.tm_mon = now.month - 1;
  tm.tm_mday = now.day;
  tm.tm_hour = now.hour;
  tm.tm_min = now.minute;
  tm.tm_sec = now.second;
  // A negative value lets mktime work out whether daylight saving time applies to this local time.
  tm.tm_isdst = -1;
  return static_cast<int64_t>(std::mktime(&tm));
}

TimeRsaEncrypt::~TimeRsaEncrypt() { release(); }

// Reads the settings only while no container is held, so a changed passphrase is seen after
// release(). The key is derived anew at each call.
int TimeRsaEncrypt::prepare() {
  if (!provider_) {
    // The container stands for the provider context; its name must be configured.
    if (ReadSetting(kCallerTokenContainerValue).empty()) return 0;
    passphrase_ = ReadSetting(kCallerTokenPassphraseValue);
    provider_ = true;
  }
  if (!hash_) hash_ = true;
  // The old key goes first, so a return of 0 below leaves no key for encryptTime to use.
  if (!key_.empty()) {
    std::fill(key_.begin(), key_.end(), 0);
    key_.clear();
  }
  if (passphrase_.empty()) return 0;
  // A 128-bit RC4 key from an MD5 hash: the whole digest.
  CryptoPP::Weak::MD5 md5;
  key_.resize(CryptoPP::Weak::MD5::DIGESTSIZE);
  md5.CalculateDigest(key_.data(), reinterpret_cast<const CryptoPP::byte*>(passphrase_.data()), passphrase_.size());
  return 1;
}

std::optional<uint64_t> TimeRsaEncrypt::encryptTime(int64_t seconds) {
  if (key_.empty()) return std::nullopt;
  uint8_t bytes[8];
  // Fixes the byte order whatever the host's: 0x0102 becomes 02 01 followed by six zeros. The loop
  // after the cipher reassembles the token the same way.
  for (int i = 0; i < 8; ++i) bytes[i] = static_cast<uint8_t>(static_cast<uint64_t>(seconds) >> (8 * i));
  // A new cipher object for each call starts the key stream from its beginning, so the token
  // depends only on the key and the seconds.
  CryptoPP::Weak::ARC4 rc4(key_.data(), key_.size());
  rc4.ProcessString(bytes, sizeof bytes);
  uint64_t token = 0;
  for (int i = 0; i < 8; ++i) token |= static_cast<uint64_t>(bytes[i]) << (8 * i);
  return token;
}

// Can be called repeatedly: MakeCallerToken calls it and the destructor calls it again, finding
// nothing left to drop.
void TimeRsaEncrypt::release() {
  if (!key_.empty()) {
    std::fill(key_.begin(), key_.end(), 0);
    key_.clear();
  }
  hash_ = false;
  if (provider_) {
    Wipe(passphrase_);
    provider_ = false;
  }
}

std::optional<uint64_t> MakeCallerToken() {
  TimeRsaEncrypt encrypt;
  // The early return needs no release() of its own, since the destructor of encrypt does it.
  if (encrypt.prepare() != 1) return std::nullopt;
  const auto token = encrypt.encryptTime(CurrentUnixSeconds());
  encrypt.release();
  return token;
}

}  // namespace scoutline
