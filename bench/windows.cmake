# The benchmark of conversions through COM, run under Wine by
# scripts/bench.sh against the stand-in's DLL and its local server.
add_executable(quenlow-com-bench ${CMAKE_CURRENT_LIST_DIR}/com_bench.cpp)
target_link_libraries(quenlow-com-bench PRIVATE quenlow_conversion quenlow_groupware
  ole32 oleaut32 uuid)
set_target_properties(quenlow-com-bench PROPERTIES
  RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin)
