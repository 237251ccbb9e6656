# cmake -DEXECUTABLE=<test group> -DCASES=<Suite.Case:...> -P QarvoCheckTestGroup.cmake
# Fails when the group's executable lists a test case that no test's filter names: such a
# case would never run.
cmake_minimum_required(VERSION 3.25)

execute_process(COMMAND ${EXECUTABLE} --gtest_list_tests OUTPUT_VARIABLE listing RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${EXECUTABLE} --gtest_list_tests failed (${status})")
endif()
string(REPLACE ":" ";" named "${CASES}")
string(REPLACE "\n" ";" lines "${listing}")
set(suite "")
set(missed)
foreach(line ${lines})
  if(line MATCHES "^([A-Za-z0-9_/]+)\\.")
    set(suite ${CMAKE_MATCH_1})
  elseif(line MATCHES "^  ([A-Za-z0-9_/]+)")
    set(case "${suite}.${CMAKE_MATCH_1}")
    # A parameterised case, <instantiation>/<suite>.<case>/<parameter>, is named as
    # */<suite>.<case>/*.
    if(case MATCHES "^[A-Za-z0-9_]+/([A-Za-z0-9_]+\\.[A-Za-z0-9_]+)/[A-Za-z0-9_]+$")
      set(case "*/${CMAKE_MATCH_1}/*")
    endif()
    if(NOT case IN_LIST named)
      list(APPEND missed "${case}")
    endif()
  endif()
endforeach()
list(REMOVE_DUPLICATES missed)
if(missed)
  message(FATAL_ERROR "${EXECUTABLE}: no test runs these cases: ${missed}")
endif()
