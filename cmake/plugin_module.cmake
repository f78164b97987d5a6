# How the plug-ins' code is built, for every edition: the code a module is
# made of, and the module's link.

# Code that goes into a plug-in module: position-independent, and nothing
# visible beyond what the module's export list names. COVERAGE: in the clang
# ASan tree it carries coverage counters, so the fuzzers steer by its own
# branches; programs without libFuzzer get the sanitizer runtime's no-op hooks.
function(thudmore_module_code target)
    cmake_parse_arguments(arg "COVERAGE" "" "" ${ARGN})
    set_target_properties(${target} PROPERTIES
        POSITION_INDEPENDENT_CODE ON
        CXX_VISIBILITY_PRESET hidden
        VISIBILITY_INLINES_HIDDEN ON)
    if(arg_COVERAGE AND THUDMORE_SANITIZER STREQUAL "asan" AND CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
        target_compile_options(${target} PRIVATE -fsanitize=fuzzer-no-link)
    endif()
endfunction()

# A plug-in module's link. `exports` names what it exports: a .def file on
# Windows, a version script elsewhere. On Windows the C and C++ runtimes are
# linked in and the header has no link time, so the same sources give the same
# bytes. On Linux the C++ runtime and libgcc are linked in too, hidden behind
# the version script: the module needs only the C library (of glibc 2.31 or
# later, cmake/old_glibc.cmake), whatever libstdc++ the host has or has loaded
# first. Sanitizer runtimes are linked into the host program, not into the
# module, and a sanitizer tree links the C++ runtime as the host does, so the
# sanitizer sees one. A released module carries no symbols: smaller, and no
# build paths.
function(thudmore_module_link target exports)
    if(WIN32)
        target_sources(${target} PRIVATE ${exports})
        target_link_options(${target} PRIVATE -static -static-libgcc -static-libstdc++
            -Wl,--no-insert-timestamp)
    else()
        target_link_options(${target} PRIVATE -Wl,--version-script=${exports})
        set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS ${exports})
        if(THUDMORE_SANITIZER STREQUAL "")
            # What the module does not reach of the runtime's sections is
            # left out (a third of the VST 3 module).
            target_link_options(${target} PRIVATE -Wl,--no-undefined
                -static-libstdc++ -static-libgcc -Wl,--gc-sections)
            thudmore_old_glibc(${target})
        endif()
    endif()
    if(CMAKE_BUILD_TYPE STREQUAL "Release")
        target_link_options(${target} PRIVATE -s)
    endif()
endfunction()

# A Windows module's version resource: the version and maker Windows shows in
# the file's properties, with the module's own description and file name.
function(thudmore_version_resource target description filename)
    set(RC_DESCRIPTION ${description})
    set(RC_FILENAME ${filename})
    set(rc ${CMAKE_CURRENT_BINARY_DIR}/${target}_version.rc)
    configure_file(${PROJECT_SOURCE_DIR}/cmake/version.rc.in ${rc} @ONLY)
    target_sources(${target} PRIVATE ${rc})
endfunction()
