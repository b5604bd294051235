# Warnings for our own targets only (linked PRIVATE), never for the headers of dependencies.
add_library(standard_warnings INTERFACE)
target_compile_options(standard_warnings INTERFACE
  -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor -Wold-style-cast -Wcast-align
  -Wunused -Woverloaded-virtual -Wnull-dereference -Wdouble-promotion -Wformat=2
  -Wimplicit-fallthrough
  # GCC 12 warns on designated initializers that leave members at their defaults.
  -Wno-missing-field-initializers)

# GCC 12 at -O3 takes std::string concatenations inlined from its own headers for overlapping
# copies (its bug 105329); the warning says nothing about our code there, and fails -Werror.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
  target_compile_options(standard_warnings INTERFACE -Wno-restrict)
endif()

# The sanitizer and fuzz builds turn every warning into an error. build/ does not, so that every
# job shares its objects: scripts/keep-warnings keeps each object's warnings, and `scripts/ci test`
# fails on any.
option(ZELKOR_WERROR "Treat warnings of our own targets as errors" OFF)
if(ZELKOR_WERROR)
  target_compile_options(standard_warnings INTERFACE -Werror)
endif()
