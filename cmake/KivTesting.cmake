# kiv_add_test(<name> SOURCES <files...> LIBS <targets...> [GUI] [FIXTURES <folder>])
# One test program per folder's tests/. GUI tests get a QApplication on the offscreen platform,
# the others a QCoreApplication; both come from testsupport/. KIV_FIXTURES_DIR is the folder's own
# fixtures/ unless FIXTURES names another (tests of one library reading another's sample files).
function(kiv_add_test name)
    cmake_parse_arguments(ARG "GUI" "FIXTURES" "SOURCES;LIBS" ${ARGN})
    if(NOT ARG_FIXTURES)
        set(ARG_FIXTURES "${CMAKE_CURRENT_SOURCE_DIR}/fixtures")
    endif()
    add_executable(${name} ${ARG_SOURCES})
    if(ARG_GUI)
        target_link_libraries(${name} PRIVATE kiv_testmain_gui)
    else()
        target_link_libraries(${name} PRIVATE kiv_testmain_core)
    endif()
    target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gmock)
    target_compile_definitions(${name} PRIVATE
        KIV_FIXTURES_DIR="${ARG_FIXTURES}"
        KIV_TEST_OUTPUT_DIR="${CMAKE_BINARY_DIR}/test-output")
    # The test files themselves are mostly calls and expectations, which optimisation barely
    # speeds up but makes slow to compile; the code under test keeps its own level.
    if(KIV_SANITIZE)
        target_compile_options(${name} PRIVATE -O0)
    else()
        target_compile_options(${name} PRIVATE $<$<CONFIG:Release>:-O1>)
    endif()
    kiv_test_suites(${name})
endfunction()

# One CTest test per GoogleTest suite of <program> (cmake/KivTestSuites.cmake), listed when CTest
# starts, so that a new build needs no new configure.
function(kiv_test_suites program)
    set(prefix "${CMAKE_CURRENT_BINARY_DIR}/${program}")
    set(environment "LSAN_OPTIONS=suppressions=${PROJECT_SOURCE_DIR}/testsupport/lsan.supp")
    file(GENERATE OUTPUT "${prefix}_suites_include.cmake" CONTENT
        "include([==[${PROJECT_SOURCE_DIR}/cmake/KivTestSuites.cmake]==])\n\
kiv_add_suites([==[$<TARGET_FILE:${program}>]==] [==[${prefix}_suites.cmake]==] \
[==[${CMAKE_CURRENT_BINARY_DIR}]==] [==[${environment}]==])\n")
    set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${prefix}_suites_include.cmake")
endfunction()
