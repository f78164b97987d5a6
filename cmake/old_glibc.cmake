# The Linux files that ship (the plug-in modules, the render tool and the
# release tests' host) run on glibc 2.31 (Debian 11, Ubuntu 20.04) and later:
# each call whose default version is newer is wrapped and bound to its older
# version (compat/old_glibc.c), and a program starts through the older
# __libc_start_main (compat/program_start.c). The release test of symbol
# versions fails on anything newer. Sanitizer trees are left as they are: their
# runtimes intercept these calls themselves.
set(THUDMORE_OLD_GLIBC_WRAPPED pthread_sigmask pthread_once __pthread_key_create
    pthread_key_create pthread_key_delete pthread_getspecific pthread_setspecific
    pthread_rwlock_rdlock pthread_rwlock_wrlock pthread_rwlock_unlock pthread_create
    pthread_join pthread_detach __libc_single_threaded
    arc4random _dl_find_object dlopen dlsym dlclose dlerror stat lstat fstat)

function(thudmore_old_glibc target)
    if(WIN32 OR NOT THUDMORE_SANITIZER STREQUAL "")
        return()
    endif()
    target_sources(${target} PRIVATE $<TARGET_OBJECTS:thudmore_old_glibc>)
    get_target_property(type ${target} TYPE)
    if(type STREQUAL "EXECUTABLE")
        target_sources(${target} PRIVATE $<TARGET_OBJECTS:thudmore_program_start>)
        # The C++ runtime in too, as in the modules: Debian 11's is GCC 10's,
        # without (for one) the float to_chars and from_chars.
        target_link_options(${target} PRIVATE -Wl,--wrap=__libc_start_main
            -static-libstdc++ -static-libgcc -Wl,--gc-sections)
    endif()
    foreach(name ${THUDMORE_OLD_GLIBC_WRAPPED})
        target_link_options(${target} PRIVATE -Wl,--wrap=${name})
    endforeach()
    # Where the older versions of those calls live on a glibc before 2.34 (on a
    # newer one, empty libraries kept for this).
    target_link_libraries(${target} PRIVATE
        -Wl,--push-state,--no-as-needed -l:libdl.so.2 -l:libpthread.so.0 -Wl,--pop-state)
endfunction()
