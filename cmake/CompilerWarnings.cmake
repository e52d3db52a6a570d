# Warnings for every target of the project, as an INTERFACE target to link.
add_library(vro_warnings INTERFACE)
target_compile_options(vro_warnings INTERFACE
  -Wall          # the usual set
  -Wextra        # unused parameters, signed/unsigned comparisons, ...
  -Wshadow       # a local hiding a member is a classic source of wrong results
  -Wnon-virtual-dtor # records are deleted through base pointers
  -Wpedantic     # stay within standard C++17
)
