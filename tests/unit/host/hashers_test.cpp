/*
 * Checks each hasher against known digests, through its wide-path, narrow-path and stream entry
 * points. A digest is lowercase hex text appended to the caller's string, and a call that fails
 * returns false and leaves that string alone. The remaining tests cover input longer than one
 * read, files that cannot be opened and a stream that breaks off part way.
 */
#include <gtest/gtest.h>

#include <sstream>
#include <streambuf>

#include "service/host/hashers.h"
#include "temp_root.h"

namespace {

// One row per algorithm, pointing to the shared hasher object. The lengths of the texts matter
// too: SHAKE has no fixed output size, and these rows set it to 32 bytes for shake128 and 64 bytes
// for shake256.
struct Vector {
  const char* name;
  const quib::IHasher* hasher;
  const char* abc;
  const char* empty;
};

// Published digests of "abc" and of the empty message.
const Vector kVectors[] = {
    {"sha224", Sha224Hasher, "23097d223405d8228642a477bda255b32aadbce4bda0b3f7e36c9da7",
     "d14a028c2a3a2bc9476102bb288234c415a2b01f828ea62ac5b3e42f"},
    {"sha256", Sha256Hasher, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad",
     "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
    {"sha384", Sha384Hasher,
     "cb00753f45a35e8bb5a03d699ac65007272c32ab0eded1631a8b605a43ff5bed8086072ba1e7cc2358baeca134c825a7",
     "38b060a751ac96384cd9327eb1b1e36a21fdb71114be07434c0cc7bf63f6e1da274edebfe76f65fbd51ad2f14898b95b"},
    {"sha512", Sha512Hasher,
     "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a2192992a274fc1a836ba3c23a3feebbd454d4423643ce80e"
     "2a9ac94fa54ca49f",
     "cf83e1357eefb8bdf1542850d66d8007d620e4050b5715dc83f4a921d36ce9ce47d0d13c5d85f2b0ff8318d2877eec2f63b931bd47417a81"
     "a538327af927da3e"},
    {"sha3_224", Sha3_224Hasher, "e642824c3f8cf24ad09234ee7d3c766fc9a3a5168d0c94ad73b46fdf",
     "6b4e03423667dbb73b6e15454f0eb1abd4597f9a1b078e3f5b5a6bc7"},
    {"sha3_256", Sha3_256Hasher, "3a985da74fe225b2045c172d6bd390bd855f086e3e9d525b46bfe24511431532",
     "a7ffc6f8bf1ed76651c14756a061d662f580ff4de43b49fa82d80a4b80f8434a"},
    {"sha3_384", Sha3_384Hasher,
     "ec01498288516fc926459f58e2c6ad8df9b473cb0fc08c2596da7cf0e49be4b298d88cea927ac7f539f1edf228376d25",
     "0c63a75b845e4f7d01107d852e4c2485c51a50aaaa94fc61995e71bbee983a2ac3713831264adb47fb6bd1e058d5f004"},
    {"sha3_512", Sha3_512Hasher,
     "b751850b1a57168a5693cd924b6b096e08f621827444f70d884f5d0240d2712e10e116e9192af3c91a7ec57647e3934057340b4cf408d5a5"
     "6592f8274eec53f0",
     "a69f73cca23a9ac5c8b567dc185a756e97c982164fe25859e0d1dcc1475c80a615b2123af1f5f94c11e3e9402c3ac558f500199d95b6d3e3"
     "01758586281dcd26"},
    {"shake128", Shake128Hasher, "5881092dd818bf5cf8a3ddb793fbcba74097d5c526a6d35f97b83351940f2cc8",
     "7f9c2ba4e88f827d616045507605853ed73b8093f6efbc88eb1a6eacfa66ef26"},
    {"shake256", Shake256Hasher,
     "483366601360a8771c6863080cc4114d8db44530f8f1e1ee4f94ea37e78b5739d5a15bef186a5386c75744c0527e1faa9f8726e462a12a4f"
     "eb06bd8801e751e4",
     "46b9dd2b0ba88d13233b3feb743eeb243fcd52ea62b81b82b50c27646ed5762fd75dc4ddd8c0f200cb05019d67b592f6fc821c49479ab486"
     "40292eacb3b7c4be"},
    {"blake2b", Blake2bHasher,
     "ba80a53f981c4d0d6a2797b69f12f6e94c212f14685ac4b74b12bb6fdbffa2d17d87c5392aab792dc252d5de4533cc9518d38aa8dbf1925a"
     "b92386edd4009923",
     "786a02f742015903c6c6fd852552d272912f4740e15847618a86e217f71f5419d25e1031afee585313896444934eb04b903a685b1448b755"
     "d56f701afe9be2ce"},
    {"blake2s", Blake2sHasher, "508c5e8c327c14e2e1a72ba34eeb452f37458b209ed63a294d999b4c86675982",
     "69217a3079908094e11121d042354a7c1f55b6482ca1a51e1b250dfd1ed0eef9"},
    {"md5", Md5Hasher, "900150983cd24fb0d6963f7d28e17f72", "d41d8cd98f00b204e9800998ecf8427e"},
    {"sha1", Sha1Hasher, "a9993e364706816aba3e25717850c26c9cd0d89d", "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
};

const std::wstring kAbcFile = L"C:\\ProgramData\\Kova\\VyxPulseAgentTemp\\abc.bin";
const std::wstring kEmptyFile = L"C:\\ProgramData\\Kova\\VyxPulseAgentTemp\\empty.bin";

using Hashers = vyxtest::TempRoot;

// The "abc" file goes through the wide-path call and the empty file through the narrow one, so
// both entry points run for every algorithm.
TEST_F(Hashers, StandardVectorsOfFiles) {
  WriteFile(Local(kAbcFile), "abc");
  WriteFile(Local(kEmptyFile), "");
  for (const auto& v : kVectors) {
    EXPECT_STREQ(v.hasher->Name(), v.name);
    std::string digest;
    EXPECT_TRUE(v.hasher->HashFileWide(kAbcFile, digest)) << v.name;
    EXPECT_EQ(digest, v.abc) << v.name;
    // A second string is needed because digests are appended; reusing the first would give both
    // texts in a row.
    std::string emptyDigest;
    EXPECT_TRUE(v.hasher->HashFile(WideToUtf8(kEmptyFile), emptyDigest)) << v.name;
    EXPECT_EQ(emptyDigest, v.empty) << v.name;
  }
}

TEST_F(Hashers, FileLargerThanOneReadBlock) {
  // The length is 3145745 bytes, an odd number, so any even block size leaves a shorter last read.
  // Hashing a full block there would take in stale bytes and change the digest.
  std::string data(3 * 1024 * 1024 + 17, '\0');
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>((i * 7 + 3) & 0xff);
  WriteFile(Local(kAbcFile), data);
  std::string sha256, md5;
  ASSERT_TRUE(Sha256Hasher->HashFileWide(kAbcFile, sha256));
  ASSERT_TRUE(Md5Hasher->HashFileWide(kAbcFile, md5));
  EXPECT_EQ(sha256, "af0420698203db612d2363019e5daab6c288a059aad9a9ee0270be2cd0f5bd4d");
  EXPECT_EQ(md5, "a9a3d18cac8c95d4bdeae2d821be2e00");
}

// Two calls on one string give 32 plus 32 hex characters. Code that reuses a string for a new
// comparison has to clear it first.
TEST_F(Hashers, SecondDigestIsAppended) {
  WriteFile(Local(kAbcFile), "abc");
  std::string digest;
  ASSERT_TRUE(Md5Hasher->HashFileWide(kAbcFile, digest));
  ASSERT_TRUE(Md5Hasher->HashFileWide(kAbcFile, digest));
  EXPECT_EQ(digest, "900150983cd24fb0d6963f7d28e17f72900150983cd24fb0d6963f7d28e17f72");
}

TEST_F(Hashers, UnopenableFileGivesFalseAndLeavesTheText) {
  // A folder named like a package covers a path that exists but cannot be read as a file, beside
  // the one that is missing.
  std::filesystem::create_directories(Local(L"C:\\ProgramData\\Kova\\VyxPulseAgentTemp\\folder.zip", false));
  for (const std::wstring& path : {std::wstring(L"C:\\ProgramData\\Kova\\missing.zip"),
                                   std::wstring(L"C:\\ProgramData\\Kova\\VyxPulseAgentTemp\\folder.zip")}) {
    std::string digest = "keep";
    EXPECT_FALSE(Sha256Hasher->HashFileWide(path, digest)) << WideToUtf8(path);
    EXPECT_EQ(digest, "keep");
  }
}

// A source that delivers some bytes and then fails, as a disk read error does.
class FailingBuffer : public std::streambuf {
 public:
  // The whole string is set as the read area, so underflow is not called until the good bytes are
  // used up; with 0 bytes the first read calls it. The area points into data_, so the buffer must
  // stay in place while a stream uses it.
  explicit FailingBuffer(size_t goodBytes) : data_(goodBytes, 'x') { setg(data_.data(), data_.data(), data_.data() + data_.size()); }

 protected:
  // std::istream catches this exception and sets its bad bit, since exceptions are not switched on
  // for the stream. The hasher therefore sees a read that stops early and has to tell it from a
  // normal end of input.
  int_type underflow() override { throw std::ios_base::failure("read error"); }

 private:
  std::string data_;
};

TEST(HashStream, ReadFailurePartWayGivesFalse) {
  // The failure comes at the first read, after 100 bytes, and after 1048581 bytes, which is just
  // past 1 MiB, so a hash that has already taken in data must be given up as well.
  for (size_t goodBytes : {size_t{0}, size_t{100}, size_t{(1 << 20) + 5}}) {
    FailingBuffer buffer(goodBytes);
    std::istream in(&buffer);
    std::string digest = "keep";
    EXPECT_FALSE(Sha256Hasher->HashStream(in, digest)) << goodBytes;
    // No digest of the partial data may be appended, as it would look like a valid result for a
    // shorter file.
    EXPECT_EQ(digest, "keep");
  }
  std::istringstream good("abc");
  std::string digest;
  EXPECT_TRUE(Sha256Hasher->HashStream(good, digest));
  // Index 1 is the sha256 row, so the order of kVectors matters to this line.
  EXPECT_EQ(digest, kVectors[1].abc);
}

}  // namespace
