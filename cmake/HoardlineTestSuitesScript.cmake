# Writes CTEST_FILE: one add_test per GoogleTest suite that TEST_EXECUTABLE lists (see HoardlineTestSuites.cmake).
execute_process(
    COMMAND ${TEST_EXECUTOR} "${TEST_EXECUTABLE}" --gtest_list_tests
    WORKING_DIRECTORY "${TEST_WORKING_DIR}"
    TIMEOUT ${TEST_DISCOVERY_TIMEOUT}
    OUTPUT_VARIABLE listing
    RESULT_VARIABLE result)
if(NOT result EQUAL 0)
    message(FATAL_ERROR "Listing the tests of ${TEST_EXECUTABLE} failed (${result}):\n${listing}")
endif()

# A suite line is "Name." (typed suites add "  # TypeParam = …"); its cases follow, indented by two spaces.
string(REPLACE ";" "\\;" listing "${listing}")
string(REPLACE "\n" ";" lines "${listing}")
set(suites "")
set(suite "")
foreach(line IN LISTS lines)
    if(line MATCHES "^([^ #][^ ]*)\\.( +#.*)?$")
        set(suite "${CMAKE_MATCH_1}")
        if(NOT suite MATCHES "^DISABLED_")
            list(APPEND suites "${suite}")
            set(cases_${suite} 0)
        endif()
    elseif(line MATCHES "^  [^ ]" AND DEFINED cases_${suite})
        math(EXPR cases_${suite} "${cases_${suite}} + 1")
    endif()
endforeach()

set(content "")
foreach(suite IN LISTS suites)
    # The per-test limit of the presets (300 s) was meant for one case; a suite gets a minute more per case.
    math(EXPR timeout "300 + 60 * (${cases_${suite}} - 1)")
    list(FIND TEST_LONG_SUITES "${suite}" long)
    if(NOT long EQUAL -1)
        set(timeout 900)
    endif()
    string(APPEND content
        "add_test([=[${suite}]=] ${TEST_EXECUTOR} [==[${TEST_EXECUTABLE}]==] [==[--gtest_filter=${suite}.*]==])\n"
        "set_tests_properties([=[${suite}]=] PROPERTIES WORKING_DIRECTORY [==[${TEST_WORKING_DIR}]==]"
        " TIMEOUT ${timeout} LABELS [==[${TEST_LABELS}]==])\n")
endforeach()
file(WRITE "${CTEST_FILE}" "${content}")
