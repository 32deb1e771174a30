# The stand-in as a COM in-process server (zenmoor-standin-com.dll) and as a
# local server (zenmoor-standin-server.exe), plus the IDispatch adapter on
# its own so tests can serve objects of their own through the very same
# code.
include_guard(GLOBAL)
set(QUENLOW_STANDIN_COM_DIR ${CMAKE_CURRENT_LIST_DIR})

add_library(quenlow_standin_com_adapter STATIC
  ${QUENLOW_STANDIN_COM_DIR}/dispatch_server.cpp)
target_link_libraries(quenlow_standin_com_adapter PUBLIC quenlow_groupware)

# What the DLL and the executable share: the class object and where it is
# registered.
add_library(quenlow_standin_com_server STATIC
  ${QUENLOW_STANDIN_COM_DIR}/session_factory.cpp
  ${QUENLOW_STANDIN_COM_DIR}/registration.cpp)
target_link_libraries(quenlow_standin_com_server PUBLIC
  quenlow_standin_com_adapter quenlow_standin advapi32)

add_library(zenmoor_standin_com SHARED
  ${QUENLOW_STANDIN_COM_DIR}/server.cpp
  ${QUENLOW_STANDIN_COM_DIR}/zenmoor_standin.def)
target_link_libraries(zenmoor_standin_com PRIVATE quenlow_standin_com_server)
set_target_properties(zenmoor_standin_com PROPERTIES
  OUTPUT_NAME zenmoor-standin-com
  PREFIX ""
  # Beside the programs, where regsvr32 and the tests find it.
  RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin)
if(CMAKE_SIZEOF_VOID_P EQUAL 4)
  # The .def names the exports as COM looks them up (DllGetClassObject), while
  # 32-bit stdcall symbols are decorated (_DllGetClassObject@12): matching the
  # two is exactly what this fix-up does, so no need to hear about it.
  target_link_options(zenmoor_standin_com PRIVATE -Wl,--enable-stdcall-fixup)
endif()

add_executable(zenmoor_standin_server WIN32
  ${QUENLOW_STANDIN_COM_DIR}/local_server_main.cpp)
target_link_libraries(zenmoor_standin_server PRIVATE
  quenlow_standin_com_server ole32 oleaut32 shell32 user32)
set_target_properties(zenmoor_standin_server PROPERTIES
  OUTPUT_NAME zenmoor-standin-server
  RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin)
