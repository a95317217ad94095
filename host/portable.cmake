# The host's portable logic, free of Qt and Win32: built into the Linux host and into the Windows
# host, and tested in both builds. Included by host/CMakeLists.txt and host/win32/CMakeLists.txt.
set(KIV_HOST_DIR ${CMAKE_CURRENT_LIST_DIR})

function(kiv_add_host_portable root)
    add_library(kiv_host_portable STATIC
        ${KIV_HOST_DIR}/startup.cpp
        ${KIV_HOST_DIR}/textconversion.cpp
        ${KIV_HOST_DIR}/windowrules.cpp)
    target_include_directories(kiv_host_portable PUBLIC ${root})
endfunction()

set(KIV_HOST_PORTABLE_TESTS ${KIV_HOST_DIR}/tests/hostlogic_test.cpp)
