#!/usr/bin/env bash
# Opens Quenlow's window under Wine, in the test prefix with the stand-in
# COM server registered, so a person can try it. Uses $DISPLAY when it
# works (otherwise an Xvfb of its own, which nobody sees).
#
#   scripts/open-window.sh [EXPORT]   # EXPORT is shown as a hint, not typed in
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
build64=${QUENLOW_BUILD_WIN64:-$root/build/mingw-x86_64}
[[ -f $build64/app/quenlow.exe ]] || scripts/windows-build.sh x86_64
# shellcheck source=wine-env.sh
source "$root/scripts/wine-env.sh"
quenlow_wine_env "$build64"
if [[ -n ${1:-} ]]; then
  echo "Type or choose this file in the window: $(quenlow_wine_path "$1")" >&2
fi
echo "The stand-in's store: ${ZENMOOR_STANDIN_HOME:-its per-user default}" >&2
"$QUENLOW_WINE" "$build64/app/quenlow.exe"
