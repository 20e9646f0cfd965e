// The pure rules of the download library (see logic.h).
#include "netpull/logic.h"

#include <algorithm>
#include <cctype>
#include <cwctype>

namespace netpull {

namespace {

// Holds the download rules that need no network or file access: checking URLs, splitting a file
// into byte ranges, reading answer headers, computing progress, and building form bodies. Header
// lines are collected one at a time into a record, which is then judged against what was asked and
// turned into a result code, with 0 for success. Parsers return an empty optional or false on
// malformed text instead of a partial value. Randomness and logging come in as callbacks, so
// results depend only on the arguments.
std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

bool StartsWithNoCase(std::wstring_view text, std::wstring_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i) {
    if (std::towlower(text[i]) != std::towlower(prefix[i])) return false;
  }
  return true;
}

}  // namespace

// Accepts a host by its characters alone. A bracketed form may hold hex digits, colons and dots,
// but is not parsed as an address, so "[:::]" passes. Other hosts are limited to ASCII letters,
// digits, '-', '.' and '_'.
bool IsValidHost(std::wstring_view host) {
  if (host.empty() || host.size() > kMaxText) return false;
  if (host.front() == L'[') {
    if (host.size() < 3 || host.back() != L']') return false;
    for (wchar_t c : host.substr(1, host.size() - 2)) {
      const bool ok = (c >= L'0' && c <= L'9') || (c >= L'a' && c <= L'f') || (c >= L'A' && c <= L'F') ||
                      c == L':' || c == L'.';
      if (!ok) return false;
    }
    return true;
  }
  for (wchar_t c : host) {
    const bool ok = (c >= L'a' && c <= L'z') || (c >= L'A' && c <= L'Z') || (c >= L'0' && c <= L'9') ||
                    c == L'-' || c == L'.' || c == L'_';
    if (!ok) return false;
  }
  return true;
}

bool CrackUrl(std::wstring_view url, UrlParts& out) {
  // Cleared first and filled only after the last check, so a refused URL leaves an empty result.
  out = UrlParts{};
  size_t pos = 0;
  bool https = false;
  if (StartsWithNoCase(url, L"https://")) {
    https = true;
    pos = 8;
  } else if (StartsWithNoCase(url, L"http://")) {
    pos = 7;
  } else {
    return false;
  }
  const size_t authorityEnd = url.find_first_of(L"/?#", pos);
  std::wstring_view authority = url.substr(pos, authorityEnd == std::wstring_view::npos ? url.npos : authorityEnd - pos);
  if (authority.find(L'@') != std::wstring_view::npos) return false;
  std::wstring_view host = authority;
  uint32_t port = https ? 443 : 80;
  const size_t colon = authority.rfind(L':');
  const size_t bracket = authority.rfind(L']');
  // A colon starts a port only if it comes after the closing bracket. In "[::1]" the last colon
  // lies inside the brackets and the default port stays; in "[::1]:8443" it follows them and gives
  // 8443.
  if (colon != std::wstring_view::npos && (bracket == std::wstring_view::npos || colon > bracket)) {
    host = authority.substr(0, colon);
    std::wstring_view digits = authority.substr(colon + 1);
    // Five digits at most keep the sum below 100000, so it cannot overflow before the range check.
    if (digits.empty() || digits.size() > 5) return false;
    port = 0;
    for (wchar_t c : digits) {
      if (c < L'0' || c > L'9') return false;
      port = port * 10 + static_cast<uint32_t>(c - L'0');
    }
    if (port == 0 || port > 65535) return false;
  }
  if (!IsValidHost(host)) return false;
  std::wstring path;
  if (authorityEnd != std::wstring_view::npos) path = std::wstring(url.substr(authorityEnd));
  if (path.empty() || path.front() != L'/') path.insert(path.begin(), L'/');
  for (wchar_t c : path) {
    if (c <= L' ' || c == 0x7f) return false;  // blanks and controls would change the request line
  }
  if (path.size() > kMaxText) return false;
  out.host = std::wstring(host);
  out.path = std::move(path);
  out.port = static_cast<uint16_t>(port);
  out.https = https;
  return true;
}

