# Holds the service's floors: a folder of service/ includes and links only the
# folders below it, never one above or beside it, so no cycle can form:
#   host < content, lighting < ipc, records < answers
#        < devices/inventory < devices/engine < devices/family
#        < companion < workers < the program (service/*.cpp)
# It also fails on any way to make the linker accept a cycle (a link group or
# a link multiplicity) and on a folder of more than 25 sources.
# Run as: cmake -DSOURCE_ROOT=<tree> -P check_service_order.cmake
cmake_minimum_required(VERSION 3.25)
if(NOT SOURCE_ROOT)
  message(FATAL_ERROR "SOURCE_ROOT is not set")
endif()

# Folder, floor. Folders on one floor may not use each other either.
set(floors
    host 0
    content 1 lighting 1
    ipc 2 records 2
    answers 3
    devices/inventory 4 devices/engine 5 devices/family 6
    companion 7
    workers 8
    program 9)
set(max_sources 25)

# The floor of a folder name (`out` empty when it is no floor).
function(floor_of folder out)
  list(FIND floors "${folder}" at)
  if(at EQUAL -1)
    set(${out} "" PARENT_SCOPE)
  else()
    math(EXPR at "${at} + 1")
    list(GET floors ${at} floor)
    set(${out} ${floor} PARENT_SCOPE)
  endif()
endfunction()

# The folder of a path below service/ ("devices/engine/x.cpp" -> devices/engine).
function(folder_of path out)
  if(path MATCHES "^(devices/[a-z_]+)/")
    set(${out} ${CMAKE_MATCH_1} PARENT_SCOPE)
  elseif(path MATCHES "^([a-z_]+)/")
    set(${out} ${CMAKE_MATCH_1} PARENT_SCOPE)
  else()
    set(${out} program PARENT_SCOPE)
  endif()
endfunction()

# A library's folder from its target name (vpa_devices_engine -> devices/engine).
function(folder_of_target target out)
  string(REGEX REPLACE "^vpa_" "" name "${target}")
  string(REGEX REPLACE "^devices_" "devices/" name "${name}")
  set(${out} ${name} PARENT_SCOPE)
endfunction()

# Appends a fault to `faults` when `from` may not use `to`.
macro(check_use from to what)
  floor_of("${from}" from_floor)
  floor_of("${to}" to_floor)
  if(NOT from STREQUAL to AND NOT from_floor STREQUAL "" AND NOT to_floor STREQUAL "")
    if(to_floor GREATER_EQUAL from_floor)
      list(APPEND faults "${what}: ${from} (floor ${from_floor}) uses ${to} (floor ${to_floor})")
    endif()
  endif()
endmacro()

set(faults)
set(service ${SOURCE_ROOT}/service)
file(GLOB_RECURSE sources RELATIVE ${service} ${service}/*.cpp ${service}/*.h)
set(counted_folders)
foreach(source ${sources})
  folder_of("${source}" from)
  floor_of("${from}" from_floor)
  if(from_floor STREQUAL "")
    list(APPEND faults "service/${source}: lies in ${from}, which is no floor of the service")
    continue()
  endif()
  if(source MATCHES "\\.cpp$")
    string(MAKE_C_IDENTIFIER "${from}" key)
    math(EXPR count_${key} "${count_${key}} + 1")
    list(APPEND counted_folders ${from})
  endif()
  file(STRINGS ${service}/${source} includes REGEX "^[ \t]*#[ \t]*include[ \t]*\"service/")
  foreach(line ${includes})
    string(REGEX REPLACE ".*\"service/([^\"]*)\".*" "\\1" target "${line}")
    folder_of("${target}" to)
    check_use("${from}" "${to}" "service/${source} includes service/${target}")
  endforeach()
endforeach()

list(REMOVE_DUPLICATES counted_folders)
foreach(folder ${counted_folders})
  string(MAKE_C_IDENTIFIER "${folder}" key)
  if(count_${key} GREATER max_sources)
    list(APPEND faults "service/${folder}: ${count_${key}} sources, more than ${max_sources}")
  endif()
endforeach()

# Links of the service's libraries, and the ways around a cycle anywhere.
file(GLOB_RECURSE service_lists ${service}/CMakeLists.txt)
foreach(list_file ${service_lists})
  file(READ ${list_file} text)
  file(RELATIVE_PATH name ${SOURCE_ROOT} ${list_file})
  string(REGEX MATCHALL "target_link_libraries\\([^)]*\\)" links "${text}")
  foreach(link ${links})
    if(NOT link MATCHES "^target_link_libraries\\([ \t\n]*(vpa_[a-z_]+)")
      continue()
    endif()
    folder_of_target(${CMAKE_MATCH_1} from)
    string(REGEX MATCHALL "vpa_[a-z_]+" used "${link}")
    foreach(target ${used})
      folder_of_target(${target} to)
      check_use("${from}" "${to}" "${name} links ${target}")
    endforeach()
  endforeach()
endforeach()

file(GLOB_RECURSE all_lists ${SOURCE_ROOT}/CMakeLists.txt ${SOURCE_ROOT}/*.cmake)
list(FILTER all_lists EXCLUDE REGEX "/(build[^/]*|demo-root)/")
# The checks themselves name what they look for.
list(FILTER all_lists EXCLUDE REGEX "/tests/unit/layering/")
foreach(list_file ${all_lists})
  file(RELATIVE_PATH name ${SOURCE_ROOT} ${list_file})
  file(STRINGS ${list_file} lines REGEX "LINK_INTERFACE_MULTIPLICITY|IMPORTED_LINK_INTERFACE_MULTIPLICITY|LINK_GROUP|start-group")
  foreach(line ${lines})
    if(NOT line MATCHES "^[ \t]*#")
      list(APPEND faults "${name}: lets the linker accept a cycle: ${line}")
    endif()
  endforeach()
endforeach()

if(faults)
  list(JOIN faults "\n" text)
  message(FATAL_ERROR "Against the service's floors:\n${text}")
endif()
list(LENGTH sources checked)
message(STATUS "${checked} sources of the service keep to their floors")
