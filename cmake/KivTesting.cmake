include(GoogleTest)

# How many test files one compiler run of a test program takes (a unity batch): each batch parses
# Qt, QCoro and GoogleTest once instead of once per file. 1 builds every file on its own.
set(KIV_TEST_UNITY_BATCH 4 CACHE STRING "Test files compiled together in one unity batch")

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
    # At the end of the folder, so that sources added with target_sources are batched too.
    cmake_language(EVAL CODE "cmake_language(DEFER CALL kiv_unity_batches [[${name}]])")
    gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
        PROPERTIES ENVIRONMENT "LSAN_OPTIONS=suppressions=${PROJECT_SOURCE_DIR}/testsupport/lsan.supp")
endfunction()

# Compiles the .cpp files of test program <target> in batches of KIV_TEST_UNITY_BATCH. CMake's own
# UNITY_BUILD includes each file by its absolute path, which differs in every clone and so defeats
# the compiler cache between clones; these batches include them relative to the build folder.
function(kiv_unity_batches target)
    get_target_property(sources ${target} SOURCES)
    set(units)
    foreach(source IN LISTS sources)
        if(source MATCHES "\\.cpp$")
            cmake_path(ABSOLUTE_PATH source BASE_DIRECTORY "${CMAKE_CURRENT_SOURCE_DIR}" NORMALIZE)
            list(APPEND units "${source}")
        endif()
    endforeach()
    list(LENGTH units count)
    if(KIV_TEST_UNITY_BATCH LESS 2 OR count LESS 2)
        return()
    endif()
    set(folder "${CMAKE_CURRENT_BINARY_DIR}/${target}_unity")
    set(batches)
    set(content "")
    set(taken 0)
    foreach(unit IN LISTS units)
        file(RELATIVE_PATH relative "${folder}" "${unit}")
        string(APPEND content "#include \"${relative}\"\n")
        math(EXPR taken "${taken} + 1")
        math(EXPR left "${count} - ${taken}")
        math(EXPR inBatch "${taken} % ${KIV_TEST_UNITY_BATCH}")
        if(inBatch EQUAL 0 OR left EQUAL 0)
            list(LENGTH batches index)
            set(batch "${folder}/batch${index}.cpp")
            # Written only when it changes, so that a new configure rebuilds nothing.
            file(CONFIGURE OUTPUT "${batch}" CONTENT "${content}" @ONLY)
            list(APPEND batches "${batch}")
            set(content "")
        endif()
    endforeach()
    set_source_files_properties(${units} PROPERTIES HEADER_FILE_ONLY ON)
    target_sources(${target} PRIVATE ${batches})
endfunction()
