# Helpers that give every project target the same flags and layout.

set(QARVO_WARNINGS -Wall -Wextra -Werror -Wno-missing-field-initializers)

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

# A build made only to run the suites (CI's) compiles the libraries and the app like test
# code, at -Og: the suites run the same code either way, and no benchmark runs there. The
# largest library units compile in about 55% of their -O2 time (the foundation group: 145
# CPU-s at -O2, 105 at -O1, 79 at -Og). Off, the default, for developers' builds, which
# benchmark, and for anything shipped; sources with options of their own keep them.
option(QARVO_LIBRARIES_LIKE_TESTS "Compile the libraries and the app with the test code's optimisation" OFF)
set(QARVO_LIBRARY_OPTIMIZATION)
if(QARVO_LIBRARIES_LIKE_TESTS)
  set(QARVO_LIBRARY_OPTIMIZATION ${QARVO_TEST_OPTIMIZATION})
endif()

option(QARVO_UNITY_BUILD "Compile each library and test group as one unity source" ON)
# One unit per target: its files make mostly the same instantiations, and every further
# unit optimises them again (two test units of 8 and 4 files cost 47 CPU-s, one of all 12
# cost 27). The price is that a change to one file recompiles its whole target;
# QARVO_UNITY_BATCH_SIZE=1 or QARVO_UNITY_BUILD=OFF while working on one file.
set(QARVO_UNITY_BATCH_SIZE 0 CACHE STRING "Sources per unity source (0: the whole target in one)")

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

# qarvo_library(<name> [INTERFACE] SOURCES ... DEPS ... [GROUP <group>])
# With GROUP the library's files compile in its library group's unit (below), and <name>
# is a target that links the group.
function(qarvo_library name)
  cmake_parse_arguments(ARG "INTERFACE" "GROUP" "SOURCES;DEPS" ${ARGN})
  if(ARG_INTERFACE)
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${QARVO_SOURCE_ROOT})
    target_link_libraries(${name} INTERFACE ${ARG_DEPS})
  elseif(ARG_GROUP)
    add_library(${name} INTERFACE)
    target_link_libraries(${name} INTERFACE ${ARG_GROUP})
    target_sources(${ARG_GROUP} PRIVATE ${ARG_SOURCES})
    # What exists now links now, as imported targets are seen only from their own folder;
    # a member declared later is known only once all are (qarvo_link_library_group).
    get_target_property(members ${ARG_GROUP} QARVO_GROUP_MEMBERS)
    foreach(dep IN LISTS ARG_DEPS)
      if(NOT TARGET ${dep})
        set_property(TARGET ${ARG_GROUP} APPEND PROPERTY QARVO_GROUP_DEPS ${dep})
      elseif(NOT dep IN_LIST members)
        target_link_libraries(${ARG_GROUP} PUBLIC ${dep})
      endif()
    endforeach()
    set_property(TARGET ${ARG_GROUP} APPEND PROPERTY QARVO_GROUP_MEMBERS ${name})
    set_property(TARGET ${name} PROPERTY QARVO_COMPILED_BY ${ARG_GROUP})
  else()
    add_library(${name} STATIC ${ARG_SOURCES})
    target_include_directories(${name} PUBLIC ${QARVO_SOURCE_ROOT})
    target_compile_options(${name} PRIVATE ${QARVO_WARNINGS} ${QARVO_LIBRARY_OPTIMIZATION})
    target_link_libraries(${name} PUBLIC ${ARG_DEPS})
    qarvo_unity(${name})
  endif()
endfunction()

# qarvo_library_group(<group>): one static library that compiles the files of several
# libraries, each declared with `qarvo_library(... GROUP <group>)` after it, as one unity
# source. A small library spent most of its compile time reading the standard library, Asio
# and JSON and making the same coroutine and JSON instantiations as its neighbours: eleven of
# the application's libraries took 97 CPU-s as eleven units and 35 as one. Each member keeps
# its name, so callers and tests still name what they use; linking a member links its whole
# group and what the group needs. Files of a group need distinct file-local names.
function(qarvo_library_group group)
  add_library(${group} STATIC)
  target_include_directories(${group} PUBLIC ${QARVO_SOURCE_ROOT})
  target_compile_options(${group} PRIVATE ${QARVO_WARNINGS} ${QARVO_LIBRARY_OPTIMIZATION})
  qarvo_unity(${group})
  # Members name each other among their dependencies; what a member needs that was not yet
  # declared is linked once all are, leaving the members out. The name is written in now, as
  # a deferred call reads its arguments when it runs.
  cmake_language(EVAL CODE
    "cmake_language(DEFER DIRECTORY [[${CMAKE_SOURCE_DIR}]] CALL qarvo_link_library_group [[${group}]])")
