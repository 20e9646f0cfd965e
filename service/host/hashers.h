// File hashers: each turns a file or stream into the lowercase hexadecimal text
// of its digest, appended to the caller's text. One object of each kind lives
// for the whole process; they keep no state between calls, so one object may
// serve several threads at once.
#pragma once
#include <istream>
#include <string>

namespace quib {

class IHasher {
 public:
  constexpr explicit IHasher(const char* name) : name_(name) {}
  virtual ~IHasher() = default;
  IHasher(const IHasher&) = delete;
  IHasher& operator=(const IHasher&) = delete;

  // Reads the stream to its end and appends the digest. False, with `out`
  // unchanged, when the stream fails before its end.
  virtual bool HashStream(std::istream& in, std::string& out) const = 0;
  // The same for a file (Windows path text). False, `out` unchanged, when the
  // file cannot be opened (missing, a folder, no access) or a read fails.
  bool HashFileWide(const std::wstring& path, std::string& out) const;
  bool HashFile(const std::string& path, std::string& out) const;

  const char* Name() const { return name_; }

 private:
  const char* name_;
};

#define VYX_HASHER(Class, name)                                            \
  class Class final : public IHasher {                                    \
   public:                                                                \
    constexpr Class() : IHasher(name) {}                                  \
    bool HashStream(std::istream& in, std::string& out) const override;   \
  };
VYX_HASHER(SHA224, "sha224")
VYX_HASHER(SHA256, "sha256")
VYX_HASHER(SHA384, "sha384")
VYX_HASHER(SHA512, "sha512")
VYX_HASHER(SHA3_224, "sha3_224")
VYX_HASHER(SHA3_256, "sha3_256")
VYX_HASHER(SHA3_384, "sha3_384")
VYX_HASHER(SHA3_512, "sha3_512")
VYX_HASHER(SHAKE128, "shake128")
VYX_HASHER(SHAKE256, "shake256")
VYX_HASHER(Blake2b, "blake2b")
VYX_HASHER(Blake2s, "blake2s")
VYX_HASHER(MD5, "md5")
VYX_HASHER(SHA1, "sha1")
#undef VYX_HASHER

// Wide path -> narrow (UTF-8) path.
std::string toNarrowPath(const std::wstring& path);

}  // namespace quib

// The process-wide hashers; Sha256Hasher is the one the package check uses.
extern const quib::IHasher* const Sha224Hasher;
extern const quib::IHasher* const Sha256Hasher;
extern const quib::IHasher* const Sha384Hasher;
extern const quib::IHasher* const Sha512Hasher;
extern const quib::IHasher* const Sha3_224Hasher;
extern const quib::IHasher* const Sha3_256Hasher;
extern const quib::IHasher* const Sha3_384Hasher;
extern const quib::IHasher* const Sha3_512Hasher;
extern const quib::IHasher* const Shake128Hasher;
extern const quib::IHasher* const Shake256Hasher;
extern const quib::IHasher* const Blake2bHasher;
extern const quib::IHasher* const Blake2sHasher;
extern const quib::IHasher* const Md5Hasher;
extern const quib::IHasher* const Sha1Hasher;
