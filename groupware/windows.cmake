# The Windows side of the groupware library: the system's code page and
# error texts, and the COM (IDispatch) wire.
target_sources(quenlow_groupware PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/system_win.cpp
  ${CMAKE_CURRENT_LIST_DIR}/com_backend.cpp
)
target_link_libraries(quenlow_groupware PUBLIC ole32 oleaut32 uuid)
