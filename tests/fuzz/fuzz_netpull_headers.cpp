// The headers of a download answer, line by line as the transfer hands them
// over, then judged as the answer to an unranged and to a ranged request.
// Every field's number and range texts are read as well.
#include <string>

#include "fuzz_support.h"
#include "netpull/logic.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  netpull::HeaderInfo headers;
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    end = end == std::string_view::npos ? text.size() : end + 1;
    (void)netpull::TakeHeaderLine(text.substr(at, end - at), headers);
    at = end;
  }
  for (const auto& [name, value] : headers.fields) {
    (void)netpull::ParseUint64(value);
    if (const auto range = netpull::ParseContentRange(value)) {
      fuzz::Require(range->first <= range->last && (!range->total || range->last < *range->total),
                    "a range that parses is in order");
    }
  }
  (void)netpull::SplitHeaderLines(text);

  auto quiet = [](const std::string&) {};
  netpull::DownloadInfo info;
  netpull::Expectation whole;
  if (netpull::EvaluateAnswer(headers, whole, info, quiet) == 0) {
    fuzz::Require(headers.status == 200, "a whole file comes with 200");
  }
  netpull::Expectation ranged;
  ranged.ranged = true;
  ranged.first = 100;
  ranged.last = 199;
  ranged.total = 1000;
  ranged.lastModified = "Tue, 01 Jun 2021 08:00:00 GMT";
  if (netpull::EvaluateAnswer(headers, ranged, info, quiet) == 0) {
    fuzz::Require(headers.status == 206 && info.size == 1000, "a part comes with 206 and the file's size");
  }
  return 0;
}
