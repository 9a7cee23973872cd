# qel_component(<target> DEPS <libs...>)
#
# A component keeps its sources and their tests side by side in src/:
# foo.cpp goes into the library, foo_test.cpp into <target>_tests.
# OS-specific files are named *_posix.cpp / *_win32.cpp; only the one for the
# host is built. The folder src/ is published as <target>/ on the include path,
# so code includes "qel_formats/ovl.hpp".
function(qel_component target)
  cmake_parse_arguments(ARG "" "" "DEPS;TEST_DEPS;EXCLUDE" ${ARGN})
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

  add_library(${target} STATIC ${sources})
  file(CREATE_LINK ${CMAKE_CURRENT_SOURCE_DIR}/src ${QEL_INCLUDE_ROOT}/${target} SYMBOLIC)
  target_include_directories(${target} PUBLIC ${QEL_INCLUDE_ROOT})
  target_link_libraries(${target} PUBLIC ${ARG_DEPS})

  if(QEL_BUILD_TESTS AND tests)
    add_executable(${target}_tests ${tests})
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
