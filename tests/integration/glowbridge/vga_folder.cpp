/*
 * Builds a throwaway adapter install on disk, drives the adapter in it through dlopen, and reads
 * back what the simulated helpers did. The link to those helpers is the VYX_CARD_SIM environment
 * variable, which names a fixture file whose first key tells them where to log calls. A VgaFolder
 * must therefore exist before the adapter runs and outlive that use. Its log is then split into
 * lines, and those into 128-byte records to compare with expected ones.
 */
#include "vga_folder.h"

#include <dlfcn.h>
#include <elf.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace fs = std::filesystem;

namespace glowbridge_test {
namespace {

// A file that can't be opened yields an empty string, so a call log not yet written reads as no
// calls.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace

VgaFolder::VgaFolder(const std::string& fixture, const Install& install) {
  const std::string root = root_.path().string();
  folder_ = root + "/" + install.parent + "/vga";
  fs::create_directories(folder_);
  adapter_ = folder_ + "/" + install.adapterName;
  fs::copy_file(GLOWBRIDGE_DLL, adapter_);
  if (install.gpuPeer) {
    const std::string from = install.incompleteGpuPeer ? CARD_SIM_INCOMPLETE_DIR : CARD_SIM_DIR;
    fs::copy_file(from + "/GpuPeer_x64.dll", Helper("GpuPeer_x64.dll"));
  }
  if (install.tabulon) {
    const std::string from = install.incompleteTabulon ? CARD_SIM_INCOMPLETE_DIR : CARD_SIM_DIR;
    fs::copy_file(from + "/Tabulon_x64.dll", Helper("Tabulon_x64.dll"));
  }
  calls_ = root + "/calls.log";
  const std::string fixturePath = root + "/cards.ini";
  // The temporary stream is flushed and closed at the end of this statement, so the fixture is
  // complete before the variable points to it.
  std::ofstream(fixturePath) << "[gpu helpers]\ncalls = " << calls_ << "\n" << fixture;
  setenv("VYX_CARD_SIM", fixturePath.c_str(), 1);
}

// The variable is process-wide: with two folders alive, the later one wins and either destructor
// clears it for both.
VgaFolder::~VgaFolder() { unsetenv("VYX_CARD_SIM"); }

std::vector<std::string> VgaFolder::Calls() const {
  std::vector<std::string> lines;
  std::istringstream in(ReadFile(calls_));
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

std::vector<std::string> VgaFolder::CallsOf(const std::string& function) const {
  std::vector<std::string> found;
  for (const std::string& line : Calls()) {
    // A call without arguments still adds an empty entry, so the result's size is the number of
    // calls.
    if (line == function) {
      found.emplace_back();
    } else if (line.rfind(function + " ", 0) == 0) {
      found.push_back(line.substr(function.size() + 1));
    }
  }
  return found;
}

void VgaFolder::ClearCalls() const {
  std::error_code ignored;
  fs::remove(calls_, ignored);
}

LoadedAdapter::LoadedAdapter(const std::string& path) : handle_(dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL)) {}

// The null check matters because glibc's dlsym takes a null handle as RTLD_DEFAULT and would
// search the whole process.
void* LoadedAdapter::Symbol(const char* name) const { return handle_ != nullptr ? dlsym(handle_, name) : nullptr; }

void LoadedAdapter::Unload() {
  if (handle_ != nullptr) dlclose(handle_);
  // Clearing the handle keeps the destructor from closing it again after an explicit Unload.
  handle_ = nullptr;
}

Detection DetectAsTheAgent(const std::string& adapterPath) {
  Detection result;
  LoadedAdapter adapter(adapterPath);
  result.loaded = adapter.Loaded();
  auto detect = reinterpret_cast<GlowBridgeHalDetectFunc>(adapter.Symbol("OvxHalDetect"));
  if (detect == nullptr) return result;
  unsigned n = 0;
  detect(nullptr, &n);
  result.count = n;
  if (n == 0) return result;
  std::vector<std::vector<char>> buffers(n, std::vector<char>(GLOWBRIDGE_ID_SIZE, '\0'));
  std::vector<char*> ids;
  for (auto& buffer : buffers) ids.push_back(buffer.data());
  detect(ids.data(), &n);
  // The second call may change n, so the loop is bounded by the buffers too, while count keeps the
  // first answer.
  for (unsigned i = 0; i < n && i < buffers.size(); ++i) result.ids.emplace_back(buffers[i].data());
  return result;
}

std::string VersionAsTheAgent(const std::string& adapterPath) {
  LoadedAdapter adapter(adapterPath);
  auto version = GB_EXPORT(adapter, GetDllVersion);
  if (version == nullptr) return "0";
  std::vector<char> buffer(1024, '\0');
  version(buffer.data(), static_cast<int>(buffer.size()));
  return buffer.data();
}

bool IsLoaded(const std::string& path) {
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
  if (handle == nullptr) return false;
  // RTLD_NOLOAD still takes a reference when it finds the library; without this close the check
  // itself would keep it loaded.
  dlclose(handle);
  return true;
}

std::set<std::string> DynamicExports(const std::string& path) {
  const std::string image = ReadFile(path);
  std::set<std::string> names;
  if (image.size() < sizeof(Elf64_Ehdr)) return names;
  Elf64_Ehdr header;
  std::memcpy(&header, image.data(), sizeof header);
  auto section = [&](std::size_t index) {
    Elf64_Shdr shdr;
    std::memcpy(&shdr, image.data() + header.e_shoff + index * header.e_shentsize, sizeof shdr);
    return shdr;
  };
  for (std::size_t i = 0; i < header.e_shnum; ++i) {
    const Elf64_Shdr symbols = section(i);
    if (symbols.sh_type != SHT_DYNSYM) continue;
    // For a SHT_DYNSYM section, sh_link is the index of its string table, which st_name offsets
    // into.
    const Elf64_Shdr strings = section(symbols.sh_link);
    for (std::size_t s = 0; s < symbols.sh_size / sizeof(Elf64_Sym); ++s) {
      Elf64_Sym sym;
      std::memcpy(&sym, image.data() + symbols.sh_offset + s * sizeof sym, sizeof sym);
      const int binding = ELF64_ST_BIND(sym.st_info);
      if (sym.st_shndx == SHN_UNDEF || (binding != STB_GLOBAL && binding != STB_WEAK)) continue;
      names.insert(image.data() + strings.sh_offset + sym.st_name);
    }
  }
  return names;
}

std::array<uint8_t, 128> RecordOf(const std::string& call) {
  std::array<uint8_t, 128> record{};
  // Without a space, rfind gives npos and adding 1 wraps to 0, so a bare record is accepted too.
  const std::string hex = call.substr(call.rfind(' ') + 1);
  if (hex.size() != 256) throw std::runtime_error("not a record: " + call);
  for (std::size_t i = 0; i < record.size(); ++i) {
    record[i] = static_cast<uint8_t>(std::stoi(hex.substr(2 * i, 2), nullptr, 16));
  }
  return record;
}

std::array<uint8_t, 128> RecordWith(std::initializer_list<Field> fields) {
  std::array<uint8_t, 128> record{};
  for (const Field& field : fields) {
    for (int i = 0; i < field.width; ++i) {
      // Little-endian: 300 with width 4 is stored as 2C 01 00 00, and -1 as four FF bytes.
      record[field.offset + i] = static_cast<uint8_t>(static_cast<uint64_t>(field.value) >> (8 * i));
    }
  }
  return record;
}

// The card goes into int 3, after int1 and int2, despite coming first in the parameters.
LedDeviceDesc Desc(int card, int int1, int int2) { return LedDeviceDesc{{1, int1, int2, card, 0, 2, 1, 2, 2, 15}}; }

CapturedStderr::CapturedStderr() {
  path_ = (folder_.path() / "stderr").string();
  // Text buffered earlier must leave before the switch, or it would end up in the capture file.
  std::fflush(stderr);
  saved_ = dup(STDERR_FILENO);
  const int file = open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  dup2(file, STDERR_FILENO);
  close(file);
}

CapturedStderr::~CapturedStderr() { Finish(); }

std::string CapturedStderr::Finish() {
  // Runs once; a later Finish, including the destructor's, only reads the file again.
  if (saved_ >= 0) {
    std::fflush(stderr);
    dup2(saved_, STDERR_FILENO);
    close(saved_);
    saved_ = -1;
  }
  return ReadFile(path_);
}

}  // namespace glowbridge_test
