// The hashers wrap Crypto++. Reads go in 1 MiB blocks straight into the hash
// (Crypto++ picks the CPU's SHA extensions where present); the digest is
// appended only when the whole input was read.
#define CRYPTOPP_ENABLE_NAMESPACE_WEAK 1
#include "service/host/hashers.h"

#include <crypto++/blake2.h>
#include <crypto++/md5.h>
#include <crypto++/sha.h>
#include <crypto++/sha3.h>
#include <crypto++/shake.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <vector>

#include "platform/paths.h"
#include "platform/text.h"

namespace quib {
namespace {

// Bounds the memory of one call: a call holds a single block of this size, however large its input
// is.
constexpr size_t kBlockSize = size_t{1} << 20;

// The caller passes a fresh hash object, which absorbs the input block by block; its digest size
// alone decides the length of the text. `out` is not touched until the end of the input is
// confirmed, so both false returns leave it as it was.
bool Pump(std::istream& in, std::string& out, CryptoPP::HashTransformation&& hash) {
  // Left uninitialised: a small file touches only the pages it is read into.
  const auto block = std::make_unique_for_overwrite<char[]>(kBlockSize);
  try {
    while (in) {
      // The last read normally comes up short and sets eof and fail together, so its bytes must be
      // hashed before the loop tests the stream again. With 1.5 MiB the second read delivers 512
      // KiB and ends the loop; with exactly 1 MiB it delivers 0 and nothing is added. An empty
      // input yields the digest of no bytes and counts as success.
      in.read(block.get(), static_cast<std::streamsize>(kBlockSize));
      const std::streamsize got = in.gcount();
      if (got > 0) hash.Update(reinterpret_cast<const CryptoPP::byte*>(block.get()), static_cast<size_t>(got));
    }
  } catch (...) {
    return false;  // a stream set to throw on errors
  }
  // A clean end sets eof (and fail); anything else is a read error.
  if (in.bad() || !in.eof()) return false;

  std::vector<CryptoPP::byte> digest(hash.DigestSize());
  hash.Final(digest.data());
  static constexpr char kHex[] = "0123456789abcdef";
  // Two characters per digest byte, 64 for a 32-byte digest. Reserving first means running out of
  // memory throws here, before any digit is appended, and never halfway through.
  out.reserve(out.size() + digest.size() * 2);
  for (CryptoPP::byte b : digest) {
    // High half first: the byte 0xA7 becomes "a7".
    out.push_back(kHex[b >> 4]);
    out.push_back(kHex[b & 0x0f]);
  }
  return true;
}

}  // namespace

bool IHasher::HashFile(const std::string& path, std::string& out) const {
  const std::filesystem::path file = platform::MapWindowsPath(std::string_view(path));
  std::error_code error;
  // Opening a folder for reading can succeed on Linux, and opening a pipe can block, so both are
  // ruled out before the open. The error-code form answers false for a missing or unreachable path
  // instead of throwing.
  if (!std::filesystem::is_regular_file(file, error)) return false;
  std::ifstream in;
  // Must come before open(): the standard library's file buffer may ignore the request once a file
  // is open.
  in.rdbuf()->pubsetbuf(nullptr, 0);  // the 1 MiB reads go straight to the file
  in.open(file, std::ios::binary);
  if (!in.is_open()) return false;
  return HashStream(in, out);
}

bool IHasher::HashFileWide(const std::wstring& path, std::string& out) const {
  return HashFile(toNarrowPath(path), out);
}

std::string toNarrowPath(const std::wstring& path) { return WideToUtf8(path); }

bool SHA224::HashStream(std::istream& in, std::string& out) const { return Pump(in, out, CryptoPP::SHA224()); }
bool SHA256::HashStream(std::istream& in, std::string& out) const { return Pump(in, out, CryptoPP::SHA256()); }
bool SHA384::HashStream(std::istream& in, std::string& out) const { return Pump(in, out, CryptoPP::SHA384()); }
bool SHA512::HashStream(std::istream& in, std::string& out) const { return Pump(in, out, CryptoPP::SHA512()); }
bool SHA3_224::HashStream(std::istream& in, std::string& out) const { return Pump(in, out, CryptoPP::SHA3_224()); }
bool SHA3_256::HashStream(std::istream& in, std::string& out) const { return Pump(in, out, CryptoPP::SHA3_256()); }
bool SHA3_384::HashStream(std::istream& in, std::string& out) const { return Pump(in, out, CryptoPP::SHA3_384()); }
bool SHA3_512::HashStream(std::istream& in, std::string& out) const { return Pump(in, out, CryptoPP::SHA3_512()); }
// SHAKE has no fixed digest length; the argument sets it in bytes, so this gives 64 hex digits and
// SHAKE256 below gives 128.
bool SHAKE128::HashStream(std::istream& in, std::string& out) const { return Pump(in, out, CryptoPP::SHAKE128(32)); }
bool SHAKE256::HashStream(std::istream& in, std::string& out) const { return Pump(in, out, CryptoPP::SHAKE256(64)); }
// The arguments are tree mode (off) and the digest length in bytes.
bool Blake2b::HashStream(std::istream& in, std::string& out) const { return Pump(in, out, CryptoPP::BLAKE2b(false, 64)); }
bool Blake2s::HashStream(std::istream& in, std::string& out) const { return Pump(in, out, CryptoPP::BLAKE2s(false, 32)); }
bool MD5::HashStream(std::istream& in, std::string& out) const { return Pump(in, out, CryptoPP::Weak::MD5()); }
bool SHA1::HashStream(std::istream& in, std::string& out) const { return Pump(in, out, CryptoPP::SHA1()); }

namespace {
// The constexpr constructors let these be initialized before any run-time initializer, so other
// files' static objects can already use them through the pointers below.
const SHA224 sha224;
const SHA256 sha256;
const SHA384 sha384;
const SHA512 sha512;
const SHA3_224 sha3_224;
const SHA3_256 sha3_256;
const SHA3_384 sha3_384;
const SHA3_512 sha3_512;
const SHAKE128 shake128;
const SHAKE256 shake256;
const Blake2b blake2b;
const Blake2s blake2s;
const MD5 md5;
const SHA1 sha1;
}  // namespace

}  // namespace quib

// A const at namespace scope is private to its file by default; the extern declarations in the
// header are what make these pointers visible elsewhere.
const quib::IHasher* const Sha224Hasher = &quib::sha224;
const quib::IHasher* const Sha256Hasher = &quib::sha256;
const quib::IHasher* const Sha384Hasher = &quib::sha384;
const quib::IHasher* const Sha512Hasher = &quib::sha512;
const quib::IHasher* const Sha3_224Hasher = &quib::sha3_224;
const quib::IHasher* const Sha3_256Hasher = &quib::sha3_256;
const quib::IHasher* const Sha3_384Hasher = &quib::sha3_384;
const quib::IHasher* const Sha3_512Hasher = &quib::sha3_512;
const quib::IHasher* const Shake128Hasher = &quib::shake128;
const quib::IHasher* const Shake256Hasher = &quib::shake256;
const quib::IHasher* const Blake2bHasher = &quib::blake2b;
const quib::IHasher* const Blake2sHasher = &quib::blake2s;
const quib::IHasher* const Md5Hasher = &quib::md5;
const quib::IHasher* const Sha1Hasher = &quib::sha1;
