# Project-wide compile flags.
add_compile_options(-Wall -Wextra -Wpedantic -ffp-contract=off)
if(QEL_WERROR)
  add_compile_options(-Werror)
endif()
if(QEL_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
  # Line tables are all a sanitizer report needs; full debug information made
  # the test build several gigabytes and its links slow.
  add_compile_options(-g1)
  # A position-independent test program spends most of its start applying
  # millions of relocations to the sanitizers' tables.
  add_link_options(-no-pie)
endif()

# The sanitized and fuzz programs are large (the game's tests link over a
# gigabyte): lld links them several times faster than the default linker and in
# less memory. Release builds keep the default, whose plugin does GCC's LTO.
find_program(QEL_LLD ld.lld)
if(QEL_LLD AND (QEL_SANITIZE OR QEL_FUZZ))
  add_link_options(-fuse-ld=lld)
endif()

# Their static libraries are thin: an archive names its objects instead of
# holding a second copy of them (two gigabytes for the game alone).
if(QEL_SANITIZE OR QEL_FUZZ)
  foreach(lang C CXX)
    set(CMAKE_${lang}_ARCHIVE_CREATE "<CMAKE_AR> qcT <TARGET> <LINK_FLAGS> <OBJECTS>")
    set(CMAKE_${lang}_ARCHIVE_APPEND "<CMAKE_AR> qT <TARGET> <LINK_FLAGS> <OBJECTS>")
  endforeach()
endif()
if(QEL_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    message(FATAL_ERROR "QEL_FUZZ needs clang (libFuzzer)")
  endif()
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
  # libstdc++ 12 hides <expected> from clang releases that do not announce the
  # C++20 concepts revision it checks for, though clang 16 handles it.
  add_compile_options(-D__cpp_concepts=202002L -Wno-macro-redefined)
endif()

# Release builds are optimised across translation units: the renderer's inner
# loops call small functions that live in neighbouring files.
if(QEL_LTO AND CMAKE_BUILD_TYPE STREQUAL "Release" AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  include(CheckIPOSupported)
  check_ipo_supported(RESULT QEL_IPO_SUPPORTED LANGUAGES CXX)
  if(QEL_IPO_SUPPORTED)
    set(CMAKE_INTERPROCEDURAL_OPTIMIZATION ON)
  endif()
endif()
