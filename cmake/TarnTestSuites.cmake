# Read by ctest (a TEST_INCLUDE_FILES entry of each test program): lists the
# program's tests and adds one ctest test per test suite. One process per
# suite instead of one per test: a sanitizer build's start (relocations, the
# shadow memory, the leak scan at exit) cost about half a second per process,
# more than most tests themselves.
# Each suite runs through TARN_RUN_SUITE (scripts/run-test-suite.sh).
# In: TARN_TEST_NAME, TARN_TEST_EXE, TARN_TEST_DIR, TARN_TEST_ENV, TARN_TEST_LIST
# (the listing's cache, remade when the program or this file is newer), TARN_RUN_SUITE.
if(NOT EXISTS "${TARN_TEST_EXE}")
  add_test("${TARN_TEST_NAME}_NOT_BUILT" "${TARN_TEST_NAME}_NOT_BUILT")
  return()
endif()

if(NOT EXISTS "${TARN_TEST_LIST}" OR "${TARN_TEST_EXE}" IS_NEWER_THAN "${TARN_TEST_LIST}"
   OR "${CMAKE_CURRENT_LIST_FILE}" IS_NEWER_THAN "${TARN_TEST_LIST}")
  execute_process(COMMAND "${TARN_TEST_EXE}" --gtest_list_tests
    WORKING_DIRECTORY "${TARN_TEST_DIR}" TIMEOUT 60
    OUTPUT_VARIABLE listing ERROR_VARIABLE listing_err RESULT_VARIABLE listed)
  if(NOT listed EQUAL 0)
    # Not cached: a program that cannot list its tests fails as one test.
    message(WARNING "${TARN_TEST_EXE} --gtest_list_tests: ${listed}\n${listing_err}")
    add_test("${TARN_TEST_NAME}_NOT_LISTED" "${CMAKE_COMMAND}" -E false)
    return()
  endif()
  set(content "")
  # "Suite." (a test suite) followed by "  Test" lines; anything else the
  # program printed on its standard output is skipped.
  string(REPLACE ";" "" listing "${listing}")
  string(REPLACE "\n" ";" lines "${listing}")
  set(suite "")
  set(suites "")
  foreach(line IN LISTS lines)
    if(line MATCHES "^([A-Za-z0-9_/]+)\\.( .*)?$")
      set(suite "${CMAKE_MATCH_1}")
    elseif(NOT suite STREQUAL "" AND line MATCHES "^  [A-Za-z0-9_]")
      list(FIND suites "${suite}" known)
      if(known EQUAL -1)
        list(APPEND suites "${suite}")
      endif()
    endif()
  endforeach()
  foreach(suite IN LISTS suites)
    set(test "${TARN_TEST_NAME}.${suite}")
    string(APPEND content
      "add_test([==[${test}]==] [==[${TARN_RUN_SUITE}]==] [==[${TARN_TEST_EXE}]==] [==[--gtest_filter=${suite}.*]==])\n"
      "set_tests_properties([==[${test}]==] PROPERTIES WORKING_DIRECTORY [==[${TARN_TEST_DIR}]==] "
      "ENVIRONMENT [==[${TARN_TEST_ENV}]==])\n")
  endforeach()
  file(WRITE "${TARN_TEST_LIST}" "${content}")
endif()
include("${TARN_TEST_LIST}")
