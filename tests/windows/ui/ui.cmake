# The window program driven from outside under Wine. Run by
# tests/windows/ui/run-ui-tests.sh, which prepares the Wine prefix through
# scripts/wine-env.sh and tells the driver where everything is.
if(NOT TARGET gtest)
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
endif()

set(QUENLOW_UI_TESTS_DIR ${CMAKE_CURRENT_LIST_DIR})
add_executable(quenlow-ui-tests
  ${QUENLOW_UI_TESTS_DIR}/ui_tests.cpp
  ${QUENLOW_UI_TESTS_DIR}/slow_server_tests.cpp
  ${QUENLOW_UI_TESTS_DIR}/ui_harness.cpp)
target_compile_definitions(quenlow-ui-tests PRIVATE
  "QUENLOW_SUPPORT_ADDRESS=\"${QUENLOW_SUPPORT_ADDRESS}\""
  UNICODE _UNICODE _WIN32_WINNT=0x0601 WINVER=0x0601)
target_link_libraries(quenlow-ui-tests PRIVATE quenlow_common gtest_main gtest user32 gdi32)
set_target_properties(quenlow-ui-tests PROPERTIES
  RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin)
# The window program with its view trace: the same sources as quenlow.exe,
# for the tests that follow captions and cursors through the trace file.
quenlow_window_program(quenlow-traced)
target_compile_definitions(quenlow-traced PRIVATE QUENLOW_TRACED_BUILD)
set_target_properties(quenlow-traced PROPERTIES
  RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin)

# The hook the driver puts on quenlow's thread to read the cursors the
# window sets (see cursor_probe.cpp).
add_library(quenlow-cursor-probe SHARED ${QUENLOW_UI_TESTS_DIR}/cursor_probe.cpp)
target_compile_definitions(quenlow-cursor-probe PRIVATE UNICODE _UNICODE)
target_link_libraries(quenlow-cursor-probe PRIVATE user32)
# The driver looks the hook up by its plain name; a 32-bit build would
# otherwise export the stdcall-decorated CursorProbeHook@12.
target_link_options(quenlow-cursor-probe PRIVATE -Wl,--kill-at)
set_target_properties(quenlow-cursor-probe PROPERTIES
  PREFIX "" RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin)

# What the driver starts and reads: the program (release and traced), its
# headless front-end, the stand-in's COM server (registered by
# scripts/wine-env.sh) and its store tool.
add_dependencies(quenlow-ui-tests quenlow quenlow-traced quenlow-cli quenlow-cursor-probe
  zenmoor-standin)
if(TARGET zenmoor_standin_server)
  add_dependencies(quenlow-ui-tests zenmoor_standin_server)
endif()
if(TARGET zenmoor_standin_com)
  add_dependencies(quenlow-ui-tests zenmoor_standin_com)
endif()
