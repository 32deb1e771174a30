#!/usr/bin/env bash
# Replaces docs/screenshot-window.png, the README's picture of the window,
# with the one the UI tests take. The tests themselves never write into the
# source tree; this is the one command that does, on purpose.
#
#   scripts/refresh-readme-picture.sh [BUILD_DIR]    (default build/mingw-x86_64)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/mingw-x86_64}
[[ -x $build/bin/quenlow-ui-tests.exe ]] || {
  echo "no UI test build in $build: run scripts/windows-build.sh x86_64 first" >&2
  exit 1
}
ctest --test-dir "$build" -R '^ui\.dll\.MainWindow\.' >/dev/null
shot=$build/ui-screenshots/ui-dll/screenshot-window.png
[[ -f $shot ]] || { echo "the UI tests took no picture of the window ($shot)" >&2; exit 1; }
cp -- "$shot" docs/screenshot-window.png
echo "docs/screenshot-window.png replaced by $shot"
