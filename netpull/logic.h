// The pure rules of the download library: URL splitting, part counts and byte
// ranges, the judgement of an HTTP answer's download headers, the progress
// value and the multipart body. No I/O here, so these are tested on their own.
#pragma once
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace netpull {

// Longest text (in UTF-16 units) that a handle or a URL part may hold.
inline constexpr size_t kMaxText = 259;
inline constexpr int32_t kMaxParts = 64;
// Last-Modified texts longer than this are refused (result 2).
inline constexpr size_t kMaxLastModified = 129;

struct UrlParts {
  std::wstring host;
  std::wstring path;  // from the first '/' on, query and fragment included; "/" when empty
  uint16_t port = 0;
  bool https = false;
};

// Splits an http or https URL. False for other schemes, user info, a bad port,
// a host that is not a plain DNS name or address, or a host or path over kMaxText.
bool CrackUrl(std::wstring_view url, UrlParts& out);

// A host is letters, digits, '-', '.', '_' or a bracketed IPv6 literal.
bool IsValidHost(std::wstring_view host);

// Part counts outside 1..64 are clamped into it.
int32_t ClampParts(int32_t parts);

struct ByteRange {
  uint64_t start = 0;
  uint64_t end = 0;  // inclusive
};
// The number of parts actually used: 1 without range support or when the file
// is smaller than the part count.
int32_t EffectiveParts(int32_t parts, uint64_t size, bool acceptRanges);
// Part i of `parts` over `size` bytes (size >= parts): B = size / parts, part i
// covers B*i .. B*(i+1)-1 and the last part ends at size - 1.
ByteRange PartRange(uint64_t size, int32_t parts, int32_t index);

// A decimal 64-bit number with nothing else around it (blanks trimmed).
std::optional<uint64_t> ParseUint64(std::string_view text);

struct ContentRange {
  uint64_t first = 0;
  uint64_t last = 0;
  std::optional<uint64_t> total;  // empty for "*"
};
// "bytes 0-99/1000" (unit case-blind, blanks tolerated around the parts).
std::optional<ContentRange> ParseContentRange(std::string_view text);

// The headers of one HTTP answer, as received. Names are lower-case.
struct HeaderInfo {
  bool hasStatus = false;
  long status = 0;
  std::map<std::string, std::string> fields;
  const std::string* Field(const std::string& lowerName) const;
};

// Takes one line of an answer's headers as received (its line end included):
// a status line starts a new answer (after a 1xx one, or a redirect), a
// "Name: value" line sets a field (the last of a name wins), anything else is
// ignored.
enum class HeaderLine {
  kStatus,  // a status line
  kEnd,     // the blank line after the headers of a final (2xx and above) answer
  kOther,
};
HeaderLine TakeHeaderLine(std::string_view line, HeaderInfo& headers);

// What a request asked for: with `ranged`, bytes first..last of a file of `total` bytes.
struct Expectation {
  bool ranged = false;
  uint64_t first = 0;
  uint64_t last = 0;
  uint64_t total = 0;
  // The Last-Modified text recorded for the file; another one gives 15.
  std::optional<std::string> lastModified;
};

// The download headers read from a good answer.
struct DownloadInfo {
  uint64_t size = 0;  // the file's size (the range answer's total)
  std::string lastModified;
  bool acceptRanges = false;
};

// Judges an answer's download headers: an unranged request needs 200, a ranged
// one 206 with a Content-Range equal to what was asked; 404 gives 16, 416 gives
// 17; Content-Length and Last-Modified must be present, and the latter equal to
// the recorded one when there is one (else 15). A missing Accept-Ranges
// counts as "none". Returns a DownLoadResult; fills `out` only on 0. `log`
// receives the library's log lines for what it finds.
int32_t EvaluateAnswer(const HeaderInfo& answer, const Expectation& asked, DownloadInfo& out,
                       const std::function<void(const std::string&)>& log);

// reportMin + (reportMax - reportMin) * downloaded / size, multiplying first
// (without overflow); 0 while size is 0.
int64_t ReportValue(int64_t reportMin, int64_t reportMax, uint64_t downloaded, uint64_t size);

// The multipart body of a form POST.
struct MultipartForm {
  std::vector<std::string> values;  // UTF-8
  std::string name;
  std::string fileName;
  int32_t kind = 0;
};
inline constexpr std::string_view kBoundaryAlphabet =
    "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
// 15 '-' and 23 characters of kBoundaryAlphabet chosen by `random` (any 32-bit source).
std::string MakeBoundary(const std::function<uint32_t()>& random);
// The header value after "Content-Type: ".
std::string MultipartContentType(const std::string& boundary);
std::string BuildMultipartBody(const MultipartForm& form, const std::string& boundary);

// The word after "-logAnthorFile " on a command line (at most 259 characters,
// folder separators replaced); empty when there is none.
std::string LogWordFromCommandLine(const std::string& commandLine);

// Splits header lines at CR/LF; empty lines dropped.
std::vector<std::string> SplitHeaderLines(std::string_view text);

}  // namespace netpull
