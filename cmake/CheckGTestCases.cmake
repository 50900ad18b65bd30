# Fails when a case of a shared test program runs under none of its tests:
# cmake -DPROGRAM=path -DFILTERS=pattern:pattern... -P CheckGTestCases.cmake
execute_process(COMMAND ${PROGRAM} --gtest_list_tests "--gtest_filter=-${FILTERS}"
                OUTPUT_VARIABLE listed RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${PROGRAM} --gtest_list_tests failed (${rc})")
endif()
# Case lines are indented under their suite's line.
string(REGEX MATCHALL "\n  [^\n]+" cases "${listed}")
if(cases)
  message(FATAL_ERROR "cases of ${PROGRAM} that no test runs:\n${listed}")
endif()
message(STATUS "every case of ${PROGRAM} runs under one of its tests")
