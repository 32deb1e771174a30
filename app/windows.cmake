# The window program. Reaches the groupware client through COM only; the
# stand-in is found through its registered COM server like the real client.
enable_language(RC)

add_executable(quenlow WIN32
  ${CMAKE_CURRENT_LIST_DIR}/main_win.cpp
  ${CMAKE_CURRENT_LIST_DIR}/fpUnit1.cpp
  ${CMAKE_CURRENT_LIST_DIR}/message_filter.cpp
  ${CMAKE_CURRENT_LIST_DIR}/quenlow.rc
)
target_compile_definitions(quenlow PRIVATE
  "QUENLOW_SUPPORT_ADDRESS=\"${QUENLOW_SUPPORT_ADDRESS}\""
  UNICODE _UNICODE WIN32_LEAN_AND_MEAN _WIN32_WINNT=0x0601 WINVER=0x0601)
# windres resolves the icon and bitmap paths from the script's folder.
set_source_files_properties(${CMAKE_CURRENT_LIST_DIR}/quenlow.rc PROPERTIES
  OBJECT_DEPENDS "${CMAKE_CURRENT_LIST_DIR}/quenlow.manifest;${CMAKE_CURRENT_LIST_DIR}/res/quenlow.ico;${CMAKE_CURRENT_LIST_DIR}/res/open.bmp;${CMAKE_CURRENT_LIST_DIR}/res/open_off.bmp")
target_link_libraries(quenlow PRIVATE
  quenlow_conversion quenlow_groupware
  comctl32 comdlg32 ole32 oleaut32 uuid gdi32 user32)
# windres looks up the icon, bitmaps and manifest named in quenlow.rc here.
target_include_directories(quenlow PRIVATE ${CMAKE_CURRENT_LIST_DIR})
