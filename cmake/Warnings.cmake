# Warnings on for all our own code, and the sanitizers in the test build.
add_compile_options(-Wall -Wextra)

if(VYX_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
endif()

# The shared libraries are loaded and unloaded per use; a unique symbol from any
# static part linked into them would pin them in the process for good.
add_compile_options(-fno-gnu-unique)
