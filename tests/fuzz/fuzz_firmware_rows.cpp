// The firmware rows of a device's dependency list: whatever their model names,
// the rows picked for a device number at most the rows offered, go to slots
// 0..n-1 of the candidate table each as one offered row (no row twice, no row
// made up), and no slot from n on changes; a pick the marks cannot order
// (and a keyboard without a known layout) changes nothing and gives 0.
// Input: one byte (bit 0: a keyboard), the layout up to a LF, then the rows'
// model names, one a line (UTF-8; at most 20 rows, as the category filter
// leaves them). The special keyboard model is "K9".
#include <algorithm>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "platform/registry.h"
#include "platform/text.h"
#include "service/content/content_state.h"
#include "service/devices/inventory/firmware_rows.h"
#include "service/host/state.h"

namespace {

std::vector<std::string> SplitLines(std::string_view text) {
  std::vector<std::string> lines;
  size_t from = 0;
  while (from <= text.size()) {
    const size_t end = std::min(text.find('\n', from), text.size());
    lines.emplace_back(text.substr(from, end - from));
    from = end + 1;
  }
  return lines;
}

const bool kSpecialModelSet = [] {
  (void)fuzz::ScratchRoot();
  namespace reg = platform::registry;
  reg::Key::Create(reg::Hive::LocalMachine, L"SOFTWARE\\Kova\\VyxPulseAgentPackage")
      .Set(L"SpecialKeyboardModel", reg::Value::String(L"K9"));
  return true;
}();

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Input input(data, size);
  const uint8_t flags = input.Byte();
  const bool keyboard = (flags & 1) != 0;
  const std::vector<std::string> lines = SplitLines(input.Rest());
  const std::wstring layout = Utf8ToWide(lines[0]);

  DependanceRows offered{};
  for (size_t j = 1; j < lines.size() && j <= kDependanceRowCount; ++j) {
    offered[j - 1] = {std::to_wstring(j), L"5", Utf8ToWide(lines[j]), L"1.0", L"null", L"null", L"null", L"null",
                      L"0"};
  }
  const int32_t count = static_cast<int32_t>(std::min(lines.size() - 1, kDependanceRowCount));
  SelectionTable = offered;
  SelectionCount = count;
  DependanceRows before{};
  for (size_t slot = 0; slot < kDependanceRowCount; ++slot) before[slot] = {L"earlier", std::to_wstring(slot)};
  KeyboardCandidateTable = before;

  const int32_t n = CountFirmwareForLayout(keyboard ? L"Keyboard" : L"Mouse", layout);

  fuzz::Require(n >= 0 && n <= count, "no more rows are picked than were offered");
  if (keyboard && layout == L"0") fuzz::Require(n == 0, "a keyboard without a known layout gets no row");
  const DependanceRows after = KeyboardCandidateTable.Get();
  std::vector<bool> used(kDependanceRowCount, false);
  for (size_t slot = 0; slot < kDependanceRowCount; ++slot) {
    if (static_cast<int32_t>(slot) >= n) {
      fuzz::Require(after[slot] == before[slot], "no slot from n on changes");
      continue;
    }
    // The first offered row like it that no earlier slot took.
    int32_t index = 0;
    while (index < count && (used[static_cast<size_t>(index)] || offered[static_cast<size_t>(index)] != after[slot])) {
      ++index;
    }
    fuzz::Require(index < count, "every picked row is an offered one, none twice");
    used[static_cast<size_t>(index)] = true;
  }
  return 0;
}
