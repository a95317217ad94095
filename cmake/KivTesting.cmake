include(GoogleTest)

# kiv_add_test(<name> SOURCES <files...> LIBS <targets...> [GUI])
# One test program per folder's tests/. GUI tests get a QApplication on the offscreen platform,
# the others a QCoreApplication; both come from testsupport/.
function(kiv_add_test name)
    cmake_parse_arguments(ARG "GUI" "" "SOURCES;LIBS" ${ARGN})
    add_executable(${name} ${ARG_SOURCES})
    if(ARG_GUI)
        target_link_libraries(${name} PRIVATE kiv_testmain_gui)
    else()
        target_link_libraries(${name} PRIVATE kiv_testmain_core)
    endif()
    target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gmock)
    target_compile_definitions(${name} PRIVATE
        KIV_FIXTURES_DIR="${CMAKE_CURRENT_SOURCE_DIR}/fixtures"
        KIV_TEST_OUTPUT_DIR="${CMAKE_BINARY_DIR}/test-output")
    gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
        PROPERTIES ENVIRONMENT "LSAN_OPTIONS=suppressions=${PROJECT_SOURCE_DIR}/testsupport/lsan.supp")
endfunction()