endfunction()

function(qarvo_link_library_group group)
  get_target_property(members ${group} QARVO_GROUP_MEMBERS)
  get_target_property(deps ${group} QARVO_GROUP_DEPS)
  if(NOT members)
    message(FATAL_ERROR "library group ${group} has no member")
  endif()
  if(deps)
    list(REMOVE_DUPLICATES deps)
    list(REMOVE_ITEM deps ${members} ${group})
    target_link_libraries(${group} PUBLIC ${deps})
  endif()
endfunction()

# qarvo_compiled_by(<var> <library>): the target that compiles <library>'s files (its group,
# or the library itself), for the flags and private links of those files alone.
function(qarvo_compiled_by var name)
  get_target_property(group ${name} QARVO_COMPILED_BY)
  if(group)
    set(${var} ${group} PARENT_SCOPE)
  else()
    set(${var} ${name} PARENT_SCOPE)
  endif()
endfunction()

# qarvo_test(<name> SOURCES ... DEPS ... [GROUP <executable>] [LABELS ...] [TIMEOUT s])
# The CTest name is the target name, or with GROUP the test's name in the group's
# executable. Every test is labelled with its area, the folder under tests/ it is declared
# in, so `ctest -L app_shell` runs exactly that area's suites; LABELS adds more.
function(qarvo_test name)
  cmake_parse_arguments(ARG "" "TIMEOUT;GROUP" "SOURCES;DEPS;LABELS" ${ARGN})
  if(ARG_GROUP)
    qarvo_test_in_group(${name} ${ARG_GROUP} "${ARG_SOURCES}" "${ARG_DEPS}")
  else()
    add_executable(${name} ${ARG_SOURCES})
    qarvo_test_target(${name})
    target_link_libraries(${name} PRIVATE ${ARG_DEPS})
    add_test(NAME ${name} COMMAND ${name} --gtest_color=no)
  endif()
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

# qarvo_test_runs_app(<executable>): the executable's tests start the shipped `qarvo`, so it
# links only once `qarvo` is built. Only the link waits: a target-level dependency would also
# hold back compiling the tests until the whole application was linked.
function(qarvo_test_runs_app target)
  set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS $<TARGET_FILE:qarvo>)
endfunction()

# qarvo_generated_table(<library>): a library of generated data that includes the project's
# headers but links nothing. A target's custom commands wait until all it links is built; so
# the command that makes the table runs at the start of the build instead of after the
# libraries its header names, and what waits for the table starts sooner.
function(qarvo_generated_table target)
  target_include_directories(${target} PUBLIC ${QARVO_SOURCE_ROOT})
  target_compile_definitions(${target} PRIVATE $<TARGET_PROPERTY:qarvo_foundation,INTERFACE_COMPILE_DEFINITIONS>)
endfunction()

# Flags and libraries every test executable gets.
function(qarvo_test_target target)
  target_compile_options(${target} PRIVATE ${QARVO_WARNINGS} ${QARVO_TEST_OPTIMIZATION})
  target_include_directories(${target} PRIVATE ${QARVO_SOURCE_ROOT})
  target_link_libraries(${target} PRIVATE GTest::gtest GTest::gmock GTest::gtest_main)
endfunction()

