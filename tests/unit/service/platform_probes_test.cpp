// Platform identity probes: SMBIOS chassis type on a simulated machine, the
// BIOS description values, the excluded notebook series.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "platform/registry.h"
#include "service/host/platform_probes.h"
#include "service/host/state.h"
#include "service_test_support.h"

namespace {

using Bytes = std::vector<uint8_t>;
namespace reg = platform::registry;

// One SMBIOS structure: formatted part (type, length, handle, fields) and strings.
Bytes Structure(uint8_t type, const Bytes& fields, const std::vector<std::string>& strings = {}) {
  // The length byte counts the 4 header bytes and the fields but not the strings, so the 5 fields
  // of a chassis structure give 9.
  Bytes s{type, static_cast<uint8_t>(4 + fields.size()), 0x00, 0x01};
  s.insert(s.end(), fields.begin(), fields.end());
  for (const std::string& text : strings) {
    s.insert(s.end(), text.begin(), text.end());
    s.push_back(0);
  }
  // The string area closes with two zero bytes: the last string's own terminator and one more, or
  // a plain pair when there are no strings.
  if (strings.empty()) s.push_back(0);
  s.push_back(0);
  return s;
}

// The chassis byte lands at offset 5, after the 4 header bytes and the index of the string "Kova".
Bytes Chassis(uint8_t chassisByte) { return Structure(3, {1, chassisByte, 0, 0, 0}, {"Kova"}); }

Bytes Join(const std::vector<Bytes>& parts) {
  Bytes all;
  for (const Bytes& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

class PlatformProbes : public servicetest::TempRoot {
 protected:
  std::filesystem::path Machine() { return root_ / "machine"; }
  void SetBios(const wchar_t* name, const wchar_t* value) {
    reg::Key::Create(reg::Hive::LocalMachine, L"HARDWARE\\DESCRIPTION\\System\\BIOS").Set(name, reg::Value::String(value));
  }
};

struct ChassisCase {
  const char* what;
  // False leaves smbios.bin absent, which is a different case from a file of zero bytes.
  bool tableFile;
  Bytes table;
  int32_t expected;
};

TEST_F(PlatformProbes, ChassisTypeFromTheSmbiosTable) {
  const Bytes bios = Structure(0, {1, 2, 0, 0}, {"Vendor", "1.0"});
  const Bytes end = Structure(127, {});
  // The top bit of the chassis byte is the lock: 0x83 is 0x80 + 3, so type 3. The too-short
  // structure has length 5, which ends just before offset 5. The last one claims 0x40 bytes but
  // holds 6, so its 0x83 must not be used.
  const ChassisCase cases[] = {
      {"desktop with the lock bit set", true, Join({bios, Chassis(0x83), end}), 3},
      {"notebook", true, Join({bios, Chassis(0x0A), end}), 10},
      {"the last type-3 structure decides", true, Join({Chassis(0x03), Chassis(0x09), end}), 9},
      {"structures after the end of table are not read", true, Join({Chassis(0x03), end, Chassis(0x09)}), 3},
      {"no table", false, {}, 0},
      {"empty table", true, {}, 0},
      {"a chassis structure too short for its type byte", true, Join({Structure(3, {1}), end}), 0},
      {"a structure running past the table", true, Bytes{3, 0x40, 0, 1, 1, 0x83}, 0},
  };
  std::filesystem::create_directories(Machine());
  for (const ChassisCase& c : cases) {
    std::error_code ec;
    // Clears the previous case's table; the error code overload keeps the first round, with
    // nothing to remove, from throwing.
    std::filesystem::remove(Machine() / "smbios.bin", ec);
    if (c.tableFile) {
      servicetest::WriteFile(Machine() / "smbios.bin", std::string(c.table.begin(), c.table.end()));
    }
    // Without the reset, a case expecting 0 could see the type left by the case before it.
    ChassisType = 0;
    ProbeChassisType();
    EXPECT_EQ(ChassisType.load(), c.expected) << c.what;
  }
}

TEST_F(PlatformProbes, BoardSeriesIsTheProductUpToItsFirstNumber) {
  EXPECT_EQ(GetBaseBoardProduct(), L"null");
  EXPECT_EQ(GetBaseBoardSeries(), L"null");
  // The cut falls after the first run of digits, so the later "7C02" plays no part. A product
  // without digits stays whole, and an empty one gives "0", unlike a missing value, which gives
  // "null".
  const std::pair<const wchar_t*, const wchar_t*> cases[] = {
      {L"STRATA K512-PRO (KV-7C02)", L"STRATA K512"},
      {L"450NIMBUS", L"450"},
      {L"NIMBUS", L"NIMBUS"},
      {L"", L"0"},
  };
  for (const auto& [product, series] : cases) {
    SetBios(L"BaseBoardProduct", product);
    EXPECT_EQ(GetBaseBoardSeries(), series) << WideToUtf8(product);
  }
}

TEST_F(PlatformProbes, SystemFamilyContainingRukInAnyCase) {
  EXPECT_FALSE(IsRukSystemFamily());
  // "Trukline" matches because "ruk" may stand inside a word.
  const std::pair<const wchar_t*, bool> cases[] = {
      {L"Kova Trukline", true}, {L"RUK", true}, {L"Kova Rampart", false}, {L"", false}};
  for (const auto& [family, expected] : cases) {
    SetBios(L"SystemFamily", family);
    EXPECT_EQ(IsRukSystemFamily(), expected) << WideToUtf8(family);
  }
}

TEST_F(PlatformProbes, ExcludedSeriesComeFromTheSettings) {
  EXPECT_TRUE(IsSupportedModel(L"KX514"));  // nothing configured
  // Numbers 2 to 4 stay unset, so a gap must not end the search before the fifth entry.
  reg::Key package = reg::Key::Create(reg::Hive::LocalMachine, L"SOFTWARE\\Kova\\VyxPulseAgentPackage");
  package.Set(L"ExcludedSeries1", reg::Value::String(L"KX514"));
  package.Set(L"ExcludedSeries5", reg::Value::String(L"KT13"));
  EXPECT_FALSE(IsSupportedModel(L"KX514"));
  EXPECT_FALSE(IsSupportedModel(L"KT13"));
  EXPECT_TRUE(IsSupportedModel(L"KX514B"));  // only whole names are excluded
  EXPECT_TRUE(IsSupportedModel(L"kx514"));
  // An unset entry must not match an empty model name.
  EXPECT_TRUE(IsSupportedModel(L""));
}

}  // namespace
