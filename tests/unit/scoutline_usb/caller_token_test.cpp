// The caller token: time enciphered under the key both sides derive from the
// configured passphrase; no settings, no token.
#define CRYPTOPP_ENABLE_NAMESPACE_WEAK 1
#include <cryptopp/arc4.h>
#include <cryptopp/md5.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>

#include "platform/registry.h"
#include "scoutline/components/caller_token.h"

namespace {

namespace fs = std::filesystem;
namespace reg = platform::registry;

// A new empty directory set as VYX_ROOT, so that settings written in one round are not found in
// the next. VYX_ROOT is not restored afterwards, so each use needs its own live TokenRoot.
class TokenRoot {
 public:
  TokenRoot() {
    // mkdtemp replaces the XXXXXX in place, so it needs a writable string.
    std::string pattern = (fs::temp_directory_path() / "vyx-token-XXXXXX").string();
    path_ = ::mkdtemp(pattern.data());
    ::setenv("VYX_ROOT", path_.c_str(), 1);
  }
  ~TokenRoot() {
    // The error_code overload reports failure without throwing, which would end the program from a
    // destructor.
    std::error_code ec;
    fs::remove_all(path_, ec);
  }

 private:
  fs::path path_;
};

void Set(const wchar_t* name, const wchar_t* value) {
  reg::Key::Create(reg::Hive::LocalMachine, L"SOFTWARE\\Kova\\VyxPulseAgentPackage").Set(name, reg::Value::String(value));
}

// Deciphers as a component does.
int64_t Decipher(uint64_t token, const std::string& passphrase) {
  // The key is the MD5 digest of the passphrase bytes, exactly 16 bytes long.
  CryptoPP::byte key[16];
  CryptoPP::Weak::MD5().CalculateDigest(key, reinterpret_cast<const CryptoPP::byte*>(passphrase.data()),
                                        passphrase.size());
  CryptoPP::byte bytes[8];
  // The token carries its bytes lowest first. Deciphered, 1234567890 (0x499602D2) is D2 02 96 49
  // followed by four zeros, and the loop below puts it together again.
  for (int i = 0; i < 8; ++i) bytes[i] = static_cast<CryptoPP::byte>(token >> (8 * i));
  // ARC4 XORs with a key stream, so the same operation enciphers and deciphers. A new cipher
  // object starts the stream from its beginning, as each token requires.
  CryptoPP::Weak::ARC4(key, sizeof key).ProcessString(bytes, sizeof bytes);
  uint64_t value = 0;
  for (int i = 0; i < 8; ++i) value |= static_cast<uint64_t>(bytes[i]) << (8 * i);
  return static_cast<int64_t>(value);
}

TEST(ScoutlineCallerToken, CarriesTheCurrentTimeUnderThePassphrase) {
  TokenRoot root;
  Set(L"ScoutlineKeyContainer", L"ABCDEFGHIJKLMNOPQRSTUVW");
  Set(L"ScoutlinePassphrase", L"ZYXWVUTSRQPONMLKJ");
  const int64_t now = static_cast<int64_t>(std::time(nullptr));
  const auto token = scoutline::MakeCallerToken();
  ASSERT_TRUE(token.has_value());
  const int64_t seconds = Decipher(*token, "ZYXWVUTSRQPONMLKJ");
  // Two seconds allow for the clock moving on between reading now and making the token.
  EXPECT_LE(std::llabs(seconds - now), 2);
  EXPECT_GT(std::llabs(Decipher(*token, "ZYXWVUTSRQPONMLKX") - now), 1000000) << "another passphrase gives garbage";

  // The object's own steps: no key before prepare or after release.
  scoutline::TimeRsaEncrypt encrypt;
  EXPECT_FALSE(encrypt.encryptTime(now).has_value());
  ASSERT_EQ(encrypt.prepare(), 1);
  EXPECT_EQ(Decipher(*encrypt.encryptTime(1234567890), "ZYXWVUTSRQPONMLKJ"), 1234567890);
  EXPECT_EQ(encrypt.prepare(), 1) << "a key already held is replaced";
  encrypt.release();
  EXPECT_FALSE(encrypt.encryptTime(now).has_value());
}

// nullptr leaves a setting unwritten, while L"" writes it empty; both must count as missing. The
// container is required even though Decipher above needs the passphrase alone.
TEST(ScoutlineCallerToken, NoTokenWithoutBothSettings) {
  struct Case {
    const wchar_t* container;
    const wchar_t* passphrase;
  };
  for (const Case& c : {Case{nullptr, nullptr}, Case{L"ABCDEFGHIJKLMNOPQRSTUVW", nullptr},
                        Case{nullptr, L"ZYXWVUTSRQPONMLKJ"}, Case{L"", L"ZYXWVUTSRQPONMLKJ"},
                        Case{L"ABCDEFGHIJKLMNOPQRSTUVW", L""}}) {
    TokenRoot root;
    if (c.container) Set(L"ScoutlineKeyContainer", c.container);
    if (c.passphrase) Set(L"ScoutlinePassphrase", c.passphrase);
    scoutline::TimeRsaEncrypt encrypt;
    EXPECT_EQ(encrypt.prepare(), 0);
    EXPECT_FALSE(scoutline::MakeCallerToken().has_value());
  }
}

}  // namespace
