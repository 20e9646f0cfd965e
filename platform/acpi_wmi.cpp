// ACPI-WMI answers of a simulated machine: the [wmi] section of machine.txt.
#include "platform/acpi_wmi.h"

#include <cctype>
#include <fstream>
#include <map>

#include "platform/paths.h"
#include "platform/text.h"

namespace platform::acpi_wmi {

namespace {

// Used when the section has no "class" or "instance" key, so a bare [wmi] header is enough to
// describe a device with one instance.
constexpr const char* kDefaultClass = "KOVAZNTWMI_WMNB";
constexpr const char* kDefaultInstance = "ACPI\\PNP0C14\\ZNT_0";

std::string Trim(std::string_view s) {
  size_t b = 0, e = s.size();
  while (b < e && std::isspace(static_cast<unsigned char>(s[b]))) ++b;
  while (e > b && std::isspace(static_cast<unsigned char>(s[e - 1]))) --e;
  return std::string(s.substr(b, e - b));
}

std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// The keys of the [wmi] section (the last one of a name counts); nullopt when
// the machine is not simulated or describes no ACPI-WMI device.
std::optional<std::map<std::string, std::string>> WmiSection() {
  // The file is read again on each call and nothing is cached, so an edit to machine.txt counts
  // from the next query.
  if (!IsSimulatedMachine()) return std::nullopt;
  std::ifstream in(MachineFolder() / "machine.txt");
  if (!in) return std::nullopt;
  // Stays nullopt until a [wmi] header is met. That keeps a missing section (no device) apart from
  // an empty one (a device with the default names).
  std::optional<std::map<std::string, std::string>> keys;
  bool inside = false;
  for (std::string line; std::getline(in, line);) {
    const std::string t = Trim(line);
    if (t.empty() || t[0] == '#' || t[0] == ';') continue;
    if (t.front() == '[' && t.back() == ']') {
      inside = Lower(Trim(std::string_view(t).substr(1, t.size() - 2))) == "wmi";
      // A second [wmi] header goes on filling the same map instead of clearing it. Since `inside`
      // is only true once the map exists, the store below can dereference `keys`.
      if (inside && !keys) keys.emplace();
      continue;
    }
    const size_t eq = t.find('=');
    if (!inside || eq == std::string::npos) continue;
    // Only the first '=' splits the line, so "a=b=c" gives key "a" and value "b=c".
    std::string value = Trim(std::string_view(t).substr(eq + 1));
    // Quotes go only as a pair, after trimming, so blanks inside them survive. The size check
    // keeps a lone quote from counting as both ends.
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
    (*keys)[Lower(Trim(std::string_view(t).substr(0, eq)))] = value;
  }
  return keys;
}

// The fallback is for an absent key only; a key written with nothing after its '=' yields an empty
// text.
std::string Value(const std::map<std::string, std::string>& keys, const char* key, const char* fallback) {
  const auto it = keys.find(key);
  return it == keys.end() ? fallback : it->second;
}

bool SameText(std::wstring_view a, std::string_view b) {
  return Lower(WideToUtf8(std::wstring(a))) == Lower(std::string(b));
}

// A decimal or 0x number of at most 32 bits; negative decimals wrap as the
// firmware's unsigned value does ("-2" is 0xFFFFFFFE).
std::optional<uint32_t> ParseNumber(const std::string& text) {
  try {
    size_t used = 0;
    // Base 0 lets the prefix choose the radix: "0x1F" is 31, "010" is octal 8. A text without
    // digits or beyond 64 bits throws and ends as nullopt below.
    const long long value = std::stoll(text, &used, 0);
    // `used` short of the full length means trailing characters, as in "12abc", which is refused
    // as a whole.
    if (used != text.size() || value < -2147483648LL || value > 0xFFFFFFFFLL) return std::nullopt;
    return static_cast<uint32_t>(value);
  } catch (...) {
    return std::nullopt;
  }
}

// Anything not listed counts as on, an empty text included.
bool IsOff(const std::string& flag) {
  const std::string f = Lower(flag);
  return f == "no" || f == "false" || f == "off" || f == "0" || f == "fail";
}

}  // namespace

std::optional<std::wstring> FirstInstanceName(std::wstring_view className) {
  const auto keys = WmiSection();
  if (!keys || !SameText(className, Value(*keys, "class", kDefaultClass))) return std::nullopt;
  return Utf8ToWide(Value(*keys, "instance", kDefaultInstance));
}

bool ExecMethod(std::wstring_view className, std::wstring_view instanceName, std::wstring_view method,
                uint32_t /*deviceId*/, uint32_t* deviceStatus) {
  const auto keys = WmiSection();
  if (!keys || !SameText(className, Value(*keys, "class", kDefaultClass)) ||
      !SameText(instanceName, Value(*keys, "instance", kDefaultInstance))) {
    return false;
  }
  // The status does not depend on the device id: one "dsts" key answers for all of them. A missing
  // or unreadable value makes the call fail and leaves *deviceStatus untouched.
  if (SameText(method, "DSTS")) {
    const auto it = keys->find("dsts");
    if (it == keys->end()) return false;
    const auto status = ParseNumber(it->second);
    if (!status) return false;
    if (deviceStatus) *deviceStatus = *status;
    return true;
  }
  // Succeeds unless the "devs" key turns it off, and never writes *deviceStatus.
  if (SameText(method, "DEVS")) return !IsOff(Value(*keys, "devs", "yes"));
  return false;
}

}  // namespace platform::acpi_wmi
