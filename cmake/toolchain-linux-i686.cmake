# 32-bit x86 Linux with the machine's own gcc and the 32-bit libraries that
# scripts/win32-env.sh unpacks under QUENLOW_X32_HOME; the programs run
# under its qemu-i386. 32 bits is what matters here: size_t, pointers and
# the C library's file offsets are as narrow as on 32-bit Windows.
# No -msse2, as in the Windows release: the scan chooses its SSE2 code at
# run time, and the scalar build is tested beside it anyway.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR i686)

if(NOT QUENLOW_X32_HOME)
  set(QUENLOW_X32_HOME "$ENV{QUENLOW_X32_HOME}")
endif()
if(NOT QUENLOW_X32_HOME)
  get_filename_component(QUENLOW_X32_HOME "${CMAKE_CURRENT_LIST_DIR}/../build/x32" ABSOLUTE)
endif()
set(QUENLOW_X32_HOME "${QUENLOW_X32_HOME}" CACHE PATH "Where scripts/win32-env.sh keeps the 32-bit runtime")
set(_ml "${QUENLOW_X32_HOME}/ml")
if(NOT EXISTS "${_ml}/usr/lib32/libc.so")
  message(FATAL_ERROR "no 32-bit libraries in ${_ml}: run scripts/win32-env.sh fetch")
endif()

set(CMAKE_C_COMPILER gcc)
set(CMAKE_CXX_COMPILER g++)
set(_gcc32 "${_ml}/usr/lib/gcc/x86_64-linux-gnu/12/32")
set(_flags "-m32 -B${_gcc32}/ -B${_ml}/usr/lib32/ \
-isystem ${_ml}/usr/include/x86_64-linux-gnu/c++/12/32 \
-idirafter ${_ml}/usr/include/x86_64-linux-gnu -idirafter /usr/include/x86_64-linux-gnu")
set(CMAKE_C_FLAGS_INIT "${_flags}")
set(CMAKE_CXX_FLAGS_INIT "${_flags}")
set(_link "-L${_gcc32} -L${_ml}/usr/lib32")
set(CMAKE_EXE_LINKER_FLAGS_INIT "${_link}")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "${_link}")

set(CMAKE_CROSSCOMPILING_EMULATOR "${QUENLOW_X32_HOME}/qemu/usr/bin/qemu-i386;-L;${_ml}")
