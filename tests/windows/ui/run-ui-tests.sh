#!/usr/bin/env bash
# Runs the UI tests: quenlow-ui-tests.exe starts quenlow.exe under Wine and
# drives it, against the stand-in COM server registered in the prefix.
#
#   tests/windows/ui/run-ui-tests.sh [BUILD_DIR] [gtest options...]
#
# BUILD_DIR is the x86_64 build (build/mingw-x86_64 by default) or the i686
# one (build/mingw-i686, under 32-bit Wine through scripts/win32-env.sh). When the
# Wine environment is not set up yet, this sets it up and takes it down
# again afterwards.
#
# Everything runs inside a Wine virtual desktop, so windows get frames
# drawn without a window manager and screenshots look like the real thing.
# Screenshots end up in BUILD_DIR/ui-screenshots/*.png, never in the source
# tree; scripts/refresh-readme-picture.sh copies the main window's into
# docs/ when the README's picture is to change.
#
# After the main pass at 96 DPI the window's layout test runs again at 120
# and 144 DPI (QUENLOW_UI_DPIS="120 144"; empty for none), with a
# screenshot at each.
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../../.." && pwd)
build=${1:-$root/build/mingw-x86_64}
[[ $# -gt 0 ]] && shift
[[ -d $build ]] || { echo "ui: no build directory $build" >&2; exit 1; }
build=$(readlink -f -- "$build")

bits=64
grep -q '^CMAKE_TOOLCHAIN_FILE.*i686' "$build/CMakeCache.txt" 2>/dev/null && bits=32
# shellcheck source=../../../scripts/win32-env.sh
source "$root/scripts/win32-env.sh"
own_env=0
# Takes down the Wine environment this script set up, if it did.
stop_env() {
  case $own_env in
    32) quenlow_win32_stop "$build" ;;
    64) quenlow_wine_stop "$build" ;;
  esac
}
if [[ -z ${WINEPREFIX:-} || -z ${QUENLOW_STANDIN_DLL:-} ]]; then
  own_env=$bits
  trap stop_env EXIT
  if [[ $bits == 32 ]]; then
    quenlow_win32_env "$build" || exit 1
  else
    quenlow_wine_env "$build" || exit 1
  fi
fi

driver=$build/bin/quenlow-ui-tests.exe
program=$build/app/quenlow.exe
traced=$build/bin/quenlow-traced.exe
cli=$build/app/quenlow-cli.exe
probe=$build/bin/quenlow-cursor-probe.dll
tool=$build/standin/zenmoor-standin.exe
for f in "$driver" "$program" "$traced" "$cli" "$probe" "$tool"; do
  [[ -f $f ]] || { echo "ui: not built: $f" >&2; exit 1; }
done

scratch=$build/ui-tests
shots=$build/ui-screenshots
rm -rf -- "$scratch" "$shots"
mkdir -p "$scratch" "$shots"

sample=$root/samples/organizer-export.txt
export QUENLOW_UI_PROGRAM=$(quenlow_wine_path "$program")
export QUENLOW_UI_TRACED_PROGRAM=$(quenlow_wine_path "$traced")
export QUENLOW_UI_CLI=$(quenlow_wine_path "$cli")
export QUENLOW_UI_CURSOR_PROBE=$(quenlow_wine_path "$probe")
export QUENLOW_UI_STANDIN_TOOL=$(quenlow_wine_path "$tool")
export QUENLOW_UI_FIXTURES=$(quenlow_wine_path "$here/fixtures")
export QUENLOW_UI_SAMPLE=
[[ -f $sample ]] && QUENLOW_UI_SAMPLE=$(quenlow_wine_path "$sample")
export QUENLOW_UI_SCRATCH=$(quenlow_wine_path "$scratch")
export QUENLOW_UI_SHOTS=$(quenlow_wine_path "$shots")
unset ZENMOOR_STANDIN_HOME ZENMOOR_STANDIN_FAULTS ZENMOOR_STANDIN_STORE QUENLOW_TRACE_VIEW \
  QUENLOW_UI_CURSOR_LOG

