# Helpers that give every project target the same flags and layout.

set(QARVO_WARNINGS -Wall -Wextra -Werror -Wno-missing-field-initializers)

# Test code carries line tables only (-g1): a failing test still gets a backtrace with
# files and lines, and compiling its translation units costs a quarter less than with full
# debug info. The libraries under test keep theirs. QARVO_TEST_FULL_DEBUG_INFO=ON to step
# through a test's locals in a debugger.
option(QARVO_TEST_FULL_DEBUG_INFO "Full debug info for test code too" OFF)
set(QARVO_TEST_DEBUG_INFO)
if(QARVO_DEBUG_INFO AND NOT QARVO_TEST_FULL_DEBUG_INFO)
  set(QARVO_TEST_DEBUG_INFO -g1)
endif()

# Test code compiles with -Og where the build optimises: a test's own code is rarely where
# its time goes, and -Og cuts its translation units' compile time by about 30% (most
# of the time is optimising gtest's and the coroutines' instantiations, once per test). The
# libraries under test, the fake service and the benches keep the build type's level.
# QARVO_TEST_OPTIMIZE=OFF compiles tests like everything else.
option(QARVO_TEST_OPTIMIZE "Compile test code with -Og instead of the build type's -O level" ON)
set(QARVO_TEST_OPTIMIZATION)
if(QARVO_TEST_OPTIMIZE AND " ${CMAKE_CXX_FLAGS} ${CMAKE_CXX_FLAGS_${qarvo_build_type}} " MATCHES " -O[1-3s] ")
  set(QARVO_TEST_OPTIMIZATION -Og)
endif()

option(QARVO_UNITY_BUILD "Compile each library's sources as a few unity sources" ON)
set(QARVO_UNITY_BATCH_SIZE 8 CACHE STRING "Sources per unity source (0: the whole library in one)")

# qarvo_unity(<target>): compiles the target's sources as unity sources when QARVO_UNITY_BUILD.
function(qarvo_unity name)
  if(NOT QARVO_UNITY_BUILD)
    return()
  endif()
  set_target_properties(${name} PROPERTIES UNITY_BUILD ON UNITY_BUILD_MODE BATCH
    UNITY_BUILD_BATCH_SIZE ${QARVO_UNITY_BATCH_SIZE})
  # In a unity source every file but the first is an include, so g++ flags each coroutine
  # frame that holds a file-local lambda or type: a false alarm here.
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    target_compile_options(${name} PRIVATE -Wno-subobject-linkage)
  endif()
endfunction()

# qarvo_library(<name> [STATIC|INTERFACE] SOURCES ... DEPS ...)
function(qarvo_library name)
  cmake_parse_arguments(ARG "INTERFACE" "" "SOURCES;DEPS" ${ARGN})
  if(ARG_INTERFACE)
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${QARVO_SOURCE_ROOT})
    target_link_libraries(${name} INTERFACE ${ARG_DEPS})
  else()
    add_library(${name} STATIC ${ARG_SOURCES})
    target_include_directories(${name} PUBLIC ${QARVO_SOURCE_ROOT})
    target_compile_options(${name} PRIVATE ${QARVO_WARNINGS})
    target_link_libraries(${name} PUBLIC ${ARG_DEPS})
    qarvo_unity(${name})
  endif()
endfunction()

# qarvo_test(<name> SOURCES ... DEPS ... [LABELS ...] [TIMEOUT s])
# The CTest name is the target name. Every test is labelled with its area, the folder
# under tests/ it is declared in, so `ctest -L app_shell` runs exactly that area's
# suites; LABELS adds more.
function(qarvo_test name)
  cmake_parse_arguments(ARG "" "TIMEOUT" "SOURCES;DEPS;LABELS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_compile_options(${name} PRIVATE ${QARVO_WARNINGS} ${QARVO_TEST_DEBUG_INFO} ${QARVO_TEST_OPTIMIZATION})
  target_include_directories(${name} PRIVATE ${QARVO_SOURCE_ROOT})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} GTest::gtest GTest::gmock GTest::gtest_main)
  add_test(NAME ${name} COMMAND ${name} --gtest_color=no)
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 300)
  endif()
  set_tests_properties(${name} PROPERTIES TIMEOUT ${ARG_TIMEOUT}
    ENVIRONMENT "QARVO_SOURCE_ROOT=${QARVO_SOURCE_ROOT};QARVO_BUILD_ROOT=${CMAKE_BINARY_DIR}")
  if(ARG_LABELS)
    set_tests_properties(${name} PROPERTIES LABELS "${ARG_LABELS}")
  endif()
  qarvo_area_label(${name})
endfunction()

# qarvo_area_label(<test>...): adds the area's label to tests declared in the current
# folder with a plain add_test, as qarvo_test does for its own. tests/CMakeLists.txt
# refuses an area test that went through neither.
function(qarvo_area_label)
  qarvo_test_area(area)
  foreach(test ${ARGN})
    get_test_property(${test} LABELS labels)
    if(NOT labels)
      set(labels)
    endif()
    list(PREPEND labels ${area})
    list(REMOVE_DUPLICATES labels)
    set_tests_properties(${test} PROPERTIES LABELS "${labels}")
    set_property(GLOBAL APPEND PROPERTY QARVO_AREA_LABELLED_TESTS ${test})
  endforeach()
endfunction()

# qarvo_test_area(<out-var>): the area of tests declared in the current folder, the first
# folder below tests/ (tests/http/h2 -> http). Outside tests/ it is the top folder.
function(qarvo_test_area out)
  file(RELATIVE_PATH rel ${QARVO_SOURCE_ROOT} ${CMAKE_CURRENT_SOURCE_DIR})
  string(REGEX REPLACE "^tests/" "" rel "${rel}")
  string(REGEX REPLACE "/.*" "" area "${rel}")
  set(${out} ${area} PARENT_SCOPE)
endfunction()

# qarvo_bench(<name> SOURCES ... DEPS ...)
function(qarvo_bench name)
  if(NOT QARVO_BENCH)
    return()
  endif()
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_compile_options(${name} PRIVATE ${QARVO_WARNINGS})
  target_include_directories(${name} PRIVATE ${QARVO_SOURCE_ROOT})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} benchmark::benchmark)
endfunction()
