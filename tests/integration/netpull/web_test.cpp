// The web-content exports of the real netpull.dll against the HTTPS file server
// (which echoes POST bodies and logs every request's headers).
#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "netpull_fixture.h"
#include "real_time.h"

namespace nptest {
namespace {

// Checks the text, the null or non-null pointer and the completeness flag that the web-content
// exports hand back, and what the server logged for them. Get wraps the two GET exports, choosing
// by whether extra headers are given, and copies the text before freeing it. The POST test calls
// its export directly, because it also compares the echoed body with the boundary found in the
// log.
class WebContent : public NetpullTest {
 protected:
  // Fetches and frees; `complete` receives the flag.
  std::string Get(const std::u16string& url, int32_t& complete, const char16_t* headers = nullptr,
                  bool* gotNull = nullptr) {
    // Neither expected value, so a call that leaves the flag unwritten fails the tests' checks for
    // 0 or 1.
    complete = -1;
    // The call's own time-out: 30 s of real time, so a loaded machine cannot
    // make it fail (5 s of program time was 0.25 s here).
    const int timeoutMs = static_cast<int>(platform::ProgramMsFor(30000));
    char* text = headers != nullptr ? api_.onGetWebContentSecurityCheck(url.c_str(), headers, 0, timeoutMs, &complete)
                                    : api_.onGetWebContent(url.c_str(), 0, -1, &complete);
    // Recorded separately because a null answer and an empty body both end up as an empty string
    // in out.
    if (gotNull != nullptr) *gotNull = text == nullptr;
    std::string out = text != nullptr ? std::string(text) : std::string();
    api_.onFreeWebContent(text);
    return out;
  }
};

TEST_F(WebContent, GetReturnsTheWholeBodyWhateverTheStatus) {
  WriteFile(www_ / "page.txt", "hello web");
  WriteFile(www_ / "empty.txt", "");
  StartPeer();
  struct Case {
    const char* name;
    std::string body;
  };
  // The empty page must come back as a non-null empty string, and the missing one must still
  // deliver its error body with complete at 1.
  for (const Case& c : {Case{"page.txt", "hello web"}, Case{"empty.txt", ""}, Case{"missing.txt", "not found"}}) {
    int32_t complete = 0;
    bool isNull = true;
    EXPECT_EQ(Get(Url(c.name), complete, nullptr, &isNull), c.body) << c.name;
    EXPECT_FALSE(isNull);
    EXPECT_EQ(complete, 1) << c.name;
  }
  api_.onFreeWebContent(nullptr);
}

TEST_F(WebContent, GetUsesTheUrlsPortWithTlsAndSendsExtraHeaders) {
  WriteFile(www_ / "page.txt", "on another port");
  Peer other;
  // Only port 8443 is served here, as peer_ is not started; a request that ignored the URL's port
  // would not reach this server.
  other.Start(root_, www_, 8443);
  int32_t complete = 0;
  const std::u16string url = U16(std::string("https://") + kHost + ":8443/page.txt?q=1");
  EXPECT_EQ(Get(url, complete, u"X-Token: abc\r\nX-Other: two"), "on another port");
  EXPECT_EQ(complete, 1);
  const auto requests = other.Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].path, "/page.txt?q=1");
  EXPECT_NE(requests[0].line.find("\"X-Token\": \"abc\""), std::string::npos);
  EXPECT_NE(requests[0].line.find("\"X-Other\": \"two\""), std::string::npos);
}

TEST_F(WebContent, AFailedReadReturnsOnlyTheBytesReadAndIsNotComplete) {
  WriteFile(www_ / "long.txt", std::string(100000, 'x'));
  StartPeer({R"(cut={"count":1,"after":5})"});
  int32_t complete = -1;
  bool isNull = true;
  // Five bytes of the 100000 arrive, matching the cut setting's 5. The partial text is still
  // returned, and only the flag tells it from a whole body.
  EXPECT_EQ(Get(Url("long.txt"), complete, nullptr, &isNull), "xxxxx");
  EXPECT_FALSE(isNull);
  EXPECT_EQ(complete, 0);
}

TEST_F(WebContent, NoAnswerGivesNull) {
  int32_t complete = -1;
  bool isNull = false;
  // No StartPeer in this test. isNull starts false and complete is preset to -1, so both results
  // must come from the call.
  Get(Url("page.txt"), complete, nullptr, &isNull);  // nobody listens
  EXPECT_TRUE(isNull);
  EXPECT_EQ(complete, 0);
}

TEST_F(WebContent, PostSendsOneMultipartPartPerValueWithAFreshBoundary) {
  StartPeer();
  const std::u16string big(5000, u'v');  // far beyond the old 1024-byte body
  const char16_t* values[] = {u"first", big.c_str()};
  std::vector<std::string> boundaries;
  for (int round = 0; round < 2; ++round) {
    WebPostForm form{};
    form.values = values;
    form.valueCount = 2;
    form.name = u"field";
    form.https = 1;
    form.kind = 0;
    int32_t complete = 0;
    char* answer = api_.onPostWebContent(Url("post").c_str(), form, 0, -1, &complete);
    ASSERT_NE(answer, nullptr);
    const std::string body(answer);
    api_.onFreeWebContent(answer);
    EXPECT_EQ(complete, 1);

    std::smatch m;
    const auto requests = peer_.Requests();
    // The log grows over both rounds, so round + 1 entries means exactly one request per call. It
    // also makes back() valid.
    ASSERT_EQ(requests.size(), static_cast<size_t>(round + 1));
    const std::string& line = requests.back().line;
    // The capture leaves out the first four dashes of the boundary value and keeps the other 15
    // dashes and 23 letters or digits.
    ASSERT_TRUE(std::regex_search(line, m, std::regex("boundary=----(-{15}[0-9A-Za-z]{23})\"")));
    const std::string boundary = m[1];
    boundaries.push_back(boundary);
    // A multipart delimiter is two dashes plus the boundary value. With the four dashes left out
    // of the capture, that makes the six written here.
    const std::string part = "------" + boundary + "\r\n" +
                             "Content-Disposition: form-data; name=\"field\";\r\n"
                             "Content-Type: application/octect-stream\r\n\r\n";
    // Compared byte for byte, so the header spelling and punctuation in part are fixed too. Only
    // the closing delimiter has two more dashes at its end.
    EXPECT_EQ(body, part + "first\r\n" + part + std::string(5000, 'v') + "\r\n" + "------" + boundary + "--\r\n");
  }
  EXPECT_NE(boundaries[0], boundaries[1]);
}

}  // namespace
}  // namespace nptest
