// vyxreg: the command-line face of the registry hives under VYX_ROOT, for test
// installers and people who need to register what a real installer would.
//
//   vyxreg query  KEY [/v NAME | /ve]
//   vyxreg add    KEY [/v NAME | /ve] [/t TYPE] [/s SEP] [/d DATA] [/f]
//   vyxreg delete KEY [/v NAME | /ve | /va] [/f]
//   vyxreg export KEY [FILE] [/y]
//   vyxreg import FILE
//
// KEY is "HKLM\SOFTWARE\Kova" (HKLM, HKCR, HKU, HKCU or their long names).
// Exit code 0 on success, 1 on failure with a message on stderr.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "platform/registry.h"
#include "platform/text.h"
#include "tools/sanitizer_options.h"

namespace reg = platform::registry;

namespace {

// Turns a command line into one operation on the registry and reports the outcome through the exit
// code. main widens the arguments, Run picks the operation, and ParseKey and ParseOptions split
// the rest into a hive, a path and switches. Data typed as text becomes a registry value in
// MakeValue, and DataText turns a stored value back into text for a query. Import bypasses the key
// parsing, since its second argument is a file. Errors travel as return values up to Run's caller,
// and exceptions are turned into the same failure code in main.
struct TypeName {
  reg::ValueType type;
  const wchar_t* name;
};
// One table serves both directions, so a type name that can be typed after /t is spelled the same
// way when a query prints it.
constexpr TypeName kTypes[] = {
    {reg::ValueType::String, L"REG_SZ"},          {reg::ValueType::ExpandString, L"REG_EXPAND_SZ"},
    {reg::ValueType::Binary, L"REG_BINARY"},      {reg::ValueType::DWord, L"REG_DWORD"},
    {reg::ValueType::MultiString, L"REG_MULTI_SZ"}, {reg::ValueType::QWord, L"REG_QWORD"},
    {reg::ValueType::None, L"REG_NONE"},
};

const wchar_t* NameOfType(reg::ValueType type) {
  for (const auto& t : kTypes) {
    if (t.type == type) return t.name;
  }
  return L"REG_NONE";
}

// The match ignores case, so "reg_dword" works. An unknown name gives nullopt, which Add turns
// into an error before it touches the registry.
std::optional<reg::ValueType> ParseType(std::wstring_view name) {
  for (const auto& t : kTypes) {
    if (platform::EqualsNoCase(name, t.name)) return t.type;
  }
  return std::nullopt;
}

// Returns the exit code 1, so that callers can report and leave in one statement. The message goes
// to stderr and keeps the stdout of query and export free of it.
int Fail(const std::string& message) {
  std::cerr << "vyxreg: " << message << "\n";
  return 1;
}

int Usage() {
  return Fail(
      "usage:\n"
      "  vyxreg query  KEY [/v NAME | /ve]\n"
      "  vyxreg add    KEY [/v NAME | /ve] [/t TYPE] [/s SEP] [/d DATA] [/f]\n"
      "  vyxreg delete KEY [/v NAME | /ve | /va] [/f]\n"
      "  vyxreg export KEY [FILE] [/y]\n"
      "  vyxreg import FILE");
}

struct KeyName {
  reg::Hive hive;
  std::wstring path;
};

// Splits at the first backslash only: "HKLM\SOFTWARE\Kova" gives the hive HKLM and the path
// "SOFTWARE\Kova". Without a backslash the whole text is the hive name and the path stays empty,
// which stands for the root of the hive.
std::optional<KeyName> ParseKey(const std::wstring& text) {
  const size_t slash = text.find(L'\\');
  const auto hive = reg::ParseHiveName(std::wstring_view(text).substr(0, slash));
  if (!hive) return std::nullopt;
  return KeyName{*hive, slash == std::wstring::npos ? std::wstring() : text.substr(slash + 1)};
}

std::wstring FullName(const KeyName& key) {
  return key.path.empty() ? reg::HiveName(key.hive) : reg::HiveName(key.hive) + L"\\" + key.path;
}

// Options after KEY: a switch ("/f") or a switch with an argument ("/v NAME").
struct Options {
  std::optional<std::wstring> valueName;  // "" for the default value (/ve)
  bool allValues = false;                 // /va
  std::optional<std::wstring> type, data, separator;
  std::vector<std::wstring> positional;
  // Becomes false when a switch that needs an argument comes last; Run then shows the usage and
  // does nothing else.
  bool ok = true;
};

Options ParseOptions(const std::vector<std::wstring>& args, size_t from) {
  Options o;
  for (size_t i = from; i < args.size(); ++i) {
    const std::wstring& a = args[i];
    // Only the known switches count as switches: "/tmp/x.reg" is a file name.
    static const std::wstring kSwitches[] = {L"v", L"ve", L"va", L"t", L"d", L"s", L"f", L"y"};
    // The length test keeps substr(1) from throwing on an empty argument. A single "-" gets an
    // empty name, matches no switch and ends up positional, where Export takes it to mean stdout.
    const std::wstring name = a.size() >= 2 ? platform::ToLower(std::wstring_view(a).substr(1)) : std::wstring();
    const bool isSwitch = (a[0] == L'/' || a[0] == L'-') &&
                          std::find(std::begin(kSwitches), std::end(kSwitches), name) != std::end(kSwitches);
    // An unknown switch such as "/x" lands here too. Run rejects positional arguments for query,
    // add, delete and import, while export takes one as its file name.
    if (!isSwitch) {
      o.positional.push_back(a);
      continue;
    }
    // Takes the following argument whatever it looks like, so "/d /f" stores "/f" as the data. It
    // advances the loop's own index, which keeps the argument from being read again as a switch.
    auto next = [&](std::optional<std::wstring>& slot) {
      if (i + 1 >= args.size()) {
        o.ok = false;
        return;
      }
      slot = args[++i];
    };
    // A repeated switch overwrites the earlier argument, so the last one wins.
    if (name == L"v") next(o.valueName);
    else if (name == L"ve") o.valueName = L"";
    else if (name == L"va") o.allValues = true;
    else if (name == L"t") next(o.type);
    else if (name == L"d") next(o.data);
    else if (name == L"s") next(o.separator);
    // /f and /y (no prompts) are accepted; vyxreg never asks.
  }
  return o;
}

// Accepts plain decimal digits, or hex digits after "0x"; signs, blanks and an empty text are
// refused, and a leading zero does not mean octal. On failure out may hold a partial result, so
// callers must look at it only after true.
bool ParseNumber(const std::wstring& text, uint64_t max, uint64_t& out) {
  const std::string s = WideToUtf8(text);
  if (s.empty()) return false;
  const bool hex = s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X');
  const std::string digits = hex ? s.substr(2) : s;
  if (digits.empty()) return false;
  out = 0;
  for (char c : digits) {
    uint64_t d;
    if (c >= '0' && c <= '9') d = static_cast<uint64_t>(c - '0');
    else if (hex && c >= 'a' && c <= 'f') d = static_cast<uint64_t>(c - 'a' + 10);
    else if (hex && c >= 'A' && c <= 'F') d = static_cast<uint64_t>(c - 'A' + 10);
    else return false;
    const uint64_t base = hex ? 16 : 10;
    // Tests before multiplying, so out never wraps. With max 4294967295 and out 429496729, the
    // digit 5 passes because (max - 5) / 10 is 429496729, while 6 lowers the limit to 429496728
    // and is refused.
    if (out > (max - d) / base) return false;
    out = out * base + d;
  }
  return true;
}

// Builds the value from the text of /d and leaves v untouched when it returns false. The separator
// matters only for REG_MULTI_SZ.
bool MakeValue(reg::ValueType type, const std::wstring& data, const std::wstring& separator, reg::Value& v) {
  uint64_t n = 0;
  switch (type) {
    case reg::ValueType::String:
      v = reg::Value::String(data);
      return true;
    case reg::ValueType::ExpandString:
      v = reg::Value::String(data);
      // The text is stored as typed: only the type tag sets this apart from REG_SZ, and no
      // variable is expanded here.
      v.type = reg::ValueType::ExpandString;
      return true;
    case reg::ValueType::DWord:
      // Missing data counts as 0, because ParseNumber refuses an empty text. The limit makes
      // 4294967296 an error instead of cutting it down to 32 bits.
      if (!ParseNumber(data.empty() ? L"0" : data, UINT32_MAX, n)) return false;
      v = reg::Value::DWord(static_cast<uint32_t>(n));
      return true;
    case reg::ValueType::QWord:
      if (!ParseNumber(data.empty() ? L"0" : data, UINT64_MAX, n)) return false;
      v = reg::Value::QWord(n);
      return true;
    case reg::ValueType::MultiString: {
      std::vector<std::wstring> parts;
      // Empty data means a list without strings; the loop below would otherwise add one empty
      // string.
      if (!data.empty()) {
        size_t i = 0;
        while (true) {
          const size_t j = data.find(separator, i);
          // With the separator "\0" (a backslash and a zero, two characters), "a\0b" gives "a" and
          // "b". A separator at the end adds an empty last string.
          parts.push_back(data.substr(i, j == std::wstring::npos ? std::wstring::npos : j - i));
          if (j == std::wstring::npos) break;
          i = j + separator.size();
        }
      }
      v = reg::Value::Multi(std::move(parts));
      return true;
    }
    case reg::ValueType::Binary:
    case reg::ValueType::None: {
      // Two hex digits make one byte, so an odd count cannot be split. Empty data passes and gives
      // a value of zero bytes.
      if (data.size() % 2 != 0) return false;
      std::vector<uint8_t> bytes;
      for (size_t i = 0; i < data.size(); i += 2) {
        uint64_t b;
        // The added "0x" makes ParseNumber read the pair as hex: "0A" becomes 10. Blanks or commas
        // between the bytes are therefore refused.
        if (!ParseNumber(L"0x" + data.substr(i, 2), 0xFF, b)) return false;
        bytes.push_back(static_cast<uint8_t>(b));
      }
      v = reg::Value::Binary(std::move(bytes));
      v.type = type;
      return true;
    }
  }
  return false;
}

// Writes data in a form that MakeValue reads for the same type: numbers as hex (255 is "0xff"),
// bytes as pairs of digits without gaps. Strings of a list are joined with "\0", which is also
// Add's default separator.
std::wstring DataText(const reg::Value& v) {
  wchar_t buf[32];
  switch (v.type) {
    case reg::ValueType::String:
    case reg::ValueType::ExpandString:
      return v.text;
    case reg::ValueType::DWord:
    case reg::ValueType::QWord:
      std::swprintf(buf, 32, L"0x%llx", static_cast<unsigned long long>(v.number));
      return buf;
    case reg::ValueType::MultiString: {
      std::wstring out;
      for (size_t i = 0; i < v.strings.size(); ++i) out += (i ? L"\\0" : L"") + v.strings[i];
      return out;
    }
    case reg::ValueType::Binary:
    case reg::ValueType::None: {
      std::wstring out;
      for (uint8_t b : v.bytes) {
        std::swprintf(buf, 32, L"%02X", b);
        out += buf;
      }
      return out;
    }
  }
  return {};
}

void PrintValue(const std::wstring& name, const reg::Value& v) {
  // The default value has an empty name, so it is shown with a label instead.
  std::cout << "    " << (name.empty() ? std::string("(Default)") : WideToUtf8(name)) << "    "
            << WideToUtf8(NameOfType(v.type)) << "    " << WideToUtf8(DataText(v)) << "\n";
}

int Query(const KeyName& name, const Options& o) {
  const auto key = reg::Key::Open(name.hive, name.path);
  if (!key.IsOpen()) return Fail("the key was not found: " + WideToUtf8(FullName(name)));
  // The heading comes from the opened key's own hive and path, not from the text the user typed.
  const std::string shown = WideToUtf8(FullName(KeyName{key.hive(), key.path()}));
  if (o.valueName) {
    reg::Value v;
    if (key.Query(*o.valueName, v) != reg::kSuccess) return Fail("the value was not found: " + WideToUtf8(*o.valueName));
    std::cout << "\n" << shown << "\n";
    PrintValue(*o.valueName, v);
    std::cout << "\n";
    return 0;
  }
  std::cout << "\n" << shown << "\n";
  for (const auto& valueName : key.ValueNames()) {
    reg::Value v;
    // A name whose value cannot be read is left out, and the listing goes on.
    if (key.Query(valueName, v) == reg::kSuccess) PrintValue(valueName, v);
  }
  std::cout << "\n";
  for (const auto& sub : key.SubKeys()) std::cout << shown << "\\" << WideToUtf8(sub) << "\n";
  return 0;
}

int Add(const KeyName& name, const Options& o) {
  reg::Value value;
  // The value is built before the key is created, so a wrong type or unfit data leaves no new key
  // behind. Without /v, /ve, /d and /t only the key is made.
  if (o.valueName || o.data || o.type) {
    const auto type = ParseType(o.type.value_or(L"REG_SZ"));
    // o.type is set whenever this fails, since the fallback REG_SZ is in the table.
    if (!type) return Fail("unknown value type: " + WideToUtf8(*o.type));
    if (!MakeValue(*type, o.data.value_or(L""), o.separator.value_or(L"\\0"), value)) {
      return Fail("the data does not fit the type " + WideToUtf8(NameOfType(*type)));
    }
  }
  auto key = reg::Key::Create(name.hive, name.path);
  if (!key.IsOpen()) return Fail("cannot create the key: " + WideToUtf8(FullName(name)));
  if (o.valueName || o.data || o.type) {
    // With /d or /t but no /v the data goes to the default value, whose name is empty.
    if (key.Set(o.valueName.value_or(L""), value) != reg::kSuccess) return Fail("cannot store the value");
  }
  return 0;
}

int Delete(const KeyName& name, const Options& o) {
  // With a value switch the key itself stays; without one the whole tree below it goes. /va takes
  // precedence over /v.
  if (o.valueName || o.allValues) {
    auto key = reg::Key::Open(name.hive, name.path);
    if (!key.IsOpen()) return Fail("the key was not found: " + WideToUtf8(FullName(name)));
    if (o.allValues) {
      for (const auto& valueName : key.ValueNames()) key.DeleteValue(valueName);
      return 0;
    }
    if (key.DeleteValue(*o.valueName) != reg::kSuccess) return Fail("the value was not found: " + WideToUtf8(*o.valueName));
    return 0;
  }
  if (name.path.empty()) return Fail("a whole hive cannot be deleted");
  if (reg::DeleteTree(name.hive, name.path) != reg::kSuccess) {
    return Fail("the key was not found: " + WideToUtf8(FullName(name)));
  }
  return 0;
}

int Export(const KeyName& name, const Options& o) {
  // Checked before the output file is opened, so a mistyped key does not empty an existing file.
  if (!reg::Key::Open(name.hive, name.path).IsOpen()) return Fail("the key was not found: " + WideToUtf8(FullName(name)));
  const std::string text = WideToUtf8(reg::ExportKey(name.hive, name.path));
  if (o.positional.empty()) {
    std::cout << text;
    return 0;
  }
  std::ofstream out(o.positional.front() == L"-" ? "/dev/stdout" : WideToUtf8(o.positional.front()),
                    std::ios::binary | std::ios::trunc);
  out << text;
  // Closing flushes the buffer, so a write that fails only then, as on a full disk, is still seen
  // by the test below.
  out.close();
  if (!out) return Fail("cannot write " + WideToUtf8(o.positional.front()));
  return 0;
}

// The whole content of a regular file. A FIFO, a device or a folder is refused
// at once: it is opened without blocking and looked at before anything is read.
std::optional<std::string> ReadRegularFile(const std::string& path, std::string& problem) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) {
    problem = "cannot read " + path;
    return std::nullopt;
  }
  struct stat st {};
  // Looks at the open descriptor rather than the path, so the file examined is the one that gets
  // read.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    problem = "not a regular file: " + path;
    return std::nullopt;
  }
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  std::string bytes;
  char buffer[64 * 1024];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n == 0) break;
    if (n < 0) {
      // A signal that interrupted the read is no error; the read is repeated.
      if (errno == EINTR) continue;
      ::close(fd);
      problem = "cannot read " + path;
      return std::nullopt;
    }
    bytes.append(buffer, static_cast<size_t>(n));
  }
  ::close(fd);
  return bytes;
}

