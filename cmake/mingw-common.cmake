# What both MinGW-w64 toolchain files share; they set CMAKE_SYSTEM_PROCESSOR
# and QUENLOW_MINGW_TRIPLET first.
# The posix-threads flavour of the compilers, because the win32 flavour of
# GCC 12 has no std::thread or std::mutex; with the static link the
# top-level CMakeLists.txt asks for, winpthread ends up inside the binary
# rather than as a DLL beside it.
set(CMAKE_SYSTEM_NAME Windows)

find_program(CMAKE_C_COMPILER NAMES ${QUENLOW_MINGW_TRIPLET}-gcc-posix ${QUENLOW_MINGW_TRIPLET}-gcc REQUIRED)
find_program(CMAKE_CXX_COMPILER NAMES ${QUENLOW_MINGW_TRIPLET}-g++-posix ${QUENLOW_MINGW_TRIPLET}-g++ REQUIRED)
find_program(CMAKE_RC_COMPILER NAMES ${QUENLOW_MINGW_TRIPLET}-windres REQUIRED)

set(CMAKE_FIND_ROOT_PATH /usr/${QUENLOW_MINGW_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
