# Makes the wine prefix that the tests of the Windows host run in (cmake -P, with WINE, WINESERVER
# and the test environment's WINEPREFIX). The graphics driver is "null", so that windows are made
# without a display; the key must be in place before the prefix's desktop starts, so the prefix's
# processes are let end once it is written.
foreach(variable WINE WINESERVER)
    if(NOT ${variable})
        message(FATAL_ERROR "${variable} is not set")
    endif()
endforeach()

# Wine's first start builds the whole prefix, which takes seconds, or minutes on a loaded machine.
execute_process(COMMAND ${WINE} wineboot --init TIMEOUT 240 RESULT_VARIABLE result)
if(NOT result EQUAL 0)
    message(FATAL_ERROR "wineboot failed: ${result}")
endif()
execute_process(COMMAND ${WINE} reg add "HKCU\\Software\\Wine\\Drivers" /v Graphics /d null /f
    TIMEOUT 120 RESULT_VARIABLE result OUTPUT_QUIET)
if(NOT result EQUAL 0)
    message(FATAL_ERROR "setting the null graphics driver failed: ${result}")
endif()
execute_process(COMMAND ${WINESERVER} -w TIMEOUT 120 RESULT_VARIABLE result)
if(NOT result EQUAL 0)
    message(FATAL_ERROR "the prefix's processes did not end: ${result}")
endif()
