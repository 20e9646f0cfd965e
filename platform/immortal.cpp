// Tells the main program from a shared library that holds a copy of the
// platform layer, by the loader's record of the module this code lies in.
#include "platform/immortal.h"

#include <dlfcn.h>
#include <link.h>

namespace platform::detail {

bool InMainProgram() {
  Dl_info info{};
  link_map* ours = nullptr;
  if (dladdr1(reinterpret_cast<void*>(&InMainProgram), &info, reinterpret_cast<void**>(&ours), RTLD_DL_LINKMAP) == 0 ||
      ours == nullptr) {
    return true;
  }
  void* program = dlopen(nullptr, RTLD_NOW | RTLD_NOLOAD);
  if (program == nullptr) return true;
  link_map* main = nullptr;
  const bool known = dlinfo(program, RTLD_DI_LINKMAP, &main) == 0;
  dlclose(program);
  return !known || main == ours;
}

}  // namespace platform::detail