int Import(const std::wstring& file) {
  std::string problem;
  const std::optional<std::string> content = ReadRegularFile(WideToUtf8(file), problem);
  if (!content) return Fail(problem);
  const std::string& bytes = *content;
  std::wstring text;
  // The bytes FF FE mark UTF-16 with the low byte first, so 41 00 becomes the unit 0x0041.
  // Anything else is read as UTF-8, with its optional mark removed.
  if (bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0xFF && static_cast<unsigned char>(bytes[1]) == 0xFE) {
    std::u16string units;
    // Starts behind the mark; a single byte left at the end is not used.
    for (size_t i = 2; i + 1 < bytes.size(); i += 2) {
      units.push_back(static_cast<char16_t>(static_cast<unsigned char>(bytes[i]) |
                                            static_cast<unsigned char>(bytes[i + 1]) << 8));
    }
    text = platform::Utf16ToWide(units);
  } else {
    text = Utf8ToWide(bytes.starts_with("\xEF\xBB\xBF") ? std::string_view(bytes).substr(3) : bytes);
  }
  const int bad = reg::ImportText(text);
  if (bad > 0) return Fail(std::to_string(bad) + " line(s) of " + WideToUtf8(file) + " could not be imported");
  return 0;
}

int Run(const std::vector<std::wstring>& args) {
  if (args.size() < 2) return Usage();
  const std::wstring op = platform::ToLower(args[0]);
  // Options start behind the operation and its KEY or FILE.
  const Options o = ParseOptions(args, 2);
  if (!o.ok) return Usage();
  // Must come before ParseKey, which would reject a file name as an unknown hive.
  if (op == L"import") return o.positional.empty() ? Import(args[1]) : Usage();
  const auto key = ParseKey(args[1]);
  if (!key) return Fail("not a registry key: " + WideToUtf8(args[1]));
  if (op == L"query" && o.positional.empty()) return Query(*key, o);
  if (op == L"add" && o.positional.empty()) return Add(*key, o);
  if (op == L"delete" && o.positional.empty()) return Delete(*key, o);
  if (op == L"export" && o.positional.size() <= 1) return Export(*key, o);
  return Usage();
}

}  // namespace

int main(int argc, char** argv) {
  try {
    std::vector<std::wstring> args;
    for (int i = 1; i < argc; ++i) args.push_back(Utf8ToWide(argv[i]));
    return Run(args);
  } catch (const std::exception& e) {
    return Fail(std::string("failed: ") + e.what());
  } catch (...) {
    return Fail("failed");
  }
}
