// A vendor's in-process lighting component, for tests (docs/inproc-components.md).
// Its behaviour comes from "<its own file>.conf" beside it:
//   count = 3                  devices it reports (decimal or 0x...)
//   passphrase = SOMETEXT      the shared passphrase it checks the caller token with
//   clsid = {...}              optional: the only class it serves
//   log = /path/file           optional: one line per call
// A token that does not decipher to a time within 300 s of now is refused:
// the count is not written and E_ACCESSDENIED is returned.
#define CRYPTOPP_ENABLE_NAMESPACE_WEAK 1
#include <cryptopp/arc4.h>
#include <cryptopp/md5.h>
#include <dlfcn.h>

#include <atomic>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <mutex>
#include <string>

#include "scoutline/components/inproc_component_abi.h"

namespace {

// The defaults describe a component without a configuration file: it reports no devices, serves
// any class, writes no log and, with no passphrase, refuses every token.
struct Config {
  uint32_t count = 0;
  std::string passphrase;
  std::string clsid;
  std::string log;
};

std::string Trim(const std::string& s) {
  const auto a = s.find_first_not_of(" \t\r\n");
  if (a == std::string::npos) return {};
  return s.substr(a, s.find_last_not_of(" \t\r\n") - a + 1);
}

// Asks the dynamic loader which module holds this very function, so the configuration is looked up
// beside the library itself and not beside the program that loaded it.
std::string OwnPath() {
  Dl_info info{};
  if (::dladdr(reinterpret_cast<void*>(&OwnPath), &info) == 0 || info.dli_fname == nullptr) return {};
  return info.dli_fname;
}

Config ReadConfig() {
  Config config;
  std::ifstream in(OwnPath() + ".conf");
  std::string line;
  while (std::getline(in, line)) {
    const auto eq = line.find('=');
    if (eq == std::string::npos) continue;
    const std::string key = Trim(line.substr(0, eq));
    const std::string value = Trim(line.substr(eq + 1));
    // Base 0 lets the prefix choose the radix: 16 and 0x10 both give 16, but a leading zero means
    // octal, so 010 gives 8. Text that is not a number gives 0.
    if (key == "count") config.count = static_cast<uint32_t>(std::strtoul(value.c_str(), nullptr, 0));
    else if (key == "passphrase") config.passphrase = value;
    else if (key == "clsid") config.clsid = value;
    else if (key == "log") config.log = value;
  }
  return config;
}

// The text is 38 characters long (32 digits, 4 hyphens, 2 braces), which with its terminator fits
// the 40-byte buffer.
std::string GuidText(const VyxGuid& g) {
  char text[40];
  std::snprintf(text, sizeof text, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", g.data1, g.data2, g.data3,
                g.data4[0], g.data4[1], g.data4[2], g.data4[3], g.data4[4], g.data4[5], g.data4[6], g.data4[7]);
  return text;
}

// Takes copies so that both can be upper-cased; a class id written in lower case in the
// configuration then matches the upper-case text from GuidText.
bool SameText(std::string a, std::string b) {
  for (auto* s : {&a, &b})
    for (char& c : *s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return a == b;
}

std::mutex gLogLock;

// Opens and closes the file for each line, so a line has left the stream by the time the call
// returns. The lock keeps lines from concurrent calls whole.
void Log(const Config& config, const std::string& line) {
  if (config.log.empty()) return;
  std::lock_guard<std::mutex> guard(gLogLock);
  std::ofstream out(config.log, std::ios::app);
  out << line << '\n';
}

struct Component {
  // Must stay the first member: callers hold a pointer to base, and Self casts it straight back to
  // Component, which relies on both having the same address.
  VyxLightingComponent base;
  std::atomic<uint32_t> refs{1};
  // A copy taken at creation, so editing the file later affects new instances but not this one.
  Config config;
  std::string clsid;
};

Component* Self(VyxLightingComponent* p) { return reinterpret_cast<Component*>(p); }

// The RC4 key is the 16-byte MD5 digest of the passphrase, and the deciphered token is read as
// seconds since the epoch. Both bounds are exclusive: if now is 1000, times 701 to 1299 pass,
// while 700 and 1300 do not.
bool TokenValid(const Config& config, uint64_t token) {
  if (config.passphrase.empty()) return false;
  CryptoPP::byte key[CryptoPP::Weak::MD5::DIGESTSIZE];
  CryptoPP::Weak::MD5().CalculateDigest(key, reinterpret_cast<const CryptoPP::byte*>(config.passphrase.data()),
                                        config.passphrase.size());
  CryptoPP::byte bytes[8];
  // Shifting takes the lowest byte first whatever the host's byte order: 0x0102 becomes 02, 01 and
  // six zeros. The loop after deciphering must use the same order.
  for (int i = 0; i < 8; ++i) bytes[i] = static_cast<CryptoPP::byte>(token >> (8 * i));
  CryptoPP::Weak::ARC4 rc4(key, sizeof key);
  rc4.ProcessString(bytes, sizeof bytes);
  uint64_t value = 0;
  for (int i = 0; i < 8; ++i) value |= static_cast<uint64_t>(bytes[i]) << (8 * i);
  const int64_t seconds = static_cast<int64_t>(value);
  const int64_t now = static_cast<int64_t>(std::time(nullptr));
  return seconds > now - 300 && seconds < now + 300;
}

int32_t QueryInterface(VyxLightingComponent* self, const VyxGuid* iid, void** object) {
  if (object == nullptr) return VYX_E_POINTER;
  const VyxGuid unknown = VYX_IID_IUNKNOWN_INIT;
  // A null iid is treated like an unknown interface. The output is cleared and no reference is
  // taken, so the caller has nothing to release.
  if (iid == nullptr || std::memcmp(iid, &unknown, sizeof unknown) != 0) {
    *object = nullptr;
    return VYX_E_NOINTERFACE;
  }
  self->lpVtbl->AddRef(self);
  *object = self;
  return VYX_S_OK;
}

uint32_t AddRef(VyxLightingComponent* self) {
  const uint32_t refs = ++Self(self)->refs;
  Log(Self(self)->config, Self(self)->clsid + " addref " + std::to_string(refs));
  return refs;
}

uint32_t Release(VyxLightingComponent* self) {
  Component* c = Self(self);
  const uint32_t refs = --c->refs;
  Log(c->config, c->clsid + " release " + std::to_string(refs));
  if (refs == 0) {
    // Has to come before the delete, because the log path and the class text live in the object.
    // The count returned afterwards is a local copy.
    Log(c->config, c->clsid + " destroyed");
    delete c;
  }
  return refs;
}

// The null check comes first, so a null count gives VYX_E_POINTER and no log line whatever the
// token is. The reserved argument is only logged.
int32_t Enumerate(VyxLightingComponent* self, int32_t reserved, uint32_t* count, uint64_t token) {
  Component* c = Self(self);
  if (count == nullptr) return VYX_E_POINTER;
  if (!TokenValid(c->config, token)) {
    Log(c->config, c->clsid + " enumerate refused");
    return VYX_E_ACCESSDENIED;
  }
  *count = c->config.count;
  Log(c->config, c->clsid + " enumerate reserved=" + std::to_string(reserved) + " count=" + std::to_string(c->config.count));
  return VYX_S_OK;
}

// The entries are matched by position, so they must follow the order in which
// VyxLightingComponentVtbl declares its members.
const VyxLightingComponentVtbl kVtbl = {QueryInterface, AddRef, Release, Enumerate};

}  // namespace

extern "C" __attribute__((visibility("default"))) int32_t VyxCreateInstance(const VyxGuid* clsid, const VyxGuid* iid,
                                                                             void** object) {
  if (object == nullptr || clsid == nullptr) return VYX_E_POINTER;
  *object = nullptr;
  // Read again for each creation, so a test can change the file between two instances.
  Config config = ReadConfig();
  const std::string text = GuidText(*clsid);
  if (!config.clsid.empty() && !SameText(config.clsid, text)) return VYX_CLASS_E_CLASSNOTAVAILABLE;
  auto* component = new Component{};
  component->base.lpVtbl = &kVtbl;
  component->config = std::move(config);
  component->clsid = text;
  Log(component->config, text + " created");
  // The component starts with one reference. If the query succeeds the count goes 1, 2, 1; if it
  // fails, the Release below takes it from 1 to 0 and destroys the component, and the output stays
  // null.
  const int32_t result = QueryInterface(&component->base, iid, object);
  Release(&component->base);  // the query holds the one reference handed out
  return result;
}
