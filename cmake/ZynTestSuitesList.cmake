# Run at build time (cmake -P) by zyn_test_suites: lists the suites of
# TEST_PROGRAM and writes CTEST_FILE with one ctest entry per suite.
# Inputs: TEST_PROGRAM, CTEST_FILE, TEST_TIMEOUT, TEST_DIR.

execute_process(COMMAND "${TEST_PROGRAM}" --gtest_list_tests
                WORKING_DIRECTORY "${TEST_DIR}"
                OUTPUT_VARIABLE listing ERROR_VARIABLE errors RESULT_VARIABLE result
                TIMEOUT 120)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "listing the tests of ${TEST_PROGRAM} failed (${result}):\n${listing}\n${errors}")
endif()

# Suite lines start in column 0 and end their name with "."; case lines are
# indented. A parameterised suite keeps its prefix ("Table/ChipMap"), a typed
# one its comment after "#". Other lines (the "Running main() ..." banner of
# gtest_main) are not suites.
string(REPLACE ";" "\\;" listing "${listing}")
string(REPLACE "\n" ";" lines "${listing}")
set(content "# Written by ZynTestSuitesList.cmake after each build of ${TEST_PROGRAM}.\n")
set(count 0)
foreach(line IN LISTS lines)
  if(line MATCHES "^([A-Za-z0-9_/]+)\\.( |$)")
    set(suite "${CMAKE_MATCH_1}")
    string(APPEND content
      "add_test([=[${suite}]=] [=[${TEST_PROGRAM}]=] [=[--gtest_filter=${suite}.*]=])\n"
      "set_tests_properties([=[${suite}]=] PROPERTIES TIMEOUT ${TEST_TIMEOUT} WORKING_DIRECTORY [=[${TEST_DIR}]=])\n")
    math(EXPR count "${count} + 1")
  endif()
endforeach()
if(count EQUAL 0)
  message(FATAL_ERROR "${TEST_PROGRAM} lists no test suite")
endif()
file(WRITE "${CTEST_FILE}" "${content}")