# qarvo_test_group(<executable>): an executable that holds the tests of several areas,
# declared in tests/CMakeLists.txt before the areas name it as their GROUP. Its files
# compile as one unity source (with QARVO_UNITY_BUILD): a test file spends most of its
# compile time on the GoogleTest, Asio, JSON and coroutine code that every unit makes and
# optimises again, and five areas' tests in one unit cost half of what they cost apart.
# Each test keeps its own CTest entry and runs exactly the TEST, TEST_F and TEST_P cases of
# its own files, named in a filter read from the sources at configure time; the build fails when
# the executable holds a case no filter names, so none can go unrun. Files of a group need
# distinct file-local names.
function(qarvo_test_group group)
  add_executable(${group})
  qarvo_test_target(${group})
  qarvo_unity(${group})
  # Deferred to the end of this folder, when every area has added its tests; the group's
  # name is written in now, as a deferred call reads its arguments when it runs.
  cmake_language(EVAL CODE "cmake_language(DEFER CALL qarvo_check_test_group [[${group}]])")
endfunction()

function(qarvo_test_in_group name group sources deps)
  if(NOT TARGET ${group})
    message(FATAL_ERROR "test ${name}: no test group ${group}; declare it in tests/CMakeLists.txt")
  endif()
  set(paths)
  foreach(source ${sources})
    get_filename_component(path ${source} ABSOLUTE)
    list(APPEND paths ${path})
  endforeach()
  target_sources(${group} PRIVATE ${paths})
  target_link_libraries(${group} PRIVATE ${deps})
  set(cases)
  foreach(path ${paths})
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${path})
    file(READ ${path} text)
    if(text MATCHES "(TYPED_TEST|TYPED_TEST_P)\\(")
      message(FATAL_ERROR "${path}: only TEST, TEST_F and TEST_P cases can be named in a test group")
    endif()
    string(REGEX MATCHALL "[^A-Za-z0-9_]TEST(_F|_P)?\\([ \t\r\n]*[A-Za-z0-9_]+[ \t\r\n]*,[ \t\r\n]*[A-Za-z0-9_]+"
           found "${text}")
    foreach(match ${found})
      string(REGEX REPLACE ".*TEST(_F|_P)?\\([ \t\r\n]*([A-Za-z0-9_]+)[ \t\r\n]*,[ \t\r\n]*([A-Za-z0-9_]+)$" "\\2.\\3"
             case "${match}")
      # A parameterised case runs as <instantiation>/<suite>.<case>/<parameter>.
      if(match MATCHES "TEST_P")
        set(case "*/${case}/*")
      endif()
      list(APPEND cases ${case})
    endforeach()
  endforeach()
  if(NOT cases)
    message(FATAL_ERROR "test ${name}: no TEST, TEST_F or TEST_P case found in ${sources}")
  endif()
  set_property(TARGET ${group} APPEND PROPERTY QARVO_GROUP_CASES ${cases})
  string(REPLACE ";" ":" filter "${cases}")
  add_test(NAME ${name} COMMAND ${group} --gtest_color=no --gtest_filter=${filter})
  set_tests_properties(${name} PROPERTIES FAIL_REGULAR_EXPRESSION "Running 0 tests")
endfunction()

# Runs at the end of tests/, when every test of the group is declared.
function(qarvo_check_test_group group)
  get_target_property(cases ${group} QARVO_GROUP_CASES)
  string(REPLACE ";" ":" cases "${cases}")
  add_custom_command(TARGET ${group} POST_BUILD
    COMMAND ${CMAKE_COMMAND} -DEXECUTABLE=$<TARGET_FILE:${group}> -DCASES=${cases}
            -P ${QARVO_SOURCE_ROOT}/cmake/QarvoCheckTestGroup.cmake
    VERBATIM)
endfunction()

# qarvo_area_label(<test>...): adds the area's label to tests declared in the current
# folder with a plain add_test, as qarvo_test does for its own. tests/CMakeLists.txt
# refuses an area test that went through neither.
#
# It also says what a test needs of the machine when scripts/run-tests runs the suites:
# one of its cores ("cpu", one slot per core in the resource spec that script writes),
# except for a test labelled `waits`, which spends most of its time waiting on timers,
# sockets or another process and runs beside the others. With a core each, such tests
# held one of a two-core machine's two slots for about 75 s of waiting in all. Label a
# test `waits` only when its CPU time is well under half its time alone; plain ctest,
# with no resource spec, runs every test as before.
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
    if(NOT "waits" IN_LIST labels)
      set_tests_properties(${test} PROPERTIES RESOURCE_GROUPS "cpu:1")
    endif()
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
