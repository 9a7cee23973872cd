# qel_component(<target> DEPS <libs...>)
#
# A component keeps its sources and their tests side by side in src/:
# foo.cpp goes into the library, foo_test.cpp into <target>_tests.
# OS-specific files are named *_posix.cpp / *_win32.cpp; only the one for the
# host is built. The folder src/ is published as <target>/ on the include path,
# so code includes "qel_formats/ovl.hpp".
# qel_sanitized_library_optimisation(<target>): the tests spend most of their
# time in the libraries' code, running the game's frames; unoptimised under
# the sanitizers that took twenty minutes of a two-core machine. The libraries
# are compiled with -O1 there (the sanitizers check optimised code as well;
# a component may ask for more), the tests themselves without optimisation,
# which compiles fastest. GCC's may-be-uninitialized analysis, which only runs
# when optimising, raises false alarms at -O1 that the release build does not.
function(qel_sanitized_library_optimisation target)
  if(QEL_SANITIZE)
    target_compile_options(${target} PRIVATE -O1 -Wno-maybe-uninitialized)
  endif()
endfunction()

# qel_sanitized_test_code(<target>): a test program's own code is compiled
# with lighter instrumentation than the libraries it tests. A quarter of a
# test batch's compile under the sanitizers went to the null-pointer and
# alignment checks on every member access of the assertion macros' objects;
# the test code goes without those two (a null dereference still stops the
# program under AddressSanitizer), and its AddressSanitizer checks are calls
# instead of inline code: the same checks, less code to compile, and the
# tests' own code is never what makes a test slow. The libraries keep every
# check.
function(qel_sanitized_test_code target)
  if(QEL_SANITIZE AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    target_compile_options(${target} PRIVATE -fno-sanitize=null,alignment
      --param=asan-instrumentation-with-call-threshold=0)
  endif()
endfunction()

function(qel_component target)
  cmake_parse_arguments(ARG "" "" "DEPS;TEST_DEPS;EXCLUDE;ALONE" ${ARGN})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/src/*.cpp)
  set(tests ${sources})
  list(FILTER tests INCLUDE REGEX "_test\\.cpp$")
  list(FILTER sources EXCLUDE REGEX "_test\\.cpp$")
  if(WIN32)
    list(FILTER sources EXCLUDE REGEX "_posix\\.cpp$")
  else()
    list(FILTER sources EXCLUDE REGEX "_win32\\.cpp$")
  endif()
  foreach(pattern IN LISTS ARG_EXCLUDE)
    list(FILTER sources EXCLUDE REGEX "${pattern}")
  endforeach()

  add_library(${target} STATIC)
  qel_unity(${target} SOURCES ${sources} ALONE ${ARG_ALONE})
  qel_sanitized_library_optimisation(${target})
  file(CREATE_LINK ${CMAKE_CURRENT_SOURCE_DIR}/src ${QEL_INCLUDE_ROOT}/${target} SYMBOLIC)
  target_include_directories(${target} PUBLIC ${QEL_INCLUDE_ROOT})
  target_link_libraries(${target} PUBLIC ${ARG_DEPS})

  if(QEL_BUILD_TESTS AND tests)
    add_executable(${target}_tests)
    qel_unity(${target}_tests SOURCES ${tests} BATCH ${QEL_TEST_UNITY_BATCH})
    target_link_libraries(${target}_tests PRIVATE ${target} testkit ${ARG_TEST_DEPS} GTest::gtest_main GTest::gmock)
    qel_test_program(${target}_tests)
  endif()
endfunction()

# qel_test_program(<target>): registers a GoogleTest program with CTest. Every
# test runs headless (SDL's dummy drivers) and, under the sanitizers, with the
# project's leak suppressions built in.
#
# The program runs as a handful of shards, not one process per test: a
# sanitized test program takes seconds to start, which one process per test
# paid a thousand times over. The shard count grows with the program's test
# files. A single test: run the program with --gtest_filter.
function(qel_test_program target)
  target_sources(${target} PRIVATE ${PROJECT_SOURCE_DIR}/cmake/sanitizer_defaults.cpp)
  qel_sanitized_test_code(${target})
  get_target_property(sources ${target} SOURCES)
  list(FILTER sources INCLUDE REGEX "_test\\.cpp$")
  list(LENGTH sources files)
  math(EXPR shards "(${files} + 5) / 6")
  if(shards LESS 1)
    set(shards 1)
  endif()
  math(EXPR last "${shards} - 1")
  foreach(shard RANGE ${last})
    set(name ${target}/${shard})
    # Tests run from the build root, so that source paths the compiler recorded relative to it
    # (ccache's base_dir) lead to the goldens beside each test.
    add_test(NAME ${name} COMMAND ${target} --gtest_brief=1 WORKING_DIRECTORY ${CMAKE_BINARY_DIR})
    set_tests_properties(${name} PROPERTIES ENVIRONMENT
      "GTEST_TOTAL_SHARDS=${shards};GTEST_SHARD_INDEX=${shard};SDL_VIDEODRIVER=dummy;SDL_AUDIODRIVER=dummy;DBUS_SESSION_BUS_ADDRESS=unix:path=/dev/null")
  endforeach()
endfunction()

# qel_unity_batches(<units-var> <name> <folder> <sources...>): writes the
# batches of about QEL_UNITY_BATCH sources each, <folder>/<name>_<n>.cpp, and
# sets <units-var> to their paths. A batch includes its sources by their path
# in the tree, so that every clone makes the same batches and shares one
# compile cache.
#
# The sources go in path order, and a batch ends after a source whose path
# hashes to a multiple of a spread, once the batch holds three quarters of
# QEL_UNITY_BATCH (and at eleven tenths at the latest). Where a batch ends
# thus depends on the paths around it, not on how many sources come before:
# a source added or removed changes its own batch and seldom the next, and
# every other batch keeps its contents and its compile-cache entries. (Cut
# every QEL_UNITY_BATCH sources, one new file moved every later batch.)
function(qel_unity_batches units_var name folder)
  set(sources ${ARGN})
  list(SORT sources)
  list(LENGTH sources count)
  math(EXPR least "(${QEL_UNITY_BATCH} * 3 + 3) / 4")
  math(EXPR most "(${QEL_UNITY_BATCH} * 11 + 9) / 10")
  math(EXPR spread "(${QEL_UNITY_BATCH} * 2 + 4) / 5")
  set(batch 0)
  set(index 0)
  set(in_batch 0)
  set(content "")
  set(units "")
  foreach(source IN LISTS sources)
    file(RELATIVE_PATH relative ${PROJECT_SOURCE_DIR} ${source})
    string(APPEND content "#include \"${relative}\"\n")
    math(EXPR index "${index} + 1")
    math(EXPR in_batch "${in_batch} + 1")
    string(MD5 digest "${relative}")
    string(SUBSTRING "${digest}" 0 7 digest)
    math(EXPR cut "0x${digest} % ${spread}")
    if((in_batch GREATER_EQUAL least AND cut EQUAL 0) OR in_batch GREATER_EQUAL most OR index EQUAL count)
      set(unit ${folder}/${name}_${batch}.cpp)
      # Written only when it changes, so that a new configure rebuilds nothing.
      file(CONFIGURE OUTPUT ${unit} CONTENT "${content}" @ONLY)
      list(APPEND units ${unit})
      set(content "")
      set(in_batch 0)
      math(EXPR batch "${batch} + 1")
    endif()
  endforeach()
  set(${units_var} ${units} PARENT_SCOPE)
endfunction()

# qel_unity(<target> SOURCES <files...> [ALONE <regexes...>] [BATCH <n>]): adds the
# sources to the target. With QEL_UNITY they are compiled a batch at a time:
# each batch is one translation unit that includes its sources, so a cold build
# parses the heavy headers and emits the inline code they instantiate once per
# batch instead of once per file. Each source keeps its helpers to itself (a
# test's live in a namespace named after its file), so that neighbours in a
# batch never meet. Sources matching an ALONE pattern (those with compile
# definitions of their own) are compiled on their own. BATCH sets the sources
# per batch (QEL_UNITY_BATCH when absent).
function(qel_unity target)
  cmake_parse_arguments(ARG "" "BATCH" "SOURCES;ALONE" ${ARGN})
  if(NOT QEL_UNITY)
    target_sources(${target} PRIVATE ${ARG_SOURCES})
    return()
  endif()
  if(ARG_BATCH)
    set(QEL_UNITY_BATCH ${ARG_BATCH})
  endif()
  set(batched ${ARG_SOURCES})
  set(alone "")
  foreach(pattern IN LISTS ARG_ALONE)
    set(matching ${batched})
    list(FILTER matching INCLUDE REGEX "${pattern}")
    list(FILTER batched EXCLUDE REGEX "${pattern}")
    list(APPEND alone ${matching})
  endforeach()
  qel_unity_batches(units ${target} ${CMAKE_CURRENT_BINARY_DIR}/unity ${batched})
  target_sources(${target} PRIVATE ${units} ${alone})
  target_include_directories(${target} PRIVATE ${PROJECT_SOURCE_DIR})
  set_source_files_properties(${batched} PROPERTIES HEADER_FILE_ONLY ON)
  target_sources(${target} PRIVATE ${batched})
endfunction()
