// Memory vendor signatures and the other vendors' component CLSIDs.
#include "scoutline/memory/vendortables.h"

namespace {

// Vendor name and its code; the signatures are code 01 01 and code 02 01
// unless the row says otherwise.
struct VendorRow {
  const char* name;
  uint8_t code;
  // When true, the row gives one signature instead of two: TECLAST gets only A9 02 01, while Geil
  // gets 03 01 01 and 03 02 01.
  bool onlySecondVariant;
};

constexpr VendorRow kVendorRows[] = {
    {"Gskill", 0x01, false},        {"TeamGroup", 0x02, false},     {"Geil", 0x03, false},
    {"ADATA", 0x04, false},         {"Gloway", 0x05, false},        {"Asgard", 0x06, false},
    {"KingMax", 0x08, false},       {"AntecMemory", 0x09, false},   {"Essencore", 0x0A, false},
    {"Zadak", 0x0B, false},         {"Apacer", 0x0C, false},        {"AVEXIR", 0x0D, false},
    {"Veritech", 0x0E, false},      {"EUDAR", 0x0F, false},         {"INNO3D", 0x10, false},
    {"MICSYS", 0x11, false},        {"Tigo", 0x12, false},          {"Silicon Power", 0x13, false},
    {"MinpoTigo", 0x14, false},     {"OCPC Gaming", 0xA0, false},   {"Thermaltake||AITC", 0xA1, false},
    {"OLOY", 0xA2, false},          {"GALAX", 0xA3, false},         {"Ramsta", 0xA4, false},
    {"Thermaltake", 0xA5, false},   {"V-color(Ene)", 0xA6, false},  {"COLORFUL iGame", 0xA7, false},
    {"HP V8", 0xA8, false},         {"TECLAST", 0xA9, true},        {"MAXSUN", 0xAA, true},
    {"Ramonster", 0xAB, true},      {"Colorful", 0xAC, true},       {"CDF", 0xAD, true},
    {"ASINT", 0xAE, true},
};

// The codes 21 to 48 are reserved rows named after their decimal code.
constexpr uint8_t kFirstReserved = 21;
// Inclusive bound: the rows run from RESERVE21 (code 0x15) to RESERVE48 (code 0x30), between the
// named codes 0x14 and 0xA0, so they share no signature with a named vendor.
constexpr uint8_t kLastReserved = 48;

// Expands the compact rows into full signatures. Each signature must belong to one vendor only:
// the lookup returns the first match in name order, so a duplicate would hide the later name.
std::map<std::string, std::vector<DramSignature>> BuildVendorTable() {
  std::map<std::string, std::vector<DramSignature>> table;
  for (const auto& row : kVendorRows) {
    auto& signatures = table[row.name];
    if (!row.onlySecondVariant) signatures.push_back({row.code, 0x01, 0x01});
    signatures.push_back({row.code, 0x02, 0x01});
  }
  for (unsigned n = kFirstReserved; n <= kLastReserved; ++n) {
    const auto code = static_cast<uint8_t>(n);
    table["RESERVE" + std::to_string(n)] = {{code, 0x01, 0x01}, {code, 0x02, 0x01}};
  }
  // One maker also marks its modules with the letters "RGB", tried first.
  auto& gskill = table["Gskill"];
  // The entry already holds 01 01 01 and 01 02 01 from its row, so Gskill ends up with three
  // signatures.
  gskill.insert(gskill.begin(), DramSignature{0x52, 0x47, 0x42});
  return table;
}

}  // namespace

// Filled by dynamic initialization. The constexpr rows are ready by then, but a static initializer
// in another source file must not count on this map being filled.
const std::map<std::string, std::vector<DramSignature>> DramVendorTable = BuildVendorTable();

// The map sorts by key, so moving a row here changes nothing, while renaming a key can change its
// place in the order.
const std::map<std::string, Guid> ThirdPartyDramSolutions = {
    {"CorsairVengeance", {0x099B9EEB, 0x5BBA, 0x435C, {0xA8, 0x9E, 0x21, 0x2F, 0xEE, 0xEF, 0xA3, 0x94}}},
    {"EneTech", {0x05B8E7A3, 0x7D5D, 0x41DE, {0xB6, 0xCC, 0x5E, 0x62, 0x05, 0x83, 0x7F, 0xB7}}},
    {"GALAXGAMER", {0xF841BECB, 0x3BDA, 0x4AB1, {0x9F, 0x2E, 0xD6, 0x67, 0xFF, 0xC0, 0x6E, 0xBA}}},
    {"KingstonHyperX", {0xD152D981, 0xD7D7, 0x4794, {0x96, 0x02, 0x73, 0xCF, 0xC8, 0x0D, 0x64, 0x78}}},
    {"PatriotViper", {0x4DEC904B, 0x9381, 0x4E53, {0x9E, 0x1F, 0x7F, 0x81, 0x68, 0xA7, 0x15, 0xF3}}},
};

const std::map<std::string, Guid> M2Solutions = {
    {"M.2 SSD", {0xDF392B70, 0xBBFC, 0x4A99, {0xA2, 0x69, 0xC0, 0xB5, 0x6C, 0xDA, 0x77, 0x57}}},
};

// Empty until a detection succeeds; a failed one leaves it untouched.
std::string gDramVendorName;
