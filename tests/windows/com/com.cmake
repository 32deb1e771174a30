# COM tests, run under Wine: the client backend, the IDispatch adapter and
# the registered stand-in DLL. scripts/windows-test.sh prepares the Wine
# prefix (registration included) and runs them.
if(NOT TARGET gtest)
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
endif()

# The server under test; normally standin/CMakeLists.txt has brought it in.
include(${CMAKE_SOURCE_DIR}/standin/com/windows.cmake)

set(QUENLOW_COM_TESTS_DIR ${CMAKE_CURRENT_LIST_DIR})
add_executable(quenlow-com-tests
  ${QUENLOW_COM_TESTS_DIR}/com_test_main.cpp
  ${QUENLOW_COM_TESTS_DIR}/wire_test.cpp
  ${QUENLOW_COM_TESTS_DIR}/session_test.cpp
  ${QUENLOW_COM_TESTS_DIR}/run_paths_test.cpp
  ${QUENLOW_COM_TESTS_DIR}/run_test.cpp
  ${QUENLOW_COM_TESTS_DIR}/child_process.cpp
  ${QUENLOW_COM_TESTS_DIR}/local_server_test.cpp
  ${QUENLOW_COM_TESTS_DIR}/cross_process_test.cpp
  # The scan as the release builds it: the i686 compiler assumes no SSE2,
  # so this is where its choice at run time is checked.
  ${CMAKE_SOURCE_DIR}/tests/core/scan_test.cpp)
# quenlow_standin only for reading the store back; the session itself comes
# from the registered DLL. The conversion runs in child processes of the
# test program (see child_process.h).
target_link_libraries(quenlow-com-tests PRIVATE
  quenlow_conversion quenlow_groupware quenlow_standin_com_adapter quenlow_standin gtest
  shell32)
set_target_properties(quenlow-com-tests PROPERTIES
  RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin)
add_dependencies(quenlow-com-tests zenmoor_standin_com zenmoor_standin_server
  quenlow-com-bracket-server)

# Serves an object from another process for the tests of what crosses
# processes; found beside quenlow-com-tests.exe.
add_executable(quenlow-com-bracket-server ${QUENLOW_COM_TESTS_DIR}/bracket_server_main.cpp)
target_link_libraries(quenlow-com-bracket-server PRIVATE
  quenlow_standin_com_adapter ole32 oleaut32 uuid)
set_target_properties(quenlow-com-bracket-server PROPERTIES
  RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin)

# Runs through the script that prepares the Wine prefix and registers the
# DLL first: the system's Wine for x86_64, 32-bit Wine on qemu for i686.
if(CMAKE_SIZEOF_VOID_P EQUAL 8)
  add_test(NAME com_under_wine
    COMMAND bash ${CMAKE_SOURCE_DIR}/scripts/windows-test.sh com)
  set_tests_properties(com_under_wine PROPERTIES
    ENVIRONMENT "QUENLOW_BUILD_WIN64=${CMAKE_BINARY_DIR}"
    TIMEOUT 900)
else()
  add_test(NAME com_under_wine
    COMMAND bash ${CMAKE_SOURCE_DIR}/scripts/windows-test.sh com32)
  set_tests_properties(com_under_wine PROPERTIES
    ENVIRONMENT "QUENLOW_BUILD_WIN32=${CMAKE_BINARY_DIR}"
    TIMEOUT 900)
endif()
