# Unity builds: off by default, so that a change recompiles only its own file;
# the set-up, test and fuzz scripts turn them on for their cold builds.
option(QEL_UNITY "Compile each component's sources a batch at a time" OFF)
set(QEL_UNITY_BATCH 16 CACHE STRING "Sources per unity batch")
# The tests compile unoptimised, in less memory than the libraries: their
# batches can be larger, which parses their many headers fewer times.
set(QEL_TEST_UNITY_BATCH ${QEL_UNITY_BATCH} CACHE STRING "Sources per unity batch of a test program")
if(QEL_UNITY AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  # In a batch every source but the first is an included file, where GCC
  # takes a class with a member of an unnamed-namespace type for a header's.
  add_compile_options(-Wno-subobject-linkage)
endif()

# A compile of a large batch spent an eighth of its time collecting the
# compiler's garbage: GCC collects each time its heap has doubled, from 128
# megabytes on. With QEL_COMPILER_HEAP it collects from two gigabytes on and
# only when the heap has grown fivefold, which takes a batch of 64 sources
# 1.3 to 1.9 gigabytes more. Only the compiler's own memory use changes, never
# the code it writes; the test script turns it on where the memory is there
# for every job.
option(QEL_COMPILER_HEAP "Let the compiler's heap grow further before it collects garbage (GCC)" OFF)
if(QEL_COMPILER_HEAP AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  add_compile_options(--param=ggc-min-expand=400 --param=ggc-min-heapsize=2097152)
endif()

# Project-wide compile flags.
add_compile_options(-Wall -Wextra -Wpedantic -ffp-contract=off)
if(QEL_WERROR)
  add_compile_options(-Werror)
endif()
if(QEL_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
  # The standard library's own precondition checks (an index past the end, a
  # clamp with its bounds the wrong way round) catch what the sanitizers miss.
  add_compile_options(-D_GLIBCXX_ASSERTIONS)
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
  # The fuzz build that CI makes is lean: coverage for the fuzzer and the
  # library's own range checks, no sanitizers, so that the benchmarks can be
  # built on its libraries too. QEL_FUZZ_SANITIZE adds AddressSanitizer and
  # UndefinedBehaviorSanitizer for long runs (scripts/fuzz --sanitize).
  # The range checks make constant evaluation take more steps than clang allows by default.
  add_compile_options(-fsanitize=fuzzer-no-link -D_GLIBCXX_ASSERTIONS -fconstexpr-steps=16777216 -fno-omit-frame-pointer)
  add_link_options(-fsanitize=fuzzer-no-link)
  if(QEL_FUZZ_SANITIZE)
    add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=undefined)
    add_link_options(-fsanitize=address,undefined)
  endif()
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
