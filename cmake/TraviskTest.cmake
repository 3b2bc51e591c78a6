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

# What every test runs with: the recorder's time zone, no sound device, and
# where the sources and the build are.
set(TRAVISK_TEST_ENVIRONMENT TZ=Asia/Tokyo SDL_AUDIODRIVER=dummy TRAVISK_SOURCE_DIR=${PROJECT_SOURCE_DIR}
                             TRAVISK_BUILD_DIR=${PROJECT_BINARY_DIR})

# The same defaults are compiled into every test executable's main
# (tests/testMain.cpp), which sets those the environment leaves unset: a test
# run by hand, without CTest, runs as it does under CTest.
set(entries "")
foreach(entry IN LISTS TRAVISK_TEST_ENVIRONMENT)
  string(APPEND entries "    \"${entry}\",\n")
endforeach()
file(CONFIGURE OUTPUT ${CMAKE_BINARY_DIR}/testEnvironmentDefaults.cpp CONTENT
  "extern const char* const kTestEnvironment[];\nconst char* const kTestEnvironment[] = {\n${entries}    nullptr};\n")
add_library(travisk_test_environment STATIC ${PROJECT_SOURCE_DIR}/tests/testEnvironment.cpp
                                            ${CMAKE_BINARY_DIR}/testEnvironmentDefaults.cpp)
target_include_directories(travisk_test_environment PUBLIC ${PROJECT_SOURCE_DIR}/tests)
add_library(travisk_test_main STATIC ${PROJECT_SOURCE_DIR}/tests/testMain.cpp)
target_link_libraries(travisk_test_main PUBLIC travisk_test_environment GTest::gtest GTest::gmock)

# A test's TIMEOUT is what it may take in a normal build; the sanitizers'
# checks make a test that computes several times slower (ThreadSanitizer the
# most), so their builds give it that much longer.
if(TRAVISK_SANITIZE STREQUAL "address")
  set(TRAVISK_TEST_TIME_SCALE 3)
elseif(TRAVISK_SANITIZE STREQUAL "thread")
  set(TRAVISK_TEST_TIME_SCALE 5)
else()
  set(TRAVISK_TEST_TIME_SCALE 1)
endif()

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

