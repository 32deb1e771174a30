# The header-only libraries from Debian's archive (nlohmann-json3-dev,
# libcli11-dev), as targets. A MinGW-w64 build must not search the host's
# /usr/include as a whole, so only these two folders are linked into a
# folder of the build tree and that folder is put on the include path.
find_path(QUENLOW_JSON_INCLUDE nlohmann/json.hpp PATHS /usr/include NO_CMAKE_FIND_ROOT_PATH)
find_path(QUENLOW_CLI11_INCLUDE CLI/CLI.hpp PATHS /usr/include NO_CMAKE_FIND_ROOT_PATH)
if(NOT QUENLOW_JSON_INCLUDE OR NOT QUENLOW_CLI11_INCLUDE)
  message(FATAL_ERROR "nlohmann-json or CLI11 headers missing: run scripts/install-deps.sh")
endif()
set(QUENLOW_HEADER_LIBS ${CMAKE_BINARY_DIR}/header-libraries)
file(MAKE_DIRECTORY ${QUENLOW_HEADER_LIBS})
file(CREATE_LINK ${QUENLOW_JSON_INCLUDE}/nlohmann ${QUENLOW_HEADER_LIBS}/nlohmann SYMBOLIC)
file(CREATE_LINK ${QUENLOW_CLI11_INCLUDE}/CLI ${QUENLOW_HEADER_LIBS}/CLI SYMBOLIC)

add_library(quenlow_json INTERFACE)
target_include_directories(quenlow_json SYSTEM INTERFACE ${QUENLOW_HEADER_LIBS})
add_library(quenlow_cli11 INTERFACE)
target_include_directories(quenlow_cli11 SYSTEM INTERFACE ${QUENLOW_HEADER_LIBS})
