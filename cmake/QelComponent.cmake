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
function(qel_test_program target)
  target_sources(${target} PRIVATE ${PROJECT_SOURCE_DIR}/cmake/sanitizer_defaults.cpp)
  # One variable per property: gtest_discover_tests splits a value at ';',
  # so "A=1;B=2" would set only A (and take B=2 for a property name).
  # Tests run from the build root, so that source paths the compiler recorded relative to it
  # (ccache's base_dir) lead to the goldens beside each test.
  gtest_discover_tests(${target} DISCOVERY_MODE PRE_TEST WORKING_DIRECTORY ${CMAKE_BINARY_DIR}
    PROPERTIES ENVIRONMENT "SDL_VIDEODRIVER=dummy" ENVIRONMENT_MODIFICATION "SDL_AUDIODRIVER=set:dummy")
endfunction()
