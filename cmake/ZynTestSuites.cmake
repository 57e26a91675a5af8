# One ctest entry per GoogleTest suite of a test program.
#
# GoogleTest's own discovery gives every test case an entry, so a program
# starts once per case: with sanitizers a start costs a few tenths of a second
# of processor time, and the unit tests have about five cases per suite. One
# entry per suite starts the program about a fifth as often, while `ctest -N`
# and `ctest -R` still name what runs, and a failing case is named in the
# entry's output ("[  FAILED  ] Suite.Case"). The cases of one suite share a
# process, as they do when the program is run by hand.
#
# The suites are listed after each build of the program (--gtest_list_tests),
# so a new suite needs no configure run.

set(ZYN_TEST_SUITES_SCRIPT ${CMAKE_CURRENT_LIST_DIR}/ZynTestSuitesList.cmake)

# zyn_test_suites(<target> TIMEOUT <seconds per suite>)
function(zyn_test_suites target)
  cmake_parse_arguments(arg "" "TIMEOUT" "" ${ARGN})
  if(NOT arg_TIMEOUT)
    set(arg_TIMEOUT 600)
  endif()
  set(ctest_file "${CMAKE_CURRENT_BINARY_DIR}/${target}_suites.cmake")
  set(include_file "${CMAKE_CURRENT_BINARY_DIR}/${target}_include.cmake")
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND ${CMAKE_COMMAND} -D "TEST_PROGRAM=$<TARGET_FILE:${target}>" -D "CTEST_FILE=${ctest_file}"
            -D "TEST_TIMEOUT=${arg_TIMEOUT}" -D "TEST_DIR=${CMAKE_CURRENT_BINARY_DIR}"
            -P ${ZYN_TEST_SUITES_SCRIPT}
    BYPRODUCTS ${ctest_file}
    VERBATIM)
  # Until the program is built, ctest shows one entry that says so.
  file(WRITE ${include_file}
       "if(EXISTS \"${ctest_file}\")\n"
       "  include(\"${ctest_file}\")\n"
       "else()\n"
       "  add_test(${target}_NOT_BUILT ${target}_NOT_BUILT)\n"
       "endif()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${include_file})
endfunction()
