# AddressSanitizer + UndefinedBehaviorSanitizer build, switched on with -DVRO_SANITIZE=ON.
add_library(vro_sanitizers INTERFACE)
if(VRO_SANITIZE)
  target_compile_options(vro_sanitizers INTERFACE
    -fsanitize=address,undefined   # out-of-bounds, use-after-free, leaks, UB
    -fno-sanitize-recover=undefined # any UB finding fails the test
    -fno-omit-frame-pointer)        # readable stacks in reports
  target_link_options(vro_sanitizers INTERFACE -fsanitize=address,undefined)
endif()
# Sanitizer flags for the whole tree, so that every library is instrumented.
if(VRO_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
endif()
