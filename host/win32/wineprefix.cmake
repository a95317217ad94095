# Makes the wine prefix that the tests of the Windows host run in, and starts the session they run
# in (cmake -P, with WINE, WINESERVER, START_DESKTOP and the test environment's WINEPREFIX). The
# graphics driver is "null", so that windows are made without a display; the key must be in place
# before the prefix's desktop starts, so the prefix's processes are let end once it is written.
foreach(variable WINE WINESERVER START_DESKTOP)
    if(NOT ${variable})
        message(FATAL_ERROR "${variable} is not set")
    endif()
endforeach()

# A session that an interrupted run left holds on and would never end by itself.
execute_process(COMMAND ${WINESERVER} -k TIMEOUT 120 OUTPUT_QUIET ERROR_QUIET)
execute_process(COMMAND ${WINESERVER} -w TIMEOUT 120)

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

# The session the tests run in, held with its desktop until the fixture's end stops it, so that it
# does not end and start again in a pause between two tests, and its desktop is started here alone.
# The holder outlives this script, so it may not hold its output pipes, or CTest would wait for them.
execute_process(COMMAND ${WINE} ${START_DESKTOP} TIMEOUT 300 RESULT_VARIABLE result
    INPUT_FILE /dev/null OUTPUT_FILE /dev/null ERROR_FILE /dev/null)
if(NOT result EQUAL 0)
    message(FATAL_ERROR "the session's desktop did not start: ${result}")
endif()
