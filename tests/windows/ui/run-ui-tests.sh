#!/usr/bin/env bash
# Runs the UI tests: quenlow-ui-tests.exe starts quenlow.exe under Wine and
# drives it, against the stand-in COM server registered in the prefix.
#
#   tests/windows/ui/run-ui-tests.sh [BUILD_DIR] [gtest options...]
#
# BUILD_DIR is the x86_64 build (build-win64 by default) or the i686 one
# (build-win32, under 32-bit Wine through scripts/win32-env.sh). When the
# Wine environment is not set up yet, this sets it up and takes it down
# again afterwards.
#
# Everything runs inside a Wine virtual desktop, so windows get frames
# drawn without a window manager and screenshots look like the real thing.
# Screenshots end up in BUILD_DIR/ui-screenshots/*.png; the main window's
# is copied to docs/screenshot-window.png for the README, unless
# QUENLOW_UI_KEEP_DOCS=1.
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../../.." && pwd)
build=${1:-$root/build-win64}
[[ $# -gt 0 ]] && shift
[[ -d $build ]] || { echo "ui: no build directory $build" >&2; exit 1; }
build=$(readlink -f -- "$build")

bits=64
grep -q '^CMAKE_TOOLCHAIN_FILE.*i686' "$build/CMakeCache.txt" 2>/dev/null && bits=32
# shellcheck source=../../../scripts/win32-env.sh
source "$root/scripts/win32-env.sh"
own_env=0
if [[ -z ${WINEPREFIX:-} || -z ${QUENLOW_STANDIN_DLL:-} ]]; then
  own_env=$bits
  if [[ $bits == 32 ]]; then
    trap 'quenlow_win32_stop "$build"' EXIT
    quenlow_win32_env "$build" || exit 1
  else
    trap 'quenlow_wine_stop "$build"' EXIT
    quenlow_wine_env "$build" || exit 1
  fi
fi

driver=$build/bin/quenlow-ui-tests.exe
program=$build/app/quenlow.exe
tool=$build/standin/zenmoor-standin.exe
for f in "$driver" "$program" "$tool"; do
  [[ -f $f ]] || { echo "ui: not built: $f" >&2; exit 1; }
done

scratch=$build/ui-tests
shots=$build/ui-screenshots
rm -rf -- "$scratch" "$shots"
mkdir -p "$scratch" "$shots"

sample=$root/samples/organizer-export.txt
export QUENLOW_UI_PROGRAM=$(quenlow_wine_path "$program")
export QUENLOW_UI_STANDIN_TOOL=$(quenlow_wine_path "$tool")
export QUENLOW_UI_FIXTURES=$(quenlow_wine_path "$here/fixtures")
export QUENLOW_UI_SAMPLE=
[[ -f $sample ]] && QUENLOW_UI_SAMPLE=$(quenlow_wine_path "$sample")
export QUENLOW_UI_SCRATCH=$(quenlow_wine_path "$scratch")
export QUENLOW_UI_SHOTS=$(quenlow_wine_path "$shots")
unset ZENMOOR_STANDIN_HOME ZENMOOR_STANDIN_FAULTS ZENMOOR_STANDIN_STORE QUENLOW_TRACE_VIEW

# The desktop's explorer owns the driver, so the driver's report comes back
# through files rather than through wine's own exit code and output.
log=$scratch/driver.log
start=$SECONDS
timeout 900 "$QUENLOW_WINE" explorer /desktop=QuenlowUI,1024x768 \
  "$(quenlow_wine_path "$driver")" --gtest_color=no \
  "--gtest_output=xml:$(quenlow_wine_path "$scratch")\\results.xml" "$@" \
  >"$log" 2>&1
wine_rc=$?
sed -e 's/\r$//' "$log"
echo "ui: driver ran in $((SECONDS - start)) s"

rc=1
if [[ -f $scratch/results.xml ]]; then
  read -r tests failures errors skipped < <(
    sed -n 's/.*<testsuites tests="\([0-9]*\)" failures="\([0-9]*\)" disabled="[0-9]*" errors="\([0-9]*\)".*/\1 \2 \3/p' \
      "$scratch/results.xml" | head -n1
    ) || true
  skipped=$(grep -c '<skipped' "$scratch/results.xml" || true)
  if [[ -n ${tests:-} ]]; then
    bad=$((failures + errors))
    echo "ui: $((tests - bad - skipped)) passed, $bad failed, $skipped skipped"
    [[ $bad -eq 0 && $tests -gt 0 ]] && rc=0
  fi
else
  echo "ui: the driver wrote no results (wine exit $wine_rc)" >&2
fi

if command -v convert >/dev/null; then
  for bmp in "$shots"/*.bmp; do
    [[ -f $bmp ]] || continue
    convert "$bmp" "${bmp%.bmp}.png" && rm -f -- "$bmp"
  done
  if [[ -f $shots/screenshot-window.png && ${QUENLOW_UI_KEEP_DOCS:-0} != 1 ]]; then
    mkdir -p "$root/docs"
    cp -- "$shots/screenshot-window.png" "$root/docs/screenshot-window.png"
  fi
  ls "$shots"/*.png 2>/dev/null | sed 's/^/ui: screenshot /'
else
  echo "ui: ImageMagick's convert missing; screenshots left as BMP in $shots"
fi

exit $rc
