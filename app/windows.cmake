# The window program. Reaches the groupware client through COM only; the
# stand-in is found through its registered COM server like the real client.
enable_language(RC)

# One window program target. `quenlow` is the release; the UI tests build a
# second one from the same sources with their trace switched on, so the
# release itself carries no test seam.
function(quenlow_window_program name)
  set(QUENLOW_APP_DIR ${CMAKE_CURRENT_FUNCTION_LIST_DIR})
  add_executable(${name} WIN32
    ${QUENLOW_APP_DIR}/main_win.cpp
    ${QUENLOW_APP_DIR}/fpUnit1.cpp
    ${QUENLOW_APP_DIR}/error_box.cpp
    ${QUENLOW_APP_DIR}/system_fonts.cpp
    ${QUENLOW_APP_DIR}/view_trace.cpp
    ${QUENLOW_APP_DIR}/message_filter.cpp
    ${QUENLOW_APP_DIR}/quenlow.rc
  )
  target_compile_definitions(${name} PRIVATE
    "QUENLOW_SUPPORT_ADDRESS=\"${QUENLOW_SUPPORT_ADDRESS}\""
    UNICODE _UNICODE WIN32_LEAN_AND_MEAN _WIN32_WINNT=0x0601 WINVER=0x0601)
  target_link_libraries(${name} PRIVATE
    quenlow_conversion quenlow_groupware
    comctl32 comdlg32 ole32 oleaut32 uuid gdi32 user32)
  # windres looks up the icon, bitmaps and manifest named in quenlow.rc here.
  target_include_directories(${name} PRIVATE ${QUENLOW_APP_DIR})
  # windres resolves the icon and bitmap paths from the script's folder.
  set_source_files_properties(${QUENLOW_APP_DIR}/quenlow.rc
    TARGET_DIRECTORY ${name} PROPERTIES
    OBJECT_DEPENDS "${QUENLOW_APP_DIR}/quenlow.manifest;${QUENLOW_APP_DIR}/res/quenlow.ico;${QUENLOW_APP_DIR}/res/open.bmp;${QUENLOW_APP_DIR}/res/open_off.bmp")
endfunction()

quenlow_window_program(quenlow)
