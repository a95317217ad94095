# Run by CTest (not by the configure): lists the suites of one GoogleTest program and adds one
# test per suite, "<program>:<Suite>", which runs the suite's tests in one process. A test
# process of the sanitized GUI programs takes half a second to start and end (the libraries'
# relocations, QApplication, the leak check at exit), which was a third of the sanitized test
# run when every test had a process of its own. The list is kept beside the program and made
# again only when the program is newer.
#
# kiv_add_suites(<program> <list file> <working dir> <environment>)
function(kiv_add_suites program list workingDir environment)
    get_filename_component(name "${program}" NAME_WE)
    if(NOT EXISTS "${program}")
        add_test("${name}_NOT_BUILT" "${name}_NOT_BUILT")
        return()
    endif()
    if(NOT EXISTS "${list}" OR "${program}" IS_NEWER_THAN "${list}")
        execute_process(COMMAND "${program}" --gtest_list_tests
            WORKING_DIRECTORY "${workingDir}" TIMEOUT 60
            OUTPUT_VARIABLE listed ERROR_VARIABLE errors RESULT_VARIABLE result)
        if(NOT result EQUAL 0)
            message(FATAL_ERROR "${program} --gtest_list_tests failed (${result}):\n${listed}\n${errors}")
        endif()
        string(REPLACE "\n" ";" lines "${listed}")
        set(content "")
        foreach(line IN LISTS lines)
            # Suite lines start in the first column ("Suite." or "Prefix/Suite/0.  # TypeParam = ...");
            # the tests under them are indented.
            if(line MATCHES "^([^ #][^ ]*)\\.( |$)")
                set(suite "${CMAKE_MATCH_1}")
                string(APPEND content
                    "add_test([==[${name}:${suite}]==] [==[${program}]==] [==[--gtest_filter=${suite}.*]==])\n"
                    "set_tests_properties([==[${name}:${suite}]==] PROPERTIES WORKING_DIRECTORY "
                    "[==[${workingDir}]==] ENVIRONMENT [==[${environment}]==])\n")
            endif()
        endforeach()
        file(WRITE "${list}" "${content}")
    endif()
    include("${list}")
endfunction()
