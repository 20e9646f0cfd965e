// The pure rules of the download library.
#include <gtest/gtest.h>

#include "netpull/logic.h"

namespace netpull {
namespace {

TEST(CrackUrl, SplitsHostPathAndPort) {
  struct Case {
    const wchar_t* url;
    bool ok;
    const wchar_t* host;
    const wchar_t* path;
    uint16_t port;
  };
  // The scheme is matched without regard to case, and https without a port means 443. A path that
  // does not start with a slash gets one, so "?q" becomes "/?q"; query and fragment stay in the
  // path, and brackets stay on an IPv6 host. Ports must be plain digits from 1 to 65535. Spaces
  // and line breaks are refused, as a raw CR LF in a path would begin a new header line in the
  // request.
  const Case cases[] = {
      {L"https://files.example.test/a/b.zip", true, L"files.example.test", L"/a/b.zip", 443},
      {L"HTTP://h.test:8080/x?y=1#f", true, L"h.test", L"/x?y=1#f", 8080},
      {L"https://h.test", true, L"h.test", L"/", 443},
      {L"https://h.test?q", true, L"h.test", L"/?q", 443},
      {L"https://[::1]:8443/x", true, L"[::1]", L"/x", 8443},
      {L"ftp://h.test/x", false, L"", L"", 0},
      {L"https://user:pw@h.test/x", false, L"", L"", 0},
      {L"https://h.test:0/x", false, L"", L"", 0},
      {L"https://h.test:65536/x", false, L"", L"", 0},
      {L"https://h.test:12ab/x", false, L"", L"", 0},
      {L"https://h test/x", false, L"", L"", 0},
      {L"https:///x", false, L"", L"", 0},
      {L"https://h.test/a b", false, L"", L"", 0},
      {L"https://h.test/a\r\nX: y", false, L"", L"", 0},
  };
  for (const Case& c : cases) {
    UrlParts parts;
    EXPECT_EQ(CrackUrl(c.url, parts), c.ok) << std::wstring(c.url).size();
    // After a refusal only the return value counts; what CrackUrl leaves in parts is not checked.
    if (!c.ok) continue;
    EXPECT_EQ(parts.host, c.host);
    EXPECT_EQ(parts.path, c.path);
    EXPECT_EQ(parts.port, c.port);
  }
  UrlParts parts;
  // The slash counts towards the limit: 1 + 258 = 259 characters are accepted, and the one added
  // below makes 260, which is refused.
  const std::wstring longPath = L"https://h.test/" + std::wstring(258, L'a');  // path of 259
  EXPECT_TRUE(CrackUrl(longPath, parts));
  EXPECT_FALSE(CrackUrl(longPath + L"a", parts));
}

TEST(Parts, AreClampedAndOneWhenTheFileIsSmallOrUnranged) {
  struct Case {
    int32_t asked;
    uint64_t size;
    bool ranges;
    int32_t parts;
  };
  // Requests are held between 1 and 64. A file with fewer bytes than parts is not split at all: 5
  // parts of 4 bytes give 1, not 4, while 5 parts of 5 bytes are allowed at one byte each. A
  // server without range support also forces a single part.
  const Case cases[] = {{-5, 1000, true, 1}, {0, 1000, true, 1}, {5, 1000, true, 5},  {64, 1000, true, 64},
                        {65, 1000, true, 64}, {5, 1000, false, 1}, {5, 4, true, 1},   {5, 5, true, 5},
                        {64, 63, true, 1}};
  for (const Case& c : cases) {
    EXPECT_EQ(EffectiveParts(c.asked, c.size, c.ranges), c.parts) << c.asked << " " << c.size;
  }
}

TEST(Parts, CoverTheFileExactlyWithTheRemainderInTheLast) {
  struct Case {
    uint64_t size;
    int32_t parts;
    std::vector<std::pair<uint64_t, uint64_t>> ranges;
  };
  // Both ends are inclusive, as in an HTTP range. For 10 bytes in 3 parts each part gets 10 / 3 =
  // 3 bytes and the last one takes the remainder, 6 to 9. The big case has halves of (5 << 31) + 1
  // bytes, beyond what 32-bit offsets could hold.
  const Case cases[] = {
      {10, 3, {{0, 2}, {3, 5}, {6, 9}}},
      {10, 1, {{0, 9}}},
      {12, 4, {{0, 2}, {3, 5}, {6, 8}, {9, 11}}},
      {(5ull << 32) + 3, 2, {{0, (5ull << 31) }, {(5ull << 31) + 1, (5ull << 32) + 2}}},
  };
  for (const Case& c : cases) {
    for (int32_t i = 0; i < c.parts; ++i) {
      const ByteRange r = PartRange(c.size, c.parts, i);
      EXPECT_EQ(r.start, c.ranges[static_cast<size_t>(i)].first) << c.size << " part " << i;
      EXPECT_EQ(r.end, c.ranges[static_cast<size_t>(i)].second) << c.size << " part " << i;
    }
  }
}

TEST(ContentRange, ParsesOnlyWellFormedRanges) {
  struct Case {
    const char* text;
    bool ok;
    uint64_t first, last;
    std::optional<uint64_t> total;
  };
  // The last byte may equal the first, a range of one byte, but it has to stay below the total:
  // 0-99 of 100 would be the largest valid range, so 0-100/100 is refused. A total of * is valid
  // and leaves the total unset. Numbers that do not fit 64 bits are refused, not wrapped.
  const Case cases[] = {
      {"bytes 0-99/1000", true, 0, 99, 1000},
      {"Bytes  5-5/6", true, 5, 5, 6},
      {"bytes 0-99/*", true, 0, 99, std::nullopt},
      {"bytes 0-6442450943/6442450944", true, 0, 6442450943ull, 6442450944ull},
      {"bytes 10-9/100", false, 0, 0, std::nullopt},
      {"bytes 0-100/100", false, 0, 0, std::nullopt},
      {"bytes */100", false, 0, 0, std::nullopt},
      {"items 0-1/2", false, 0, 0, std::nullopt},
      {"bytes 0-1", false, 0, 0, std::nullopt},
      {"bytes -1-2/3", false, 0, 0, std::nullopt},
      {"bytes 0-99999999999999999999999/1", false, 0, 0, std::nullopt},
  };
  for (const Case& c : cases) {
    const auto r = ParseContentRange(c.text);
    // A mismatch has to stop the test here, since the lines below dereference the result.
    ASSERT_EQ(r.has_value(), c.ok) << c.text;
    if (!c.ok) continue;
    EXPECT_EQ(r->first, c.first) << c.text;
    EXPECT_EQ(r->last, c.last) << c.text;
    EXPECT_EQ(r->total, c.total) << c.text;
  }
}

// Fills the header record directly, without TakeHeaderLine. Field names must therefore be given in
// lower case, the form in which TakeHeaderLine stores them.
HeaderInfo Answer(long status, std::map<std::string, std::string> fields) {
  HeaderInfo h;
  h.hasStatus = true;
  h.status = status;
  h.fields = std::move(fields);
  return h;
}

TEST(EvaluateAnswer, AcceptsOnlyAnswersThatAreTheFileData) {
  const std::string lm = "Tue, 14 Nov 2023 22:13:20 GMT";
  // Left at its defaults, an Expectation asks for the whole file, with no range and no earlier
  // Last-Modified to compare against.
  Expectation whole;
  Expectation ranged;
  ranged.ranged = true;
  // First and last are inclusive, so the part is 199 - 100 + 1 = 100 bytes, and that is the
  // Content-Length a matching 206 has to carry.
  ranged.first = 100;
  ranged.last = 199;
  ranged.total = 1000;
  ranged.lastModified = lm;
  struct Case {
    const char* what;
    HeaderInfo answer;
    Expectation asked;
    int32_t result;
  };
  // A result of 0 accepts the answer. Good headers do not rescue a wrong status: a 500 with all of
  // them still gives 3, as does a 206 to a request without a range. A ranged request needs a 206
  // whose range, total and length all match. A different Last-Modified has its own result, 15, so
  // a file that changed between requests can be told from a bad answer.
  const Case cases[] = {
      {"whole file", Answer(200, {{"content-length", "1000"}, {"last-modified", lm}, {"accept-ranges", "bytes"}}),
       whole, 0},
      {"no status", HeaderInfo{}, whole, 3},
      {"404", Answer(404, {{"content-length", "9"}}), whole, 16},
      {"416", Answer(416, {}), ranged, 17},
      {"500 with every header",
       Answer(500, {{"content-length", "1000"}, {"last-modified", lm}, {"accept-ranges", "bytes"}}), whole, 3},
      {"206 to an unranged request",
       Answer(206, {{"content-length", "1000"}, {"last-modified", lm}, {"content-range", "bytes 0-999/1000"}}),
       whole, 3},
      {"no length", Answer(200, {{"last-modified", lm}}), whole, 1},
      {"length not a number", Answer(200, {{"content-length", "12x"}, {"last-modified", lm}}), whole, 1},
      {"no Last-Modified", Answer(200, {{"content-length", "1000"}}), whole, 2},
      {"Last-Modified of 130 characters",
       Answer(200, {{"content-length", "1000"}, {"last-modified", std::string(130, 'x')}}), whole, 2},
      {"no Accept-Ranges", Answer(200, {{"content-length", "1000"}, {"last-modified", lm}}), whole, 0},
      {"range", Answer(206, {{"content-length", "100"}, {"last-modified", lm}, {"content-range", "bytes 100-199/1000"}}),
       ranged, 0},
      {"200 to a range", Answer(200, {{"content-length", "1000"}, {"last-modified", lm}}), ranged, 3},
      {"other range",
       Answer(206, {{"content-length", "100"}, {"last-modified", lm}, {"content-range", "bytes 0-99/1000"}}), ranged,
       3},
      {"other total",
       Answer(206, {{"content-length", "100"}, {"last-modified", lm}, {"content-range", "bytes 100-199/2000"}}),
       ranged, 3},
      {"length past the range",
       Answer(206, {{"content-length", "116"}, {"last-modified", lm}, {"content-range", "bytes 100-199/1000"}}),
       ranged, 3},
      {"no Content-Range", Answer(206, {{"content-length", "100"}, {"last-modified", lm}}), ranged, 3},
      {"changed file",
       Answer(206, {{"content-length", "100"}, {"last-modified", lm + "x"}, {"content-range", "bytes 100-199/1000"}}),
       ranged, 15},
  };
  for (const Case& c : cases) {
    DownloadInfo info;
    EXPECT_EQ(EvaluateAnswer(c.answer, c.asked, info, [](const std::string&) {}), c.result) << c.what;
  }
  DownloadInfo info;
  // This and the calls below pick rows of the table by position: 0, 10 and 11. A row inserted
  // ahead of them shifts the indices and changes what is tested.
  ASSERT_EQ(EvaluateAnswer(cases[0].answer, whole, info, [](const std::string&) {}), 0);
  EXPECT_EQ(info.size, 1000u);
  EXPECT_EQ(info.lastModified, lm);
  EXPECT_TRUE(info.acceptRanges);
  ASSERT_EQ(EvaluateAnswer(cases[10].answer, whole, info, [](const std::string&) {}), 0);
  // The same info still held true from the first call, so false here shows that the field is
  // written for each answer and not merely left at its default.
  EXPECT_FALSE(info.acceptRanges);
  const HeaderInfo huge = Answer(200, {{"content-length", "6442450944"}, {"last-modified", lm}});
  // Kept in 32 bits, 6442450944 would come out as 2147483648, so this value reveals a truncated
  // size.
  ASSERT_EQ(EvaluateAnswer(huge, whole, info, [](const std::string&) {}), 0);
  EXPECT_EQ(info.size, 6442450944ull);  // past 4 GiB: sizes are 64-bit
  ASSERT_EQ(EvaluateAnswer(cases[11].answer, ranged, info, [](const std::string&) {}), 0);
  EXPECT_EQ(info.size, 1000u);  // the file's size, not the part's
}

TEST(HeaderLines, AreTakenAsCurlHandsThemOver) {
  HeaderInfo headers;
  struct Step {
    const char* line;
    HeaderLine result;
  };
  // The rows run in order against one HeaderInfo and build on each other. The blank line after the
  // 100 gives kOther, while the one after the 206 gives kEnd. Spaces around a value are trimmed,
  // the space after the colon is optional, and a bare LF ends a line as well.
  const Step steps[] = {
      {"HTTP/1.1 100 Continue\r\n", HeaderLine::kStatus},
      {"X-Early: 1\r\n", HeaderLine::kOther},
      {"\r\n", HeaderLine::kOther},  // an interim answer's end is not the end
      {"HTTP/1.1 206 Partial Content\r\n", HeaderLine::kStatus},
      {"Content-Length:  10 \r\n", HeaderLine::kOther},
      {"content-LENGTH: 11\r\n", HeaderLine::kOther},  // the last of a name wins
      {"no colon here\r\n", HeaderLine::kOther},
      {": no name\r\n", HeaderLine::kOther},
      {"Last-Modified:Tue, 01 Jun 2021 08:00:00 GMT\n", HeaderLine::kOther},
      {"\r\n", HeaderLine::kEnd},
  };
  for (const auto& step : steps) EXPECT_EQ(TakeHeaderLine(step.line, headers), step.result) << step.line;
  EXPECT_TRUE(headers.hasStatus);
  EXPECT_EQ(headers.status, 206);
  // Comparing the whole map also proves what is absent: X-Early went when the second status line
  // arrived, and the lines without a colon or without a name stored nothing.
  EXPECT_EQ(headers.fields, (std::map<std::string, std::string>{
                                {"content-length", "11"}, {"last-modified", "Tue, 01 Jun 2021 08:00:00 GMT"}}));

  // The line is recognised as a status line by its start even though no number can be read from
  // it. With hasStatus false, the blank line below does not end the headers.
  EXPECT_EQ(TakeHeaderLine("HTTP/2 abc\r\n", headers), HeaderLine::kStatus);
  EXPECT_FALSE(headers.hasStatus);  // a new answer drops the old fields too
  EXPECT_TRUE(headers.fields.empty());
  EXPECT_EQ(TakeHeaderLine("\r\n", headers), HeaderLine::kOther);
}

TEST(ReportValue, ScalesWithoutOverflow) {
  // A total of 0 must give the lower bound instead of dividing by zero.
  EXPECT_EQ(ReportValue(0, 100, 0, 0), 0);
  EXPECT_EQ(ReportValue(0, 100, 50, 100), 50);
  EXPECT_EQ(ReportValue(0, 1000, 1, 3), 333);
  // The share is taken of the span and then added to the lower bound: 200 + (300 - 200) x 3 / 4 =
  // 275. Fractions are dropped, as in the 333 above.
  EXPECT_EQ(ReportValue(200, 300, 3, 4), 275);
  // The product is 2^43 x 10^9, roughly 2^73, so multiplying in 64 bits before dividing would
  // wrap.
  EXPECT_EQ(ReportValue(0, 1000000000, 8ull << 40, 8ull << 40), 1000000000);  // 64-bit product overflows
}

TEST(Multipart, BoundaryAndBodyHaveTheDocumentedForm) {
  uint32_t n = 0;
  // The counter stands in for a random source and makes the result predictable. It is drawn from
  // 23 times, and the values 0 to 22 select 0 to 9 and then A to M.
  const std::string boundary = MakeBoundary([&n] { return n++; });
  EXPECT_EQ(boundary, std::string(15, '-') + "0123456789ABCDEFGHIJKLM");
  // The declared boundary has four more dashes than the string from MakeBoundary. In a multipart
  // body each delimiter is two dashes plus the declared boundary, which explains the six dashes
  // before it in the bodies below.
  EXPECT_EQ(MultipartContentType(boundary), "multipart/form-data; boundary=----" + boundary);

  MultipartForm form;
  form.values = {"a", "b"};
  form.name = "f";
  form.fileName = "x.bin";
  const std::string end = "------" + boundary + "--\r\n";
  const std::string type = "Content-Type: application/octect-stream\r\n\r\n";
  // With kind 1 each value becomes a part of its own, repeating the same name and file name, and
  // one closing delimiter follows the last part.
  form.kind = 1;
  EXPECT_EQ(BuildMultipartBody(form, boundary),
            "------" + boundary + "\r\nContent-Disposition: form-data; name=\"f\"; filename=\"x.bin\"\r\n" + type +
                "a\r\n------" + boundary + "\r\nContent-Disposition: form-data; name=\"f\"; filename=\"x.bin\"\r\n" +
                type + "b\r\n" + end);
  // Kind 7 writes no Content-Disposition line, so the name and file name still set in the form
  // must not appear.
  form.kind = 7;
  form.values = {"only"};
  EXPECT_EQ(BuildMultipartBody(form, boundary), "------" + boundary + "\r\n" + type + "only\r\n" + end);
}

TEST(LogWord, IsTheWordAfterTheOption) {
  struct Case {
    const char* commandLine;
    const char* word;
  };
  // The option has to be followed by a space, so "-logAnthorFileX" yields nothing, and the word
  // ends at the next space. A slash becomes an underscore, which keeps "../up" from naming another
  // folder.
  const Case cases[] = {
      {"host.exe -logAnthorFile Probe", "Probe"},
      {"host.exe -logAnthorFile Probe -x", "Probe"},
      {"host.exe -logAnthorFile", ""},
      {"host.exe -logAnthorFile ", ""},
      {"host.exe -logAnthorFileX", ""},
      {"host.exe -logAnthorFile ../up", ".._up"},
      {"host.exe", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(LogWordFromCommandLine(c.commandLine), c.word) << c.commandLine;
  // The word is cut to 259 characters, however long the command line is.
  EXPECT_EQ(LogWordFromCommandLine("h -logAnthorFile " + std::string(300, 'w')).size(), 259u);
}

}  // namespace
}  // namespace netpull
