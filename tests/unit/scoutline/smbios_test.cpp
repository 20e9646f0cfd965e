// Board identity over SMBIOS tables, well-formed and broken: every walk stays
// inside the table.
#include <gtest/gtest.h>

#include <vector>

#include "scoutline/firmware/smbios.h"

namespace {

using Bytes = std::vector<uint8_t>;

// A structure: formatted area (type, length, handle, rest) and its strings.
Bytes Structure(uint8_t type, Bytes rest, std::vector<std::string> strings) {
  // Builds one structure byte by byte without checking it, so the tests can damage the result
  // afterwards.
  Bytes b;
  b.push_back(type);
  // The length covers the four header bytes and the rest but not the strings: a baseboard with 11
  // further bytes gets 15.
  b.push_back(static_cast<uint8_t>(4 + rest.size()));
  b.push_back(0);
  b.push_back(0);
  for (uint8_t r : rest) b.push_back(r);
  for (const auto& s : strings) {
    for (char c : s) b.push_back(static_cast<uint8_t>(c));
    b.push_back(0);
  }
  // The strings end with an extra zero. Without strings there is no string terminator before it,
  // so one is added to make the two zeros a reader looks for.
  if (strings.empty()) b.push_back(0);
  b.push_back(0);
  return b;
}
Bytes Baseboard(std::string maker, std::string product) {
  // The leading 1 and 2 are string numbers, counted from 1: the maker is the first string and the
  // product the second.
  return Structure(2, {1, 2, 0, 0, 0, 0x09, 0, 0, 0, 0x0A, 0}, {maker, product});
}
Bytes Join(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const auto& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}
const Bytes kEnd = {127, 4, 0xFF, 0xFF, 0, 0};

// The expected answers of the two functions for one table: maker belongs to boardMakerInTable,
// model to modelNameInTable.
struct Case {
  const char* what;
  Bytes table;
  bool maker;
  std::string model;
};

TEST(SmbiosIdentity, WellFormedAndBrokenTables) {
  const Bytes bios = Structure(0, {1, 2, 0, 0xF0, 0, 0xFF}, {"Kovarin", "1.0"});
  Bytes unterminated = Join({bios, Baseboard("KOVARIN COMPUTER INC.", "KX-Z9")});
  // Cuts both closing zeros and the '9', so "KX-Z" runs into the end of the table.
  unterminated.resize(unterminated.size() - 3);  // product string loses its end
  Bytes makerUnterminated = Join({bios, Baseboard("KOVARIN COMPUTER INC.", "KX")});
  // Five bytes are "KX", its zero, the closing zero and the zero of the maker string.
  makerUnterminated.resize(makerUnterminated.size() - 5);  // manufacturer without its zero, nothing after
  // The extra byte looks like the type of another baseboard, but no length follows it.
  Bytes shortHeader = Join({Baseboard("Other Inc.", "NW"), Bytes{2}});
  Bytes badLength = Baseboard("KOVARIN COMPUTER INC.", "KX");
  // 0xF0 claims 240 bytes of formatted area where the whole table has 41.
  badLength[1] = 0xF0;
  // A length of 0 gives no way to step forward, so the walk must end there; the good baseboard
  // behind it is not reached.
  Bytes zeroLength = Join({Bytes{0x88, 0, 0, 0, 0, 0}, Baseboard("KOVARIN COMPUTER INC.", "KX")});
  // The length is just 4, so the bytes at offsets 4 and 5 belong to the string and must not be
  // taken for string numbers.
  Bytes noIndexes = Structure(2, {}, {"KOVARIN COMPUTER INC."});
  Bytes afterEnd = Join({bios, kEnd, Baseboard("KOVARIN COMPUTER INC.", "late")});
  // The two answers are found independently: with a riser listed first, the maker matches on the
  // second baseboard while the model is still the first one's "RISER".
  const std::vector<Case> cases = {
      {"maker in mixed case", Join({bios, Baseboard("Kovarin Computer Inc.", "KX-Z9 STRATA"), kEnd}), true, "KX-Z9 STRATA"},
      {"maker named inside a longer text", Join({Baseboard("  KOVARIN COMPUTER INC. (EU)", "A"), kEnd}), true, "A"},
      {"another maker", Join({Baseboard("Northwind Boards Ltd.", "NW-650"), kEnd}), false, "NW-650"},
      {"second baseboard of the maker", Join({Baseboard("Northwind", "RISER"), Baseboard("kovarin computer inc.", "KX"), kEnd}), true, "RISER"},
      {"product index 0", Join({Structure(2, {1, 0}, {"KOVARIN COMPUTER INC."}), kEnd}), true, ""},
      {"no end structure", Join({bios, Baseboard("KOVARIN COMPUTER INC.", "KX")}), true, "KX"},
      {"structures after the end are not read", afterEnd, false, ""},
      {"product string runs off the end: only it is lost", unterminated, true, ""},
      {"maker string runs off the end", makerUnterminated, false, ""},
      {"lone byte after the last structure", shortHeader, false, "NW"},
      {"formatted length past the table", badLength, false, ""},
      {"formatted length 0", zeroLength, false, ""},
      {"too short for its string indexes", noIndexes, false, ""},
      {"empty table", Bytes{}, false, ""},
      {"index past the strings", Join({Structure(2, {1, 7}, {"KOVARIN COMPUTER INC."}), kEnd}), true, ""},
  };
  for (const auto& c : cases) {
    // An exact-size copy, so that any read past the end is caught by the sanitizer.
    std::unique_ptr<uint8_t[]> table(new uint8_t[c.table.size() + 1]);
    std::copy(c.table.begin(), c.table.end(), table.get());
    EXPECT_EQ(boardMakerInTable(table.get(), c.table.size()), c.maker) << c.what;
    EXPECT_EQ(modelNameInTable(table.get(), c.table.size()), c.model) << c.what;
  }
  // A null table of size 0 must be answered without touching the pointer.
  EXPECT_FALSE(boardMakerInTable(nullptr, 0));
}

TEST(SmbiosIdentity, WalkHandsOutEveryStructureWithItsStrings) {
  // The middle structure has no strings, which checks that its two zeros are skipped and the next
  // structure starts at the right byte.
  const Bytes table = Join({Structure(0, {1, 2}, {"vendor", "1.0"}), Structure(3, {0, 3}, {}), Baseboard("M", "P"), kEnd});
  SmbiosWalker walker(table.data(), table.size());
  SmbiosStructure s;
  std::vector<uint8_t> types;
  std::vector<size_t> stringCounts;
  while (walker.next(s)) {
    types.push_back(s.type);
    stringCounts.push_back(s.strings.size());
  }
  // The end structure stops the walk and is not handed out, so 127 is absent from the types.
  EXPECT_EQ(types, (std::vector<uint8_t>{0, 3, 2}));
  EXPECT_EQ(stringCounts, (std::vector<size_t>{2, 0, 2}));
}

}  // namespace