# The system DPI. Wine (8.0) takes it from HKCU\Control Panel\Desktop
# LogPixels, falling back to LogPixels under HKLM\...\Hardware
# Profiles\Current\Software\Fonts, each time a process starts: both are set,
# so neither wins over the other, and no restart is needed. 96 is put back
# as a fresh prefix has it (the per-user value absent) after the DPI passes,
# or at the next run when one was interrupted.
fonts_key='HKLM\System\CurrentControlSet\Hardware Profiles\Current\Software\Fonts'
desktop_key='HKCU\Control Panel\Desktop'
set_dpi() {
  "$QUENLOW_WINE" reg add "$fonts_key" /v LogPixels /t REG_DWORD /d "$1" /f >/dev/null 2>&1 &&
  if [[ $1 == 96 ]]; then
    "$QUENLOW_WINE" reg delete "$desktop_key" /v LogPixels /f >/dev/null 2>&1 || true
  else
    "$QUENLOW_WINE" reg add "$desktop_key" /v LogPixels /t REG_DWORD /d "$1" /f >/dev/null 2>&1
  fi
}
trap 'set_dpi 96; stop_env' EXIT
set_dpi 96 || { echo "ui: cannot set the DPI in the prefix" >&2; exit 1; }

# One pass of the driver at a DPI: run_pass NAME DPI [gtest options...].
# Its time limit only ends a hang, with room for a machine kept busy by
# other work.
# The desktop's explorer owns the driver, so the driver's report comes back
# through files rather than through wine's own exit code and output.
# Each pass has a desktop of its own name: the previous pass's desktop may
# still be closing when the next starts, and a program put on a desktop that
# goes away under it cannot make its window.
total_passed=0
total_bad=0
total_skipped=0
rc=0
run_pass() {
  local name=$1 dpi=$2
  shift 2
  local log=$scratch/driver-$name.log results=$scratch/results-$name.xml
  local start=$SECONDS
  if ! set_dpi "$dpi"; then
    echo "ui: cannot set the DPI to $dpi" >&2
    rc=1
    return
  fi
  QUENLOW_UI_DPI=$dpi timeout 2700 "$QUENLOW_WINE" explorer "/desktop=QuenlowUI-$name,1024x768" \
    "$(quenlow_wine_path "$driver")" --gtest_color=no \
    "--gtest_output=xml:$(quenlow_wine_path "$results")" "$@" \
    >"$log" 2>&1
  local wine_rc=$?
  sed -e 's/\r$//' "$log"
  echo "ui: $name pass ($dpi DPI) ran in $((SECONDS - start)) s"
  if [[ ! -f $results ]]; then
    echo "ui: the driver wrote no results in the $name pass (wine exit $wine_rc)" >&2
    rc=1
    return
  fi
  local tests failures errors skipped
  read -r tests failures errors < <(
    sed -n 's/.*<testsuites tests="\([0-9]*\)" failures="\([0-9]*\)" disabled="[0-9]*" errors="\([0-9]*\)".*/\1 \2 \3/p' \
      "$results" | head -n1
    ) || true
  skipped=$(grep -c '<skipped' "$results" || true)
  if [[ -z ${tests:-} || $tests -eq 0 ]]; then
    echo "ui: no tests ran in the $name pass" >&2
    rc=1
    return
  fi
  total_passed=$((total_passed + tests - failures - errors - skipped))
  total_bad=$((total_bad + failures + errors))
  total_skipped=$((total_skipped + skipped))
}

run_pass main 96 "$@"
# The window again at 125% and 150%: its layout, font and texts.
for dpi in ${QUENLOW_UI_DPIS-120 144}; do
  run_pass "dpi$dpi" "$dpi" --gtest_filter=MainWindow.LayoutAndFontScaleWithTheSystemDpi
done
set_dpi 96 || { echo "ui: could not put the DPI back to 96" >&2; rc=1; }

echo "ui: $total_passed passed, $total_bad failed, $total_skipped skipped"
[[ $total_bad -ne 0 ]] && rc=1

if command -v convert >/dev/null; then
  for bmp in "$shots"/*.bmp; do
    [[ -f $bmp ]] || continue
    convert "$bmp" "${bmp%.bmp}.png" && rm -f -- "$bmp"
  done
  ls "$shots"/*.png 2>/dev/null | sed 's/^/ui: screenshot /'
else
  echo "ui: ImageMagick's convert missing; screenshots left as BMP in $shots"
fi

trap - EXIT
stop_env
exit $rc
