#!/bin/bash
# Builds everything and runs every test: native tests, then the Windows
# builds and the tests under Wine. Installs what is missing first.
set -euo pipefail
cd "$(dirname "$0")/.."
root="$PWD"
jobs="$(nproc)"

step() { printf '\n=== %s (at %d s)\n' "$*" "$SECONDS"; }

step "dependencies"
scripts/install-deps.sh all

step "native build and tests"
cmake -S . -B build/native -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
ninja -C build/native
ctest --test-dir build/native --output-on-failure -j"$jobs"

step "native tests under AddressSanitizer and UndefinedBehaviorSanitizer (clang)"
CC=clang CXX=clang++ cmake -S . -B build/asan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DQUENLOW_SANITIZE=ON -DQUENLOW_BENCH=OFF >/dev/null
ninja -C build/asan
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --test-dir build/asan --output-on-failure -j"$jobs"

if [ -x scripts/windows-build.sh ] && [ -x scripts/windows-test.sh ]; then
  step "Windows builds (x86_64 and i686)"
  scripts/windows-build.sh
  step "tests under Wine: x86_64, then i686 under 32-bit Wine on qemu"
  scripts/windows-test.sh
fi

step "32-bit x86 Linux build of the portable code and its tests, under qemu"
scripts/linux32-test.sh

step "all tests passed"
