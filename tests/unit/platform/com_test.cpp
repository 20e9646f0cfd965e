// The local COM layer: class ids, the class look-up through HKCR, and the
// request and reply bodies of docs/com-framing.md byte for byte.
#include <gtest/gtest.h>

#include <cerrno>
#include <vector>

#include "platform/com.h"
#include "platform/registry.h"
#include "temp_root.h"

namespace {

namespace com = platform::com;

// Parsing takes hex digits of either case, with both braces or with none, and Text() gives back
// one form, upper case inside braces. That is why the mixed-case input prints differently from how
// it was written.
TEST(ComGuid, TextFormsAndBadOnes) {
  const auto guid = com::ParseGuid(L"{76c92a6b-B131-4DF9-9D24-CCD6014EFB5F}");
  ASSERT_TRUE(guid);
  EXPECT_EQ(guid->Text(), "{76C92A6B-B131-4DF9-9D24-CCD6014EFB5F}");
  // The bytes follow the order of the text: the first pair, 76, is byte 0 and the last pair, 5F,
  // is byte 15. A Windows GUID structure in memory would hold the first three fields little-endian
  // instead.
  EXPECT_EQ(guid->bytes[0], 0x76);
  EXPECT_EQ(guid->bytes[15], 0x5F);
  EXPECT_EQ(com::ParseGuid(L"76C92A6B-B131-4DF9-9D24-CCD6014EFB5F"), guid);
  // Near misses of the valid text above: one digit short, a plus sign for the first dash, a G
  // among the hex digits, and an opening brace without its partner.
  for (const wchar_t* bad : {L"", L"{}", L"{76C92A6B-B131-4DF9-9D24-CCD6014EFB5}", L"{76C92A6B+B131-4DF9-9D24-CCD6014EFB5F}",
                             L"{76C92A6B-B131-4DF9-9D24-CCD6014EFB5G}", L"{76C92A6B-B131-4DF9-9D24-CCD6014EFB5F"}) {
    EXPECT_FALSE(com::ParseGuid(bad)) << WideToUtf8(bad);
  }
}

TEST(ComGuid, SameGuidIgnoresBracesAndLetterCaseOnly) {
  const wchar_t* asked = L"0E536061-3B55-4D45-BF58-0BDA261C94B0";
  struct Case {
    const wchar_t* answer;
    bool same;
  };
  const Case cases[] = {
      {L"0E536061-3B55-4D45-BF58-0BDA261C94B0", true},
      {L"{0E536061-3B55-4D45-BF58-0BDA261C94B0}", true},
      {L"{0e536061-3b55-4d45-bf58-0bda261c94b0}", true},
      {L"0e536061-3B55-4d45-BF58-0bda261c94b0", true},
      {L"{0E536061-3B55-4D45-BF58-0BDA261C94B1}", false},  // another product
      {L"{0E536061-3B55-4D45-BF58-0BDA261C94B0", false},   // one brace
      {L"{{0E536061-3B55-4D45-BF58-0BDA261C94B0}}", false},
      {L" 0E536061-3B55-4D45-BF58-0BDA261C94B0", false},
      {L"null", false},
      {L"", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(com::SameGuid(c.answer, asked), c.same) << WideToUtf8(c.answer);
    // Swapping the arguments checks that the answer does not depend on which side carries the
    // braces or the lower case.
    EXPECT_EQ(com::SameGuid(asked, c.answer), c.same) << WideToUtf8(c.answer);
  }
  // A plain text comparison would call these equal, so both sides have to parse before they can
  // match.
  EXPECT_FALSE(com::SameGuid(L"null", L"null"));  // texts that are no GUID name none
}

class ComClass : public vyxtest::TempRoot {};

TEST_F(ComClass, ProgIdResolvesThroughClassesRoot) {
  com::Guid clsid;
  int error = 0;
  // This look-up has to come before the key is created below, since it checks the error for a
  // missing class.
  EXPECT_EQ(com::ClassFromProgId(L"Some.Class", clsid, &error), com::kClassString);
  EXPECT_EQ(error, ENOENT);
  auto key = platform::registry::Key::Create(platform::registry::Hive::ClassesRoot, L"Some.Class\\CLSID");
  key.Set(L"", platform::registry::Value::String(L"{00112233-4455-6677-8899-AABBCCDDEEFF}"));
  // The key was created as Some.Class, so this also checks that the look-up ignores letter case.
  EXPECT_EQ(com::ClassFromProgId(L"some.class", clsid, &error), com::kOk);
  EXPECT_EQ(clsid.Text(), "{00112233-4455-6677-8899-AABBCCDDEEFF}");
  // The value now exists but has the wrong type. The result code is the same as for a missing
  // class, and only the error tells them apart: EINVAL here, ENOENT there.
  key.Set(L"", platform::registry::Value::DWord(1));
  EXPECT_EQ(com::ClassFromProgId(L"Some.Class", clsid, &error), com::kClassString);
  EXPECT_EQ(error, EINVAL);
  // No listener at run/com/<CLSID>.
  platform::SocketConnection instance;
  EXPECT_EQ(com::CreateLocalInstance(clsid, instance, &error), com::kServerExecFailure);
  EXPECT_FALSE(instance.IsOpen());
  EXPECT_NE(error, 0);
}

TEST(ComFrames, RequestBytes) {
  const com::Guid iid = *com::ParseGuid(L"{00112233-4455-6677-8899-AABBCCDDEEFF}");
  com::Argument nullText;
  const std::vector<uint8_t> body =
      com::EncodeRequest(iid, 27, {com::Argument::Of(u"A\u00e9"), com::Argument::Of(-2), nullText});
  // Numbers are little-endian: slot 27 is 27, 0 and -2 is FE FF FF FF. A text is tag 1, a null
  // flag, a four-byte count of UTF-16 units, then the units, while a null text stops after its
  // flag.
  const std::vector<uint8_t> expected = {
      0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF,  // interface
      27, 0, 3, 0,                                                                                      // slot, count
      1, 0, 2, 0, 0, 0, 'A', 0, 0xE9, 0,                                                                // text
      2, 0xFE, 0xFF, 0xFF, 0xFF,                                                                        // int32
      1, 1};                                                                                            // null text
  EXPECT_EQ(body, expected);
}

TEST(ComFrames, Replies) {
  com::Reply reply;
  ASSERT_TRUE(com::DecodeReply(com::EncodeReply(1, u"ok"), reply));
  EXPECT_EQ(reply.result, 1);
  EXPECT_EQ(reply.text, u"ok");
  // The reply still holds "ok" from the decode above, so decoding a null text must clear it.
  ASSERT_TRUE(com::DecodeReply(com::EncodeReply(0, std::nullopt), reply));
  EXPECT_FALSE(reply.text);
  // An empty text is not a null one: four result bytes, flag 0 and a four-byte length of 0 make
  // nine zero bytes.
  EXPECT_EQ(com::EncodeReply(0, std::u16string()), (std::vector<uint8_t>{0, 0, 0, 0, 0, 0, 0, 0, 0}));

  const std::vector<std::vector<uint8_t>> broken = {
      {},                                // no header
      {0, 0, 0, 0},                      // no null flag
      {0, 0, 0, 0, 2},                   // a flag that is neither
      {0, 0, 0, 0, 0, 1, 0},             // cut inside the length
      {0, 0, 0, 0, 0, 2, 0, 0, 0, 'a', 0},  // fewer units than announced
      {0, 0, 0, 0, 0, 0, 0, 0, 0, 'a'},  // bytes after the text
      {0, 0, 0, 0, 1, 0},                // bytes after a null text
  };
  for (const auto& body : broken) {
    // The bodies all differ in length, so the printed size tells which one failed.
    EXPECT_FALSE(com::DecodeReply(body, reply)) << body.size();
    EXPECT_FALSE(reply.fault.empty());
  }
}

}  // namespace
