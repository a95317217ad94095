# Unity batches: the .cpp files of each library and program are compiled a few at a time in one
# compiler run, which parses Qt, QCoro and the standard library once per batch instead of once per
# file. Header parsing is most of a file's compile time here (60-85 % of a library file's), so this
# halves the compile work of a cold build. CMake's own UNITY_BUILD includes each file by its
# absolute path, which differs in every clone and so defeats the compiler cache between clones;
# these batches include them relative to the build folder.
#
# Eight files a batch: a cold release build of the whole tree took 35 % less compiler time than
# with four (1554 s against 1007 s, the Windows host left out), which a fresh 2-core CI machine
# feels most; a changed file still recompiles only its own batch.
#
# Files of one batch share a translation unit: names in their anonymous namespaces must differ.
set(KIV_UNITY_BATCH 8 CACHE STRING "Source files compiled together in one unity batch (1: each on its own)")

# Compiles the .cpp files of <target> in batches of KIV_UNITY_BATCH. A file with options of its own
# (COMPILE_OPTIONS, COMPILE_DEFINITIONS, ...) or one that another target of the same folder also
# compiles stays on its own.
function(kiv_unity_batches target)
    get_target_property(sources ${target} SOURCES)
    get_target_property(sourceDir ${target} SOURCE_DIR)
    get_target_property(binaryDir ${target} BINARY_DIR)
    get_property(neighbours DIRECTORY ${sourceDir} PROPERTY BUILDSYSTEM_TARGETS)
    list(REMOVE_ITEM neighbours ${target})
    set(shared)
    foreach(other IN LISTS neighbours)
        get_target_property(otherSources ${other} SOURCES)
        if(otherSources)
            foreach(source IN LISTS otherSources)
                cmake_path(ABSOLUTE_PATH source BASE_DIRECTORY "${sourceDir}" NORMALIZE)
                list(APPEND shared "${source}")
            endforeach()
        endif()
    endforeach()
    set(units)
    foreach(source IN LISTS sources)
        if(NOT source MATCHES "\\.cpp$")
            continue()
        endif()
        cmake_path(ABSOLUTE_PATH source BASE_DIRECTORY "${sourceDir}" NORMALIZE)
        cmake_path(IS_PREFIX PROJECT_SOURCE_DIR "${source}" ours)
        if(NOT ours OR "${source}" IN_LIST shared)
            continue()
        endif()
        set(own)
        foreach(property COMPILE_OPTIONS COMPILE_DEFINITIONS COMPILE_FLAGS INCLUDE_DIRECTORIES)
            get_source_file_property(value "${source}" TARGET_DIRECTORY ${target} ${property})
            if(value)
                set(own ON)
            endif()
        endforeach()
        if(NOT own)
            list(APPEND units "${source}")
        endif()
    endforeach()
    list(LENGTH units count)
    if(KIV_UNITY_BATCH LESS 2 OR count LESS 2)
        return()
    endif()
    set(folder "${binaryDir}/${target}_unity")
    set(batches)
    set(content "")
    set(taken 0)
    foreach(unit IN LISTS units)
        file(RELATIVE_PATH relative "${folder}" "${unit}")
        string(APPEND content "#include \"${relative}\"\n")
        math(EXPR taken "${taken} + 1")
        math(EXPR left "${count} - ${taken}")
        math(EXPR inBatch "${taken} % ${KIV_UNITY_BATCH}")
        if(inBatch EQUAL 0 OR left EQUAL 0)
            list(LENGTH batches index)
            set(batch "${folder}/batch${index}.cpp")
            # Written only when it changes, so that a new configure rebuilds nothing.
            file(CONFIGURE OUTPUT "${batch}" CONTENT "${content}" @ONLY)
            list(APPEND batches "${batch}")
            set(content "")
        endif()
    endforeach()
    set_source_files_properties(${units} TARGET_DIRECTORY ${target} PROPERTIES HEADER_FILE_ONLY ON)
    # GCC takes an included .cpp for a header, and a coroutine frame there that holds a type of
    # the file's anonymous namespace for a type that other files could see.
    set_source_files_properties(${batches} TARGET_DIRECTORY ${target} PROPERTIES
        COMPILE_OPTIONS -Wno-subobject-linkage)
    target_sources(${target} PRIVATE ${batches})
endfunction()

# Batches every library and program of <folder> and the folders below it. Called once, at the end
# of the top-level CMakeLists.txt, when every target has all its sources.
function(kiv_unity_batches_below folder)
    get_property(targets DIRECTORY ${folder} PROPERTY BUILDSYSTEM_TARGETS)
    foreach(target IN LISTS targets)
        get_target_property(type ${target} TYPE)
        if(type MATCHES "^(STATIC_LIBRARY|SHARED_LIBRARY|OBJECT_LIBRARY|EXECUTABLE)$")
            kiv_unity_batches(${target})
        endif()
    endforeach()
    get_property(folders DIRECTORY ${folder} PROPERTY SUBDIRECTORIES)
    foreach(below IN LISTS folders)
        kiv_unity_batches_below(${below})
    endforeach()
endfunction()

# With the batches, CMake's compile_commands.json names the batches, not the files inside them, and
# an editor's language server finds no command for a source file. Every build adds one entry per
# file of each batch, made from its batch's command (scripts/compile-commands merge, a fraction of a
# second), and those of the Windows host's inner build; the test CompileCommands.* checks that every
# tracked .cpp that the build compiled has its own. Called once, after the batches are made.
function(kiv_compile_commands)
    find_program(KIV_PYTHON python3 REQUIRED)
    set(script ${PROJECT_SOURCE_DIR}/scripts/compile-commands)
    add_custom_target(kiv_compile_commands ALL
        COMMAND ${KIV_PYTHON} ${script} merge ${CMAKE_BINARY_DIR}
        VERBATIM)
    if(TARGET kiv-win32)
        add_dependencies(kiv_compile_commands kiv-win32)
    endif()
    add_test(NAME CompileCommands.everyCompiledSourceHasItsOwn
        COMMAND ${KIV_PYTHON} ${script} check ${CMAKE_BINARY_DIR})
    # Without a Ninja build to check against there is nothing to say.
    set_tests_properties(CompileCommands.everyCompiledSourceHasItsOwn PROPERTIES SKIP_RETURN_CODE 77)
endfunction()
