# Ends the session that wineprefix.cmake started, once the last test is done (cmake -P, with
# WINESERVER and the test environment's WINEPREFIX).
if(NOT WINESERVER)
    message(FATAL_ERROR "WINESERVER is not set")
endif()
execute_process(COMMAND ${WINESERVER} -k TIMEOUT 120 OUTPUT_QUIET ERROR_QUIET)
execute_process(COMMAND ${WINESERVER} -w TIMEOUT 120 RESULT_VARIABLE result)
if(NOT result EQUAL 0)
    message(FATAL_ERROR "the prefix's processes did not end: ${result}")
endif()