# travisk_test(<name> LAYER <layer> SOURCES ... [LIBS ...] [LABELS ...] [TIMEOUT s] [TIMING]
#              [FIXTURE f] [DEFINES ...] [DEPENDS ...] [STANDALONE] [COST n] [SHARDS n]
#              [WINDOW_MANAGER])
# Labels: the layer's name always; "tsan" for tests that CI also runs under
# ThreadSanitizer; "gui" for tests that need a display; "noasan" for tests
# whose figures AddressSanitizer's slowdown would make meaningless. Every other
# test runs under AddressSanitizer + UndefinedBehaviorSanitizer too.
# TIMING: the cases count ticks or pace in real time. All such executables
# run side by side as one CTest test, timing_tests, that runs alone (ctest -j
# starts nothing beside it), so a loaded two-core runner does not starve them;
# they barely use a core, so they do not starve each other. SHARDS splits one
# further within that test.
# TIMEOUT: seconds the file's cases may take in a normal build (default 300).
# A windowless executable's test gets the longest its files ask for, each of
# its shards that divided by their number; sanitizer builds multiply it by
# TRAVISK_TEST_TIME_SCALE.
# FIXTURE: every case requires that CTest fixture (its cleanup runs after them).
# WINDOW_MANAGER: a GUI test whose display also runs a window manager.
# DEFINES, DEPENDS: compile definitions and build dependencies the test needs.
# COST: how long the executable runs whole against others (default: its number
# of files), so that under the sanitizers the longest start first.
# SHARDS: a windowless executable whose cases mostly wait (movies played in
# real time) runs as that many CTest tests, each a GoogleTest shard of its
# cases, so that the waits overlap instead of ending a stage alone.
#
# The test files of one folder that share labels, TIMING and FIXTURE are built
# into one executable, compiled in unity batches: linking and parsing the same
# headers once per file was most of the build, three times over in CI. So
# file-scope names in test files must differ across a folder. <name> stays the
# test's name in this file; STANDALONE keeps an executable of its own (a
# harness compiled again with other definitions, as the fuzz replays are).
#
# Starting a test process is most of a small case's cost: some 240 libraries
# are mapped and relocated, 0.7 CPU-s on a virtual machine, 15 times what the
# cases of a windowless executable cost run together (under a sanitizer a
# second or more, their data scanned for leaks at exit). So each executable
# without a window runs as one CTest test that runs all its cases; a failure
# names its case in the output, and `<executable> --gtest_filter=Case` runs it
# alone. GUI executables keep a CTest test per case, each on a display of its
# own, so they run side by side and a stage can pick journeys by name.
function(travisk_test name)
  cmake_parse_arguments(T "TIMING;STANDALONE;WINDOW_MANAGER" "LAYER;TIMEOUT;FIXTURE;COST;SHARDS"
                        "SOURCES;LIBS;LABELS;DEFINES;DEPENDS" ${ARGN})
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 300)
  endif()
  list(TRANSFORM T_SOURCES PREPEND ${CMAKE_CURRENT_SOURCE_DIR}/)
  if(T_STANDALONE)
    set(target ${name})
  else()
    get_filename_component(folder ${CMAKE_CURRENT_SOURCE_DIR} NAME)
    set(target ${folder}_tests)
    foreach(part IN LISTS T_LABELS T_FIXTURE)
      string(APPEND target _${part})
    endforeach()
    if(T_TIMING)
      string(APPEND target _timing)
    endif()
    if(T_WINDOW_MANAGER)
      string(APPEND target _wm)
    endif()
  endif()
  if(NOT TARGET ${target})
    add_executable(${target})
    target_include_directories(${target} PRIVATE ${PROJECT_SOURCE_DIR}/src ${PROJECT_SOURCE_DIR}/tests)
    target_link_libraries(${target} PRIVATE GTest::gtest GTest::gmock travisk_test_main travisk_sanitizer_suppressions)
    target_compile_options(${target} PRIVATE ${TRAVISK_TEST_OPTIMIZE})
    target_precompile_headers(${target} REUSE_FROM travisk_test_pch)
    if(NOT T_STANDALONE)
      set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE 8)
      # A unity source includes the test files, so GCC takes each for a header
      # and warns of every fixture in an anonymous namespace that a TEST_F
      # derives from; in a test file of its own that is right.
      target_compile_options(${target} PRIVATE -Wno-subobject-linkage)
    endif()
    if("tsan" IN_LIST T_LABELS)
      add_dependencies(tsan_tests ${target})
    endif()
    if(NOT "gui" IN_LIST T_LABELS AND NOT "noasan" IN_LIST T_LABELS)
      add_dependencies(asan_tests ${target})
    endif()
    # Each GUI test gets an X display of its own, so they run side by side and
    # none covers another's window.
    if("gui" IN_LIST T_LABELS)
      set(display ${PROJECT_SOURCE_DIR}/tests/ownDisplay)
      if(T_WINDOW_MANAGER)
        list(APPEND display --window-manager)
      endif()
      set_property(TARGET ${target} PROPERTY CROSSCOMPILING_EMULATOR ${display})
    endif()
    set_target_properties(${target} PROPERTIES TRAVISK_TIMEOUT ${T_TIMEOUT}
      TRAVISK_LABELS "${T_LAYER};${T_LABELS}" TRAVISK_TIMING "${T_TIMING}" TRAVISK_FIXTURE "${T_FIXTURE}")
    # Cases are discovered once the folder has added all its files, so the
    # longest time-out of the executable's files applies.
    # (A deferred call reads its arguments when it runs: pass the name as text.)
    cmake_language(EVAL CODE "cmake_language(DEFER CALL _travisk_discover [[${target}]])")
  endif()
  target_sources(${target} PRIVATE ${T_SOURCES})
  # Where scripts/test-one finds a file's executable.
  foreach(source IN LISTS T_SOURCES)
    file(RELATIVE_PATH source ${PROJECT_SOURCE_DIR} ${source})
    set_property(GLOBAL APPEND PROPERTY TRAVISK_TEST_INDEX
      "${target}\t${source}\t$<TARGET_FILE:${target}>\t$<JOIN:$<TARGET_PROPERTY:${target},CROSSCOMPILING_EMULATOR>, >")
  endforeach()
  # A test may call FFmpeg itself, to make a movie or to check one; the
  # program only loads it when it opens one (playback/ffmpegLibrary.h).
  target_link_libraries(${target} PRIVATE ${T_LAYER} ${T_LIBS} PkgConfig::PLAYBACK_FFMPEG)
  if(T_DEFINES)
    target_compile_definitions(${target} PRIVATE ${T_DEFINES})
  endif()
  if(T_DEPENDS)
    add_dependencies(${target} ${T_DEPENDS})
  endif()
  if(T_COST)
    set_property(TARGET ${target} PROPERTY TRAVISK_COST ${T_COST})
  endif()
  get_target_property(shards ${target} TRAVISK_SHARDS)
  if(T_SHARDS AND (NOT shards OR T_SHARDS GREATER shards))
    set_property(TARGET ${target} PROPERTY TRAVISK_SHARDS ${T_SHARDS})
  endif()
  get_target_property(timeout ${target} TRAVISK_TIMEOUT)
  if(T_TIMEOUT GREATER timeout)
    set_property(TARGET ${target} PROPERTY TRAVISK_TIMEOUT ${T_TIMEOUT})
  endif()
