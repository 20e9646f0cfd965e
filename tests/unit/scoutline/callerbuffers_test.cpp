// Copies into the export caller's buffers stop at the buffer's size.
#include <gtest/gtest.h>

#include <vector>

#include "scoutline/callerbuffers.h"

namespace {

TEST(CallerBuffers, IdsAreCutAt259BytesOnACharacterBoundary) {
  // The limit of 259 leaves out the terminator. With 258 letters before it, a two-byte character
  // would need bytes 259 and 260, so it is dropped whole and 258 bytes stay.
  struct Case {
    std::string text;
    size_t kept;
  } cases[] = {
      {"0x10000_KX-Z9_E7C8DA76-C9B9-4297-8681-DD878330AFE7_1", 52},
      {std::string(259, 'a'), 259},
      {std::string(300, 'a'), 259},
      {std::string(258, 'a') + "\xC3\xA4", 258},         // a two-byte letter would straddle the limit
      {std::string(257, 'a') + "\xC3\xA4" + "b", 259},   // it ends exactly at the limit
  };
  for (const auto& c : cases) {
    // The 'Z' filling makes a stray write visible: the byte after the terminator must still hold
    // it.
    std::vector<char> buffer(1024, 'Z');
    copyId(buffer.data(), c.text);
    EXPECT_EQ(std::string(buffer.data()), c.text.substr(0, c.kept));
    EXPECT_EQ(buffer[c.kept], '\0');
    EXPECT_EQ(buffer[c.kept + 1], c.kept + 1 < 1024 ? 'Z' : '\0') << "nothing written after the terminator";
  }
  copyId(nullptr, "x");  // no buffer: nothing happens
}

TEST(CallerBuffers, XmlTextStopsAt65535UnitsWithItsTerminator) {
  struct Case {
    size_t length;
    bool whole;
  } cases[] = {{0, true}, {100, true}, {65534, true}, {65535, false}, {70000, false}};
  // The limit includes the terminator: 65534 units fit and return true, while 65535 are cut by one
  // and return false.
  for (const auto& c : cases) {
    // Eight spare units keep the check behind the terminator inside the vector even for the
    // longest texts.
    std::vector<char16_t> buffer(kXmlUnits + 8, u'Z');
    const std::u16string text(c.length, u'a');
    EXPECT_EQ(copyXmlText(buffer.data(), text), c.whole) << c.length;
    const size_t kept = std::min(c.length, kXmlUnits - 1);
    EXPECT_EQ(buffer[kept], u'\0') << c.length;
    EXPECT_EQ(buffer[kept + 1], u'Z') << c.length;
    if (kept > 0) {
      EXPECT_EQ(buffer[kept - 1], u'a');
    }
  }
}

}  // namespace
