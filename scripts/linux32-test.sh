#!/usr/bin/env bash
# The portable code's tests built for 32-bit x86 Linux and run under
# qemu-i386 (see scripts/win32-env.sh): size_t, pointers and the C
# library's file offsets as narrow as in the 32-bit Windows release; the
# scan choosing SSE2 at run time as the release does, the scalar build beside
# it, and the tests once more on a processor without SSE.
#
#   scripts/linux32-test.sh [ctest options...]
#
# The preset linux-i686, built into build/linux-i686.
set -uo pipefail
cd "$(dirname "$0")/.." || exit 1
jobs=${QUENLOW_JOBS:-$(nproc)}

start=$SECONDS
scripts/win32-env.sh fetch || exit 1
cmake --preset linux-i686 >/dev/null || exit 1
cmake --build --preset linux-i686 || exit 1
echo "linux32: built in $((SECONDS - start)) s"

start=$SECONDS
scripts/win32-env.sh run ctest --preset linux-i686 -j"$jobs" "$@"
rc=$?
echo "linux32: tests ran in $((SECONDS - start)) s"
exit $rc
