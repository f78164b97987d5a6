# The Linux files against the oldest distribution they claim: the symbol
# versions every file needs, and a Debian 11 userland (debootstrap, cached)
# loading each plug-in and playing it, bit for bit as this tree's build plays.
add_executable(old_userland_host old_userland_host.cpp)
target_include_directories(old_userland_host PRIVATE ${PROJECT_SOURCE_DIR}/vst3
    ${PROJECT_SOURCE_DIR}/clap ${PROJECT_SOURCE_DIR}/tests/support)
target_link_libraries(old_userland_host PRIVATE ${CMAKE_DL_LIBS})
thudmore_old_glibc(old_userland_host)
find_package(PkgConfig REQUIRED)
pkg_check_modules(SNDFILE REQUIRED IMPORTED_TARGET sndfile)
add_executable(release_wav_raw ${PROJECT_SOURCE_DIR}/tests/interop/wav_raw.cpp)
target_link_libraries(release_wav_raw PRIVATE PkgConfig::SNDFILE)

set(old_script ${CMAKE_CURRENT_SOURCE_DIR}/old_userland.sh)
foreach(case symbol_versions old_userland)
    add_test(NAME release_${case} COMMAND bash ${old_script} ${case})
    set_tests_properties(release_${case} PROPERTIES
        ENVIRONMENT "${env};RELEASE_WORK=${CMAKE_CURRENT_BINARY_DIR}/work/${case};RELEASE_OLD_HOST=$<TARGET_FILE:old_userland_host>;RELEASE_WAV_RAW=$<TARGET_FILE:release_wav_raw>;RELEASE_SO=$<TARGET_FILE:Thudmore>"
        LABELS release)
endforeach()
# The first run makes the userland from Debian's archive.
set_tests_properties(release_old_userland PROPERTIES TIMEOUT 1200)
