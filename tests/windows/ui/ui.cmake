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
target_link_libraries(quenlow-ui-tests PRIVATE gtest_main gtest user32 gdi32)
set_target_properties(quenlow-ui-tests PROPERTIES
  RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin)
# What the driver starts and reads: the program, the stand-in's COM server
# (registered by scripts/wine-env.sh) and its store tool.
add_dependencies(quenlow-ui-tests quenlow zenmoor-standin)
if(TARGET zenmoor_standin_server)
  add_dependencies(quenlow-ui-tests zenmoor_standin_server)
endif()
if(TARGET zenmoor_standin_com)
  add_dependencies(quenlow-ui-tests zenmoor_standin_com)
endif()
