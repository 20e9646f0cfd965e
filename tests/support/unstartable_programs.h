// Programs that look like programs at a glance at their first bytes but that
// the system does not start: the forms an installer in a package takes when it
// was cut short, built for another machine, or names an interpreter that
// cannot run. Each comes with the errno value the start answers.
#pragma once
#include <elf.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <type_traits>
#include <vector>

#include "temp_root.h"

namespace vyxtest {

// The ELF header of this machine's own programs.
using ElfHeader = std::conditional_t<sizeof(void*) == 8, Elf64_Ehdr, Elf32_Ehdr>;

// This test program's own header: a header that this machine starts.
inline ElfHeader OwnElfHeader() {
  ElfHeader header{};
  std::ifstream("/proc/self/exe", std::ios::binary).read(reinterpret_cast<char*>(&header), sizeof header);
  return header;
}

// The bytes of a header, as a file holds them.
template <class Header>
std::string BytesOf(const Header& header) {
  return std::string(reinterpret_cast<const char*>(&header), sizeof header);
}

struct ProgramForm {
  const char* what;
  std::string bytes;  // the program file, to be given the run permission
  int error;          // what the start answers
};

// The four forms; `folder` receives the files their interpreter lines name.
inline std::vector<ProgramForm> UnstartableForms(const std::filesystem::path& folder) {
  namespace fs = std::filesystem;
  const fs::path orphan = folder / "orphan-script";
  const fs::path empty = folder / "empty-program";
  WriteFile(orphan, "#!/no/such/interpreter\nexit 0\n");
  WriteFile(empty, "");
  for (const fs::path& file : {orphan, empty}) fs::permissions(file, fs::perms::owner_all);
  ElfHeader foreign = OwnElfHeader();
  foreign.e_machine = foreign.e_machine == EM_AARCH64 ? EM_X86_64 : EM_AARCH64;
  return {
      {"the ELF magic alone", "\x7f" "ELF", ENOEXEC},
      {"an ELF header for another machine", BytesOf(foreign), ENOEXEC},
      {"an interpreter line naming a script whose interpreter is missing", "#!" + orphan.string() + "\n", ENOENT},
      {"an interpreter line naming an empty program", "#!" + empty.string() + "\n", ENOEXEC},
  };
}

}  // namespace vyxtest
