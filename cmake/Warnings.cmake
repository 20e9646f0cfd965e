# Warnings on for all our own code, the sanitizers in the test builds, and the
# flags that only some compilers have (looked up once here; g++ and clang both
# build the project).
include(CheckCXXCompilerFlag)

add_compile_options(-Wall -Wextra)

if(VYX_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
  # The sanitizers register every global (and the undefined-behaviour checks
  # add tens of megabytes of them), so a position-independent program spends a
  # large part of each start relocating them. The test programs start by the
  # thousand; they are linked at a fixed address instead. The shared libraries
  # stay position-independent.
  add_link_options("$<$<STREQUAL:$<TARGET_PROPERTY:TYPE>,EXECUTABLE>:-no-pie>")
  # The libraries keep their relocations, packed (DT_RELR): the loader reads a
  # bitmap instead of a table of tens of megabytes.
  add_link_options("$<$<IN_LIST:$<TARGET_PROPERTY:TYPE>,SHARED_LIBRARY;MODULE_LIBRARY>:-Wl,-z,pack-relative-relocs>")
endif()

# The race-hunting build (scripts/test-threads.sh): ThreadSanitizer in place of
# the address sanitizer, which cannot share a process with it.
if(VYX_TSAN)
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
endif()

# The fuzz build: every part is instrumented for the fuzzer's coverage; the
# fuzz programs themselves link the fuzzer (tests/fuzz/).
if(VYX_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    message(FATAL_ERROR "VYX_FUZZ needs clang (CC=clang CXX=clang++)")
  endif()
  add_compile_options(-fsanitize=fuzzer-no-link)
endif()

# The shared libraries are loaded and unloaded per use; a unique symbol from any
# static part linked into them would pin them in the process for good. g++ makes
# such symbols unless told not to; clang never makes them and has no such flag.
check_cxx_compiler_flag(-fno-gnu-unique VYX_HAVE_NO_GNU_UNIQUE)
set(VYX_UNLOADABLE_FLAGS "")
if(VYX_HAVE_NO_GNU_UNIQUE)
  set(VYX_UNLOADABLE_FLAGS -fno-gnu-unique)
endif()
add_compile_options(${VYX_UNLOADABLE_FLAGS})
