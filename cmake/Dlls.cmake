# The service loads its libraries under their Windows file names ("netpull.dll",
# "Scoutline.dll", ...). An ELF shared object carries that name here too.
function(vyx_windows_library target file_name)
  set_target_properties(${target} PROPERTIES
    PREFIX ""
    OUTPUT_NAME ${file_name}
    SUFFIX ".dll"
    CXX_VISIBILITY_PRESET hidden
    VISIBILITY_INLINES_HIDDEN ON)
  # Unloading must really unload: no unique symbols that pin the library.
  target_compile_options(${target} PRIVATE ${VYX_UNLOADABLE_FLAGS})
  if(NOT VYX_SANITIZE AND NOT VYX_TSAN)
    target_link_options(${target} PRIVATE -Wl,--no-undefined)
  endif()
endfunction()
