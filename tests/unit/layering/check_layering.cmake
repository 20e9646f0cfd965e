# Fails when a source outside platform/ includes a header of the operating
# system or loads a library itself (linker groups and other ways around a
# cycle are check_service_order.cmake's). The graphics adapter (glowbridge/, a
# standalone library with no platform link), the command-line tools and the
# tests are left out.
# Run as: cmake -DSOURCE_ROOT=<tree> -P check_layering.cmake
cmake_minimum_required(VERSION 3.25)
if(NOT SOURCE_ROOT)
  message(FATAL_ERROR "SOURCE_ROOT is not set")
endif()

set(excepted platform glowbridge tools tests)
# Headers that belong to the operating system, not to C or C++.
set(os_header_pattern
    "^[ \t]*#[ \t]*include[ \t]*<(unistd|fcntl|dlfcn|poll|pthread|signal|dirent|netdb|spawn|link|termios|grp|pwd|ifaddrs|syslog|elf|sched|semaphore|mqueue|libudev|systemd/[^>]*|sys/[^>]*|linux/[^>]*|asm/[^>]*|net/[^>]*|netinet/[^>]*|arpa/[^>]*)\\.h>")

file(GLOB top LIST_DIRECTORIES true RELATIVE ${SOURCE_ROOT} ${SOURCE_ROOT}/*)
set(checked_files)
foreach(dir ${top})
  # Build trees and other generated folders (a demo root) are no sources.
  if(NOT IS_DIRECTORY ${SOURCE_ROOT}/${dir} OR dir MATCHES "^(\\.|build|demo-root)")
    continue()
  endif()
  if(dir IN_LIST excepted)
    continue()
  endif()
  file(GLOB_RECURSE sources ${SOURCE_ROOT}/${dir}/*.cpp ${SOURCE_ROOT}/${dir}/*.h ${SOURCE_ROOT}/${dir}/*.c)
  list(APPEND checked_files ${sources})
endforeach()

set(faults)
foreach(file ${checked_files})
  file(STRINGS ${file} lines REGEX "#[ \t]*include[ \t]*<|dlopen|dlsym")
  file(RELATIVE_PATH name ${SOURCE_ROOT} ${file})
  foreach(line ${lines})
    if(line MATCHES "${os_header_pattern}")
      list(APPEND faults "${name}: includes an operating-system header: ${line}")
    elseif(line MATCHES "(^|[^A-Za-z_])dl(open|sym)[ \t]*\\(")
      list(APPEND faults "${name}: loads a library itself: ${line}")
    endif()
  endforeach()
endforeach()

list(LENGTH checked_files checked)
if(faults)
  list(JOIN faults "\n" text)
  message(FATAL_ERROR "Reaches past the platform layer:\n${text}")
endif()
message(STATUS "${checked} sources outside platform/ reach the system only through it")
