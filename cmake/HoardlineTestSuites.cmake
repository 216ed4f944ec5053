# hoardline_discover_test_suites(<target> [LABELS <label>...] [DISCOVERY_TIMEOUT <seconds>] [LONG_SUITES <suite>...])
#
# Registers one CTest test per GoogleTest suite of <target>, named after the suite, which runs the suite's
# cases in one process (--gtest_filter=<suite>.*); a failing case is named in the test's output. The suites
# are listed from the program right after it is linked, as gtest_discover_tests does. A process per suite
# instead of per case: starting a sanitizer-built test program costs about as much as most cases take, and a
# suite's shared fixture (SetUpTestSuite) is then made once, not once per case. A suite in LONG_SUITES waits on
# real time (a slowed link, a large database) and gets 15 minutes, as on a two-core machine it may need them.
set(HOARDLINE_TEST_SUITES_SCRIPT "${CMAKE_CURRENT_LIST_DIR}/HoardlineTestSuitesScript.cmake")

function(hoardline_discover_test_suites target)
    cmake_parse_arguments(PARSE_ARGV 1 arg "" "DISCOVERY_TIMEOUT" "LABELS;LONG_SUITES")
    if(NOT arg_DISCOVERY_TIMEOUT)
        set(arg_DISCOVERY_TIMEOUT 60)
    endif()
    get_property(emulator TARGET ${target} PROPERTY CROSSCOMPILING_EMULATOR)
    set(tests_file "${CMAKE_CURRENT_BINARY_DIR}/${target}_suites.cmake")
    set(include_file "${CMAKE_CURRENT_BINARY_DIR}/${target}_suites_include.cmake")
    add_custom_command(TARGET ${target} POST_BUILD
        BYPRODUCTS "${tests_file}"
        COMMAND "${CMAKE_COMMAND}"
                -D "TEST_EXECUTABLE=$<TARGET_FILE:${target}>"
                -D "TEST_EXECUTOR=${emulator}"
                -D "TEST_WORKING_DIR=${CMAKE_CURRENT_BINARY_DIR}"
                -D "TEST_LABELS=${arg_LABELS}"
                -D "TEST_LONG_SUITES=${arg_LONG_SUITES}"
                -D "TEST_DISCOVERY_TIMEOUT=${arg_DISCOVERY_TIMEOUT}"
                -D "CTEST_FILE=${tests_file}"
                -P "${HOARDLINE_TEST_SUITES_SCRIPT}"
        VERBATIM)
    file(WRITE "${include_file}"
        "if(EXISTS \"${tests_file}\")\n"
        "  include(\"${tests_file}\")\n"
        "else()\n"
        "  add_test(${target}_NOT_BUILT ${target}_NOT_BUILT)\n"
        "endif()\n")
    set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${include_file}")
endfunction()
