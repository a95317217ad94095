# The Windows host (host/win32) as a build of its own inside this one: configured with the
# mingw-w64 toolchain in the folder win32/ of this build, built with every build of this one, and
# its tests, which run under wine, part of this build's CTest run.
find_program(KIV_MINGW_CXX x86_64-w64-mingw32-g++-posix)
find_program(KIV_MINGW_WINDRES x86_64-w64-mingw32-windres)
find_program(KIV_WINE wine)
if(NOT KIV_MINGW_CXX OR NOT KIV_MINGW_WINDRES OR NOT KIV_WINE)
    message(FATAL_ERROR "The Windows host needs mingw-w64 and wine, which scripts/setup installs "
                        "(or configure with -DKIV_WINDOWS_HOST=OFF to build without it)")
endif()

include(ExternalProject)
set(KIV_WIN32_BUILD ${CMAKE_BINARY_DIR}/win32)
# The inner build is small; two jobs keep it from adding to the outer build's load.
set(KIV_WIN32_JOBS 2 CACHE STRING "Parallel jobs of the Windows host's build")
ExternalProject_Add(kiv-win32
    SOURCE_DIR ${PROJECT_SOURCE_DIR}/host/win32
    BINARY_DIR ${KIV_WIN32_BUILD}
    CMAKE_ARGS
        --toolchain ${PROJECT_SOURCE_DIR}/cmake/mingw-w64.cmake
        -DCMAKE_BUILD_TYPE=Release
    BUILD_COMMAND ${CMAKE_COMMAND} --build ${KIV_WIN32_BUILD} -j ${KIV_WIN32_JOBS}
    INSTALL_COMMAND ""
    # Its own build decides what is out of date.
    BUILD_ALWAYS TRUE
    USES_TERMINAL_CONFIGURE TRUE
    USES_TERMINAL_BUILD TRUE)

# CTest reads the inner build's tests as a subfolder of this one's, once the inner build exists.
set(KIV_WIN32_TESTS_INCLUDE ${CMAKE_BINARY_DIR}/win32-tests.cmake)
file(WRITE ${KIV_WIN32_TESTS_INCLUDE}
    "if(EXISTS \"${KIV_WIN32_BUILD}/CTestTestfile.cmake\")\n"
    "  subdirs(\"${KIV_WIN32_BUILD}\")\n"
    "endif()\n")
set_property(DIRECTORY ${PROJECT_SOURCE_DIR} APPEND PROPERTY TEST_INCLUDE_FILES ${KIV_WIN32_TESTS_INCLUDE})