endfunction()

function(_travisk_discover target)
  foreach(property timeout labels timing fixture)
    string(TOUPPER ${property} upper)
    get_target_property(${property} ${target} TRAVISK_${upper})
  endforeach()
  list(REMOVE_DUPLICATES labels)
  math(EXPR timeout "${timeout} * ${TRAVISK_TEST_TIME_SCALE}")
  set(environment ${TRAVISK_TEST_ENVIRONMENT})
  set(fixture_required "")
  if(fixture)
    set(fixture_required FIXTURES_REQUIRED ${fixture})
  endif()
  if(NOT "gui" IN_LIST labels)
    # The longest executables start first; a hang is still caught well
    # within CI's limit.
    get_target_property(cost ${target} TRAVISK_COST)
    if(NOT cost)
      get_target_property(sources ${target} SOURCES)
      list(LENGTH sources cost)
    endif()
    get_target_property(shards ${target} TRAVISK_SHARDS)
    if(timing)
      set(runs $<TARGET_FILE:${target}>)
      if(shards)
        math(EXPR last "${shards} - 1")
        set(runs "")
        foreach(index RANGE ${last})
          list(APPEND runs $<TARGET_FILE:${target}>@${index}/${shards})
        endforeach()
      endif()
      set_property(GLOBAL APPEND PROPERTY TRAVISK_TIMING_RUNS ${runs})
      set_property(GLOBAL APPEND PROPERTY TRAVISK_TIMING_LABELS ${labels})
      set_property(GLOBAL APPEND PROPERTY TRAVISK_TIMING_TIMEOUTS ${timeout})
      return()
    endif()
    # The executable runs all its files' cases in one test, within the
    # longest time-out they asked for; a shard runs its share of them.
    if(NOT shards)
      add_test(NAME ${target} COMMAND ${target})
      set_tests_properties(${target} PROPERTIES LABELS "${labels}" TIMEOUT ${timeout} COST ${cost}
                           ENVIRONMENT "${environment}" ${fixture_required})
      return()
    endif()
    math(EXPR timeout "(${timeout} + ${shards} - 1) / ${shards}")
    math(EXPR last "${shards} - 1")
    foreach(index RANGE ${last})
      add_test(NAME ${target}_${index} COMMAND ${target})
      set_tests_properties(${target}_${index} PROPERTIES LABELS "${labels}" TIMEOUT ${timeout}
                           COST ${cost} ${fixture_required}
                           ENVIRONMENT "${environment};GTEST_TOTAL_SHARDS=${shards};GTEST_SHARD_INDEX=${index}")
    endforeach()
    return()
  endif()
  # gtest_discover_tests passes PROPERTIES through four list expansions before
  # set_tests_properties sees them; unescaped, a list value splits into bogus
  # property pairs (only the first label and the first variable survived).
  string(REPLACE ";" "\\\\\\\\\\\\\;" labels "${labels}")
  string(REPLACE ";" "\\\\\\\\\\\\\;" environment "${environment}")
  gtest_discover_tests(${target}
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 60
    PROPERTIES
      LABELS "${labels}"
      TIMEOUT ${timeout}
      ${fixture_required}
      ENVIRONMENT "${environment}")
endfunction()

# The timing executables' one test (see TIMING); called once every folder of
# tests has been added.
function(travisk_timing_tests)
  get_property(runs GLOBAL PROPERTY TRAVISK_TIMING_RUNS)
  if(NOT runs)
    return()
  endif()
  get_property(labels GLOBAL PROPERTY TRAVISK_TIMING_LABELS)
  list(REMOVE_DUPLICATES labels)
  # The executables and their shards run side by side: the longest time-out
  # asked for applies.
  get_property(timeouts GLOBAL PROPERTY TRAVISK_TIMING_TIMEOUTS)
  list(SORT timeouts COMPARE NATURAL ORDER DESCENDING)
  list(GET timeouts 0 timeout)
  add_test(NAME timing_tests COMMAND ${PROJECT_SOURCE_DIR}/tests/runTogether ${runs})
  set_tests_properties(timing_tests PROPERTIES LABELS "${labels}" TIMEOUT ${timeout} RUN_SERIAL TRUE
                       ENVIRONMENT "${TRAVISK_TEST_ENVIRONMENT}")
endfunction()

# build/tests/testFiles.txt: a line per test file, tab-separated: its target,
# its path in the sources, the executable and the command to run it through
# (a GUI test's display; empty for the others). scripts/test-one reads it.
# Called once every folder of tests has been added.
function(travisk_test_index)
  get_property(lines GLOBAL PROPERTY TRAVISK_TEST_INDEX)
  list(JOIN lines "\n" content)
  file(GENERATE OUTPUT ${CMAKE_CURRENT_BINARY_DIR}/testFiles.txt CONTENT "${content}\n")
endfunction()
