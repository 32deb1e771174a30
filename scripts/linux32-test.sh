#!/usr/bin/env bash
# The portable code's tests built for 32-bit x86 Linux and run under
# qemu-i386 (see scripts/win32-env.sh): size_t, pointers and the C
# library's file offsets as narrow as in the 32-bit Windows release; the
# scan choosing SSE2 at run time as the release does, the scalar build beside
# it, and the tests once more on a processor without SSE.
#
#   scripts/linux32-test.sh [ctest options...]
#
# Builds into build/linux32.
set -uo pipefail
cd "$(dirname "$0")/.." || exit 1
root=$PWD
build=${QUENLOW_BUILD_LINUX32:-$root/build/linux32}
jobs=${QUENLOW_JOBS:-$(nproc)}

# shellcheck source=win32-env.sh
source "$root/scripts/win32-env.sh"

start=$SECONDS
quenlow_x32_fetch || exit 1
cmake -S . -B "$build" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$root/cmake/toolchain-linux-i686.cmake" \
  -DQUENLOW_X32_HOME="$QUENLOW_X32_HOME" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DQUENLOW_BENCH=OFF >/dev/null || exit 1
ninja -C "$build" -j"$jobs" || exit 1
echo "linux32: built in $((SECONDS - start)) s"

# Tests that start the stand-in tool or the front-end start 32-bit
# programs themselves, which takes the kernel's handler.
trap quenlow_x32_binfmt_off EXIT
trap 'exit 130' INT TERM
quenlow_x32_binfmt_on "$$" || exit 1
start=$SECONDS
QEMU_LD_PREFIX=$X32_ML ctest --test-dir "$build" --output-on-failure -j"$jobs" "$@"
rc=$?
echo "linux32: tests ran in $((SECONDS - start)) s"
exit $rc
