#!/usr/bin/env bash
# Cross-builds the Windows programs with MinGW-w64: x86_64 into build-win64/
# and i686 into build-win32/ (the release), both run by
# scripts/windows-test.sh under Wine.
#
#   scripts/windows-build.sh [x86_64|i686|all] [extra cmake -D options...]
set -euo pipefail
cd "$(dirname "$0")/.."

arches=${1:-all}
[[ $# -gt 0 ]] && shift
build_type=${QUENLOW_BUILD_TYPE:-Release}

build_one() {
  local arch=$1 dir=$2
  shift 2
  local start=$SECONDS
  cmake -S . -B "$dir" -G Ninja \
    -DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/toolchain-mingw-$arch.cmake" \
    -DCMAKE_BUILD_TYPE="$build_type" \
    -DQUENLOW_TESTS=ON "$@" >/dev/null
  cmake --build "$dir"
  echo "windows-build: $arch built in $((SECONDS - start)) s ($dir)"
}

case $arches in
  x86_64) build_one x86_64 build-win64 "$@" ;;
  i686) build_one i686 build-win32 "$@" ;;
  all)
    build_one x86_64 build-win64 "$@"
    build_one i686 build-win32 "$@"
    ;;
  *) echo "usage: $0 [x86_64|i686|all] [cmake options...]" >&2; exit 2 ;;
esac
