# editor-screenshots: PNG pictures of the real DLL's editor, run under Wine by
# editor-screenshots.sh.
if(WIN32)
    # Finding the editor window and reading its pixels; the editor tests use it too.
    add_library(editor_window STATIC ${CMAKE_CURRENT_LIST_DIR}/editor_window.cpp)
    target_include_directories(editor_window PUBLIC ${CMAKE_CURRENT_LIST_DIR})
    target_link_libraries(editor_window PUBLIC user32 gdi32)

    add_executable(editor-screenshots ${CMAKE_CURRENT_LIST_DIR}/editor-screenshots.cpp)
    target_include_directories(editor-screenshots PRIVATE ${PROJECT_SOURCE_DIR}/src)
    target_include_directories(editor-screenshots SYSTEM PRIVATE /usr/include/stb)
    target_link_libraries(editor-screenshots PRIVATE editor_window)
    target_link_options(editor-screenshots PRIVATE -static)
    add_dependencies(editor-screenshots Thudmore)
endif()