int32_t ClampParts(int32_t parts) { return std::clamp(parts, 1, kMaxParts); }

int32_t EffectiveParts(int32_t parts, uint64_t size, bool acceptRanges) {
  parts = ClampParts(parts);
  // With fewer bytes than parts, PartRange would compute a block of 0 and its ends would wrap
  // below zero. A file of 5 bytes asked for in 8 parts is therefore fetched in one.
  if (!acceptRanges || size < static_cast<uint64_t>(parts)) return 1;
  return parts;
}

// Both ends are inclusive, and the last part takes the remainder. For size 10 and 3 parts the
// block is 3, giving 0-2, 3-5 and 6-9. An empty file gives 0-0, the same as a file of one byte, so
// callers must check the size themselves.
ByteRange PartRange(uint64_t size, int32_t parts, int32_t index) {
  ByteRange r;
  if (parts <= 1 || size == 0) {
    r.start = 0;
    r.end = size == 0 ? 0 : size - 1;
    return r;
  }
  const uint64_t block = size / static_cast<uint64_t>(parts);
  r.start = block * static_cast<uint64_t>(index);
  r.end = index == parts - 1 ? size - 1 : block * static_cast<uint64_t>(index + 1) - 1;
  return r;
}

std::optional<uint64_t> ParseUint64(std::string_view text) {
  text = Trim(text);
  // 20 digits are enough for the largest 64-bit value; longer text is refused even if it only has
  // leading zeros.
  if (text.empty() || text.size() > 20) return std::nullopt;
  uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const uint64_t digit = static_cast<uint64_t>(c - '0');
    // Tests for overflow before multiplying. With value 1844674407370955161, a next digit of 5
    // reaches exactly UINT64_MAX and passes, while 6 is refused.
    if (value > (UINT64_MAX - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

std::optional<ContentRange> ParseContentRange(std::string_view text) {
  text = Trim(text);
  if (text.size() < 6) return std::nullopt;
  for (size_t i = 0; i < 5; ++i) {
    if (std::tolower(static_cast<unsigned char>(text[i])) != "bytes"[i]) return std::nullopt;
  }
  if (text[5] != ' ') return std::nullopt;
  text = Trim(text.substr(6));
  const size_t dash = text.find('-');
  const size_t slash = text.find('/');
  if (dash == text.npos || slash == text.npos || dash > slash) return std::nullopt;
  auto first = ParseUint64(text.substr(0, dash));
  auto last = ParseUint64(text.substr(dash + 1, slash - dash - 1));
  if (!first || !last || *last < *first) return std::nullopt;
  ContentRange range{*first, *last, std::nullopt};
  const std::string_view totalText = Trim(text.substr(slash + 1));
  if (totalText != "*") {
    auto total = ParseUint64(totalText);
    // The last position is inclusive and counts from 0, so it must stay below the total.
    if (!total || *last >= *total) return std::nullopt;
    range.total = *total;
  }
  return range;
}

// Names are stored in lower case by TakeHeaderLine, so a name with capitals finds nothing. The
// pointer is valid only while the entry stays in the map.
const std::string* HeaderInfo::Field(const std::string& lowerName) const {
  auto it = fields.find(lowerName);
  return it == fields.end() ? nullptr : &it->second;
}

namespace {

std::string Lower(std::string_view s) {
  std::string out(s);
  // The cast to unsigned char is needed because tolower is undefined for negative values other
  // than EOF.
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

std::string_view TrimLine(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n')) {
    s.remove_suffix(1);
  }
  return s;
}

}  // namespace

HeaderLine TakeHeaderLine(std::string_view line, HeaderInfo& headers) {
  if (line.substr(0, 5) == "HTTP/") {
    // Each status line starts a new answer. Dropping the old record keeps fields of an interim
    // answer or a redirect from being taken for those of the final one.
    headers = HeaderInfo{};
    const size_t blank = line.find(' ');
    if (blank != std::string_view::npos) {
      if (const auto code = ParseUint64(line.substr(blank + 1, 3))) {
        headers.hasStatus = true;
        headers.status = static_cast<long>(*code);
      }
    }
    return HeaderLine::kStatus;
  }
  const std::string_view trimmed = TrimLine(line);
  // A blank line ends the headers only from status 200 up; after a 1xx answer another status line
  // follows, so that blank line is not the end.
  if (trimmed.empty()) return headers.hasStatus && headers.status >= 200 ? HeaderLine::kEnd : HeaderLine::kOther;
  const size_t colon = trimmed.find(':');
  if (colon != std::string_view::npos && colon > 0) {
    // A repeated field overwrites the earlier value, so the last one counts.
    headers.fields[Lower(trimmed.substr(0, colon))] = std::string(TrimLine(trimmed.substr(colon + 1)));
  }
  return HeaderLine::kOther;
}

// Checks run from the status to the individual fields, and the first failure decides the code.
// `out` is written only when 0 is returned.
int32_t EvaluateAnswer(const HeaderInfo& answer, const Expectation& asked, DownloadInfo& out,
                       const std::function<void(const std::string&)>& log) {
  if (!answer.hasStatus) {
    log("query status code fail 0 ");
    return 3;
  }
  // 404 and 416 get their own codes and must be tested before the general status check, which
  // would turn both into 3.
  if (answer.status == 404) {
    log("FILE_NOT_FOUND");
    return 16;
  }
  if (answer.status == 416) return 17;
  log("status code=" + std::to_string(answer.status));
  // A ranged request insists on 206: a 200 would carry the whole file, whose bytes do not belong
  // at the part's offset.
  const long wanted = asked.ranged ? 206 : 200;
  if (answer.status != wanted) {
    log("status code refused, wanted " + std::to_string(wanted));
    return 3;
  }
  const std::string* lengthText = answer.Field("content-length");
  const auto length = lengthText ? ParseUint64(*lengthText) : std::nullopt;
  if (!length) {
    log("query size fail 0 ");
    return 1;
  }
  const std::string* lastModified = answer.Field("last-modified");
  if (lastModified == nullptr || lastModified->empty() || lastModified->size() > kMaxLastModified) {
    log("query last LastModified fail 0 ");
    return 2;
  }
  log("lpLastModified=" + *lastModified);
  // Compared as exact text, not as a date. A difference means the remote file changed, so its
  // bytes must not be mixed with those already fetched.
  if (asked.lastModified && *asked.lastModified != *lastModified) {
    log("Last-Modified changed");
    return 15;
  }
  uint64_t size = *length;
  if (asked.ranged) {
    const std::string* rangeText = answer.Field("content-range");
    const auto range = rangeText ? ParseContentRange(*rangeText) : std::nullopt;
    // The range must be exactly the one asked for, and the length must agree with it: 100-199
    // needs a Content-Length of 100.
    if (!range || range->first != asked.first || range->last != asked.last || range->total != asked.total ||
        *length != range->last - range->first + 1) {
      log("content range refused: " + (rangeText ? *rangeText : std::string("none")));
      return 3;
    }
    // For a ranged answer Content-Length covers only the part, so the file size comes from the
    // range's total.
    size = *range->total;
  }
  const std::string* ranges = answer.Field("accept-ranges");
  out.size = size;
  out.lastModified = *lastModified;
  out.acceptRanges = ranges != nullptr && *ranges == "bytes";
  return 0;
}

int64_t ReportValue(int64_t reportMin, int64_t reportMax, uint64_t downloaded, uint64_t size) {
  if (size == 0) return 0;
  // The product of span and byte count can exceed 64 bits, so it is computed in 128. For limits 50
  // and 100 with 1 of 4 bytes done, 50 * 1 / 4 gives 12 and the result is 62.
  const unsigned __int128 span = static_cast<uint64_t>(reportMax) - static_cast<uint64_t>(reportMin);
  const unsigned __int128 part = span * downloaded / size;
  return static_cast<int64_t>(static_cast<uint64_t>(reportMin) + static_cast<uint64_t>(part));
}

std::string MakeBoundary(const std::function<uint32_t()>& random) {
  std::string boundary(15, '-');
  const uint32_t n = static_cast<uint32_t>(kBoundaryAlphabet.size());
  const uint32_t limit = UINT32_MAX - UINT32_MAX % n;  // no modulo bias
  // 15 dashes and 23 random characters make 38.
  while (boundary.size() < 38) {
    const uint32_t r = random();
    // The limit is a multiple of n, so each character is equally likely among accepted values.
    // With n = 10 the limit would be 4294967290, and the few values from there up are drawn again.
    if (r >= limit) continue;
    boundary.push_back(kBoundaryAlphabet[r % n]);
  }
  return boundary;
}

std::string MultipartContentType(const std::string& boundary) {
  // The four dashes here belong to the boundary. BuildMultipartBody writes six, these four plus
  // the two that mark a delimiter line, so both must change together.
  return "multipart/form-data; boundary=----" + boundary;
}

std::string BuildMultipartBody(const MultipartForm& form, const std::string& boundary) {
  std::string body;
  // Each value becomes its own part under the same name. With no values the body is just the
  // closing delimiter.
  for (const std::string& value : form.values) {
    body += "------" + boundary + "\r\n";
    if (form.kind == 0) {
      body += "Content-Disposition: form-data; name=\"" + form.name + "\";\r\n";
    } else if (form.kind == 1) {
      body += "Content-Disposition: form-data; name=\"" + form.name + "\"; filename=\"" + form.fileName + "\"\r\n";
    }
    body += "Content-Type: application/octect-stream\r\n\r\n";
    body += value;
    body += "\r\n";
  }
  body += "------" + boundary + "--\r\n";
  return body;
}

std::string LogWordFromCommandLine(const std::string& commandLine) {
  static const std::string kOption = "-logAnthorFile";
  const size_t at = commandLine.find(kOption);
  if (at == std::string::npos) return {};
  const std::string rest = commandLine.substr(at + kOption.size());
  // Only the first occurrence is looked at. If something other than a blank follows it, the word
  // is empty even if the option appears again later.
  if (rest.size() <= 1 || rest[0] != ' ') return {};
  const size_t begin = rest.find_first_not_of(' ', 1);
  if (begin == std::string::npos) return {};
  const size_t end = rest.find(' ', begin);
  std::string word = rest.substr(begin, end == std::string::npos ? std::string::npos : end - begin);
  if (word.size() > 259) word.resize(259);  // the name buffer's size
  // The word becomes part of a file name: no folder separators.
  for (char& c : word) {
    if (c == '/' || c == '\\') c = '_';
  }
  return word;
}

std::vector<std::string> SplitHeaderLines(std::string_view text) {
  std::vector<std::string> lines;
  size_t pos = 0;
  // The bound includes text.size(), so text ending in a line break takes one last pass with an
  // empty line, which is dropped.
  while (pos <= text.size()) {
    const size_t end = text.find_first_of("\r\n", pos);
    const std::string_view line = text.substr(pos, end == text.npos ? text.npos : end - pos);
    // CR and LF each end a line, so CR LF yields an empty line in between that is skipped here.
    // Kept lines retain their outer blanks, as Trim is used only for the test.
    if (!Trim(line).empty()) lines.emplace_back(line);
    if (end == text.npos) break;
    pos = end + 1;
  }
  return lines;
}

}  // namespace netpull
