include(GoogleTest)
find_package(GTest REQUIRED)

# The sanitizer stages build only what they run.
add_custom_target(tsan_tests)
add_custom_target(asan_tests)

# A test file's own code is run a few times, never profiled, yet optimising it
# was most of the build: at -Og it compiles in about half the time (under the
# sanitizers' instrumentation, less than half) and keeps its locals visible to
# a debugger. The code under test keeps the build's own level. Line tables
# are all a failing test's backtrace needs: full debug information cost a
# fifth of a test file's compile time.
set(TRAVISK_TEST_OPTIMIZE -Og -g1)

# GoogleTest's headers are the slowest part of parsing a test file: compile
# them once into a header every test reuses. It links what the tests link and
# is optimised like them, so its flags and definitions match theirs.
file(WRITE ${CMAKE_BINARY_DIR}/testPch.cpp "")
add_library(travisk_test_pch STATIC ${CMAKE_BINARY_DIR}/testPch.cpp)
target_compile_options(travisk_test_pch PRIVATE ${TRAVISK_TEST_OPTIMIZE})
target_include_directories(travisk_test_pch PRIVATE ${PROJECT_SOURCE_DIR}/src ${PROJECT_SOURCE_DIR}/tests)
target_link_libraries(travisk_test_pch PRIVATE platform GTest::gtest GTest::gmock)
target_precompile_headers(travisk_test_pch PRIVATE <gtest/gtest.h> <gmock/gmock.h> <string> <vector>
                          <memory> <functional> <thread> <atomic> <chrono> <filesystem>)

# travisk_test(<name> LAYER <layer> SOURCES ... [LIBS ...] [LABELS ...] [TIMEOUT s] [TIMING] [FIXTURE f]
#              [WINDOW_MANAGER])
# Labels: the layer's name always; "tsan" for tests that CI also runs under
# ThreadSanitizer; "gui" for tests that need a display; "noasan" for tests
# whose figures AddressSanitizer's slowdown would make meaningless. Every other
# test runs under AddressSanitizer + UndefinedBehaviorSanitizer too.
# TIMING: the cases count ticks or pace in real time; each runs alone (ctest
# -j starts nothing beside it), so a loaded two-core runner does not starve it.
# FIXTURE: every case requires that CTest fixture (its cleanup runs after them).
# WINDOW_MANAGER: a GUI test whose display also runs a window manager.
function(travisk_test name)
  cmake_parse_arguments(T "TIMING;WINDOW_MANAGER" "LAYER;TIMEOUT;FIXTURE" "SOURCES;LIBS;LABELS" ${ARGN})
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 300)
  endif()
  add_executable(${name} ${T_SOURCES})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/src ${PROJECT_SOURCE_DIR}/tests)
  target_link_libraries(${name} PRIVATE ${T_LAYER} ${T_LIBS} GTest::gtest GTest::gmock GTest::gtest_main
                        travisk_sanitizer_suppressions)
  target_compile_options(${name} PRIVATE ${TRAVISK_TEST_OPTIMIZE})
  target_precompile_headers(${name} REUSE_FROM travisk_test_pch)
  if("tsan" IN_LIST T_LABELS)
    add_dependencies(tsan_tests ${name})
  endif()
  if(NOT "gui" IN_LIST T_LABELS AND NOT "noasan" IN_LIST T_LABELS)
    add_dependencies(asan_tests ${name})
  endif()
  # gtest_discover_tests passes PROPERTIES through four list expansions before
  # set_tests_properties sees them; unescaped, a list value splits into bogus
  # property pairs (only the first label and the first variable survived).
  set(labels ${T_LAYER} ${T_LABELS})
  string(REPLACE ";" "\\\\\\\\\\\\\;" labels "${labels}")
  set(environment TZ=Asia/Tokyo SDL_AUDIODRIVER=dummy TRAVISK_SOURCE_DIR=${PROJECT_SOURCE_DIR}
                  TRAVISK_BUILD_DIR=${PROJECT_BINARY_DIR})
  string(REPLACE ";" "\\\\\\\\\\\\\;" environment "${environment}")
  set(serial FALSE)
  if(T_TIMING)
    set(serial TRUE)
  endif()
  # Each GUI test gets an X display of its own, so they run side by side and
  # none covers another's window.
  if("gui" IN_LIST T_LABELS)
    set(display ${PROJECT_SOURCE_DIR}/tests/ownDisplay)
    if(T_WINDOW_MANAGER)
      list(APPEND display --window-manager)
    endif()
    set_property(TARGET ${name} PROPERTY CROSSCOMPILING_EMULATOR ${display})
  endif()
  set(fixture "")
  if(T_FIXTURE)
    set(fixture FIXTURES_REQUIRED ${T_FIXTURE})
  endif()
  gtest_discover_tests(${name}
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 60
    PROPERTIES
      LABELS "${labels}"
      TIMEOUT ${T_TIMEOUT}
      RUN_SERIAL ${serial}
      ${fixture}
      ENVIRONMENT "${environment}")
endfunction()
