# The stand-in as a COM in-process server (zenmoor-standin-com.dll), plus
# the IDispatch adapter on its own so tests can serve objects of their own
# through the very same code.
include_guard(GLOBAL)
set(QUENLOW_STANDIN_COM_DIR ${CMAKE_CURRENT_LIST_DIR})

add_library(quenlow_standin_com_adapter STATIC
  ${QUENLOW_STANDIN_COM_DIR}/dispatch_server.cpp)
target_link_libraries(quenlow_standin_com_adapter PUBLIC quenlow_groupware)

add_library(zenmoor_standin_com SHARED
  ${QUENLOW_STANDIN_COM_DIR}/server.cpp
  ${QUENLOW_STANDIN_COM_DIR}/zenmoor_standin.def)
target_link_libraries(zenmoor_standin_com PRIVATE
  quenlow_standin_com_adapter quenlow_standin advapi32)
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
