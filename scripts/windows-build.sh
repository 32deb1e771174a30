#!/usr/bin/env bash
# Cross-builds the Windows programs with MinGW-w64, the presets mingw-x86_64
# (into build/mingw-x86_64) and mingw-i686 (the release, into
# build/mingw-i686), both run by scripts/windows-test.sh under Wine, and
# packs each (quenlow-1.00-win64.zip, quenlow-1.00-win32.zip: the release).
#
#   scripts/windows-build.sh [x86_64|i686|all] [extra cmake -D options...]
set -euo pipefail
cd "$(dirname "$0")/.."

arches=${1:-all}
[[ $# -gt 0 ]] && shift

build_one() {
  local preset=mingw-$1
  shift
  local start=$SECONDS
  cmake --preset "$preset" "$@" >/dev/null
  cmake --build --preset "$preset"
  # The package is made from what was just built, so the tests can hold
  # its programs to the ones they ran.
  cmake --build --preset "$preset" --target package >/dev/null
  echo "windows-build: $preset built in $((SECONDS - start)) s (build/$preset)"
}

case $arches in
  x86_64|i686) build_one "$arches" "$@" ;;
  all)
    build_one x86_64 "$@"
    build_one i686 "$@"
    ;;
  *) echo "usage: $0 [x86_64|i686|all] [cmake options...]" >&2; exit 2 ;;
esac
