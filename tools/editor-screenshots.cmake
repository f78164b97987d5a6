# editor-screenshots: PNG pictures of the real DLL's editor, run under Wine by
# editor-screenshots.sh.
if(WIN32)
    add_executable(editor-screenshots ${CMAKE_CURRENT_LIST_DIR}/editor-screenshots.cpp)
    target_include_directories(editor-screenshots PRIVATE ${PROJECT_SOURCE_DIR}/src)
    target_include_directories(editor-screenshots SYSTEM PRIVATE /usr/include/stb)
    target_link_libraries(editor-screenshots PRIVATE user32 gdi32)
    target_link_options(editor-screenshots PRIVATE -static)
    add_dependencies(editor-screenshots Thudmore)
endif()
