#!/usr/bin/env bash
# The Wine side of CTest for the MinGW builds: each group of Windows tests
# (com, ui, matrix; per server kind, per DPI) gets a Wine prefix and an X
# display of its own, so groups run side by side and a test in one never
# meets another group's server, desktop or registry.
#
#   wine-group.sh setup   STATE BITS GROUP SERVER DPI KIND   # FIXTURES_SETUP
#   wine-group.sh cleanup STATE BITS GROUP                   # FIXTURES_CLEANUP
#   wine-group.sh run     STATE BITS PROGRAM.exe [ARGS...]   # the build's
#                         CMAKE_CROSSCOMPILING_EMULATOR; the group is named
#                         by QUENLOW_WINE_GROUP, and without one (listing a
#                         test program's tests) a prefix kept for that
#   wine-group.sh env     STATE BITS GROUP COMMAND...        # COMMAND with the
#                         group's Wine environment (the matrix scripts)
#
# STATE is the build's wine folder (BUILD/wine), BITS 64 (the system's Wine)
# or 32 (32-bit Wine on qemu, scripts/win32-env.sh), SERVER dll or local
# (how the stand-in is registered, see scripts/wine-env.sh), DPI the system
# DPI of the prefix, KIND com, ui or plain (what the group's tests read from
# the environment).
#
# A prefix is booted once per build into STATE/base and each group's is a
# copy of it (the system's DLLs hard-linked, everything Wine may write
# copied), which takes a second where booting takes fifteen or more.
set -uo pipefail
quenlow_group_root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
# shellcheck source=win32-env.sh
source "$quenlow_group_root/scripts/win32-env.sh"

group_log() { printf 'wine-group: %s\n' "$*" >&2; }

# The Wine both halves of a build run under (quenlow_wine_use), and the
# wineserver that goes with it.
group_wine() {
  local bits=$1
  quenlow_wine_use "$bits" || return 1
  group_wineserver=${WINESERVER:-wineserver}
}

# The booted prefix every group copies, made once per build (and again when
# the Wine under it changes); several groups' setups wait for one boot.
group_base() {
  local state=$1 bits=$2
  mkdir -p "$state"
  (
    flock 9 || exit 1
    export WINEPREFIX=$state/base
    if [[ $bits == 32 ]]; then
      quenlow_x32_fetch || exit 1
      quenlow_x32_binfmt_on "$BASHPID" || exit 1
      trap 'quenlow_x32_binfmt_off "$BASHPID"' EXIT
      quenlow_win32_boot "$state" || exit 1
    else
      quenlow_wine_boot "$state" || exit 1
    fi
    # Fonts before any copy is made: a copy's fonts are the base's links.
    quenlow_wine_fonts || exit 1
    "$group_wineserver" -w
  ) 9>"$state/base.lock"
}

# Files Wine only ever reads: linked into a copy. Everything else (the
# registry, ini files) may be written in place and is copied.
group_copy_prefix() {
  local from=$1 to=$2
  rm -rf -- "$to"
  cp -al -- "$from" "$to" || return 1
  find "$to" -type f ! -iregex '.*\.\(dll\|exe\|drv\|sys\|nls\|cpl\|acm\|ocx\|tlb\|ttf\|ttc\|fon\)' \
    -printf '%P\0' | while IFS= read -r -d '' f; do
      cp -a --remove-destination -- "$from/$f" "$to/$f" || exit 1
    done
}

# The system DPI. Wine (8.0) takes it from HKCU\Control Panel\Desktop
# LogPixels, falling back to LogPixels under HKLM\...\Hardware
# Profiles\Current\Software\Fonts, each time a process starts: both are
# set, so neither wins over the other. 96 is a fresh prefix's.
group_dpi_keys=('HKLM\System\CurrentControlSet\Hardware Profiles\Current\Software\Fonts'
                'HKCU\Control Panel\Desktop')

group_dpi() {
  local dpi=$1
  [[ $dpi == 96 ]] && return 0
  quenlow_wine_attempts group_dpi_once "$dpi"
}

group_dpi_once() {
  local dpi=$1 attempt=$2 key
  for key in "${group_dpi_keys[@]}"; do
    "$QUENLOW_WINE" reg add "$key" /v LogPixels /t REG_DWORD /d "$dpi" /f >/dev/null ||
      group_log "attempt $attempt: reg add LogPixels=$dpi under $key failed"
  done
  group_dpi_is "$dpi" "$attempt"
}

# Both LogPixels values, as reg reads them back, are DPI.
group_dpi_is() {
  local dpi=$1 attempt=$2 key value
  for key in "${group_dpi_keys[@]}"; do
    value=$("$QUENLOW_WINE" reg query "$key" /v LogPixels 2>&1 | tr -d '\r' |
      sed -n 's/.*LogPixels[[:space:]]*REG_DWORD[[:space:]]*0x\([0-9a-fA-F]*\).*/\1/p')
    [[ -n $value && $((16#$value)) == "$dpi" ]] || {
      group_log "attempt $attempt: LogPixels under $key reads back as '${value:-nothing}', not $dpi"
      return 1
    }
  done
}

# Wine leaves its server, and the services it starts, holding whatever
# output the process that started them had: a test's, which CTest then waits
# for until they end. So the group's server is started here, persistent and
# with no output of ours, and everything run here writes into a log that is
# shown afterwards.
group_setup() {
  local state=$1 group=$3 rc
  mkdir -p "$state/$group"
  group_setup_steps "$@" >"$state/$group/setup.log" 2>&1
  rc=$?
  cat "$state/$group/setup.log"
  return $rc
}

group_setup_steps() {
  local state=$1 bits=$2 group=$3 server=$4 dpi=$5 kind=$6
  local build dir start=$SECONDS
  build=$(dirname "$state")
  dir=$state/$group
  group_cleanup "$state" "$bits" "$group"
  group_wine "$bits" || return 1
  group_base "$state" "$bits" || return 1
  group_copy_prefix "$state/base" "$dir/prefix" || { group_log "cannot copy the prefix"; return 1; }
  export WINEPREFIX=$dir/prefix
  # Until the group's cleanup ends it, so that no test waits for it to
  # start, or for it to go away.
  setsid "$group_wineserver" -p </dev/null >/dev/null 2>&1
  quenlow_wine_xvfb "$dir" || return 1
  if [[ $bits == 32 ]]; then
    # The kernel's i386 handler, for as long as the group's display runs:
    # its cleanup ends both.
    quenlow_x32_binfmt_on "$(cat "$dir/xvfb.pid")" || return 1
    quenlow_win32_register "$build/bin/zenmoor-standin-com.dll" || return 1
    QUENLOW_STANDIN_SERVER=dll
  else
    export QUENLOW_STANDIN_SERVER=$server
    quenlow_wine_register "$build/bin/zenmoor-standin-com.dll" || return 1
  fi
  group_dpi "$dpi" || { group_log "cannot set the DPI to $dpi"; return 1; }
  # Booted from the first program on: its services are ready before the
  # first test.
  "$QUENLOW_WINE" wineboot >/dev/null 2>&1

  {
    for v in WINEPREFIX WINEARCH WINEDEBUG WINEDLLOVERRIDES DISPLAY QUENLOW_WINE QUENLOW_STANDIN_DLL; do
      printf 'export %s=%q\n' "$v" "${!v}"
    done
    printf 'export QUENLOW_STANDIN_SERVER=%q\n' "$QUENLOW_STANDIN_SERVER"
    if [[ $bits == 32 ]]; then
      for v in QEMU_LD_PREFIX WINELOADER WINESERVER; do printf 'export %s=%q\n' "$v" "${!v}"; done
    fi
    # Nothing of the caller's stand-in settings reaches a test.
    echo 'unset ZENMOOR_STANDIN_HOME ZENMOOR_STANDIN_FAULTS ZENMOOR_STANDIN_STORE QUENLOW_TRACE_VIEW QUENLOW_UI_CURSOR_LOG'
  } >"$dir/env"
  case $kind in
    com) group_setup_com "$dir" >>"$dir/env" || return 1 ;;
    ui) group_setup_ui "$build" "$dir" "$dpi" >>"$dir/env" || return 1 ;;
  esac
  group_log "$group ready in $((SECONDS - start)) s (prefix $WINEPREFIX, display $DISPLAY)"
}

# One folder reached both as a mapped drive and as a UNC share, for the
# tests of the paths a user may pick.
group_setup_com() {
  local dir=$1 share=$1/share
  rm -rf -- "$share"
  mkdir -p "$share" "$WINEPREFIX/dosdevices/unc/localhost"
  ln -sfn "$share" "$WINEPREFIX/dosdevices/unc/localhost/quenlow"
  ln -sfn "$share" "$WINEPREFIX/dosdevices/q:"
  printf 'export QUENLOW_TEST_SHARE_DIR=%q\n' "$(quenlow_wine_path "$share")"
  printf 'export QUENLOW_TEST_SHARE_DRIVE=%q\n' 'Q:'
  printf 'export QUENLOW_TEST_SHARE_UNC=%q\n' '\\localhost\quenlow'
}

# What the UI driver is told (tests/windows/ui/ui_harness.h): where the
# programs are, a scratch folder of the group's own, and where screenshots
# go, never into the source tree.
group_setup_ui() {
  local build=$1 dir=$2 dpi=$3 v f
  local scratch=$dir/ui-tests shots=$build/ui-screenshots/${dir##*/}
  rm -rf -- "$scratch" "$shots"
  mkdir -p "$scratch" "$shots"
  local -A paths=(
    [QUENLOW_UI_PROGRAM]=$build/app/quenlow.exe
    [QUENLOW_UI_TRACED_PROGRAM]=$build/bin/quenlow-traced.exe
    [QUENLOW_UI_CLI]=$build/app/quenlow-cli.exe
    [QUENLOW_UI_CURSOR_PROBE]=$build/bin/quenlow-cursor-probe.dll
    [QUENLOW_UI_STANDIN_TOOL]=$build/standin/zenmoor-standin.exe
    [QUENLOW_UI_FIXTURES]=$quenlow_group_root/tests/windows/ui/fixtures
    [QUENLOW_UI_SCRATCH]=$scratch
    [QUENLOW_UI_SHOTS]=$shots
  )
  for v in "${!paths[@]}"; do
    f=${paths[$v]}
    [[ -e $f ]] || { group_log "not built: $f"; return 1; }
    printf 'export %s=%q\n' "$v" "$(quenlow_wine_path "$f")"
  done
  local sample=$quenlow_group_root/samples/organizer-export.txt
  [[ -f $sample ]] && printf 'export QUENLOW_UI_SAMPLE=%q\n' "$(quenlow_wine_path "$sample")"
  printf 'export QUENLOW_UI_DPI=%q\n' "$dpi"
  echo 'export QUENLOW_WINE_DESKTOP=1'
}

group_cleanup() {
  local state=$1 bits=$2 group=$3
  local dir=$state/$group pid=
  [[ -d $dir ]] || return 0
  group_wine "$bits" || return 1
  if [[ -d $dir/prefix ]]; then
    WINEPREFIX=$dir/prefix "$group_wineserver" -k >/dev/null 2>&1
    WINEPREFIX=$dir/prefix "$group_wineserver" -w >/dev/null 2>&1
  fi
  [[ -f $dir/xvfb.pid ]] && pid=$(cat "$dir/xvfb.pid")
  if [[ -n $pid ]]; then
    kill "$pid" 2>/dev/null
    [[ $bits == 32 ]] && quenlow_x32_binfmt_off "$pid"
    rm -f -- "$dir/xvfb.pid" "$dir/display"
  fi
  # The driver saves BMPs; PNGs are what a person opens.
  local shots bmp
  shots=$(dirname "$state")/ui-screenshots/$group
  if [[ -d $shots ]] && command -v convert >/dev/null; then
    for bmp in "$shots"/*.bmp; do
      [[ -f $bmp ]] || continue
      convert "$bmp" "${bmp%.bmp}.png" && rm -f -- "$bmp"
    done
  fi
  return 0
}

# The group's environment, or for a bare run (CTest listing a program's
# tests) a prefix of its own beside the base, never a group's.
group_enter() {
  local state=$1 bits=$2 group=${3:-}
  if [[ -n $group ]]; then
    [[ -f $state/$group/env ]] || { group_log "group $group is not set up"; return 1; }
    group_wine "$bits" || return 1
    # shellcheck disable=SC1090
    source "$state/$group/env"
    return 0
  fi
  group_wine "$bits" || return 1
  (
    flock 8 || exit 1
    [[ -f $state/listing/prefix/.quenlow-ready && -f $state/base/.quenlow-ready &&
       ! $state/base/.quenlow-ready -nt $state/listing/prefix/.quenlow-ready ]] && exit 0
    group_base "$state" "$bits" || exit 1
    mkdir -p "$state/listing"
    group_copy_prefix "$state/base" "$state/listing/prefix"
  ) 8>"$state/listing.lock" || return 1
  export WINEPREFIX=$state/listing/prefix
  unset DISPLAY
}

# Runs COMMAND with its output into a file that is shown once it ends, so
# that nothing it leaves running holds the test's output open; a test ended
# for its time limit still shows what it wrote.
group_exec() {
  local out child rc
  out=$(mktemp "${TMPDIR:-/tmp}/wine-group-XXXXXX") || return 1
  "$@" >"$out" 2>&1 </dev/null &
  child=$!
  trap 'kill "$child" 2>/dev/null; sed -e "s/\r\$//" "$out"; rm -f -- "$out"; exit 143' TERM INT
  wait "$child"
  rc=$?
  trap - TERM INT
  sed -e 's/\r$//' "$out"
  rm -f -- "$out"
  return $rc
}

# A UI driver runs on a Wine virtual desktop of its own, so windows get
# frames drawn without a window manager and screenshots look like the real
# thing. The desktop's explorer owns the driver, so its verdict comes back
# through its XML report rather than through wine's exit code.
group_run_on_desktop() {
  local exe=$1
  shift
  local results output rc=0
  results=$(mktemp "$WINEPREFIX/../results-XXXXXX.xml") || return 1
  output=$(mktemp "$WINEPREFIX/../output-XXXXXX.txt") || return 1
  rm -f -- "$results"
  # Explorer gives the driver no output of ours: it writes into a file,
  # shown here once the desktop has closed.
  QUENLOW_UI_OUTPUT=$(quenlow_wine_path "$output") \
    group_exec "$QUENLOW_WINE" explorer "/desktop=QuenlowUI-$$,1024x768" \
    "$(quenlow_wine_path "$exe")" --gtest_color=no \
    "--gtest_output=xml:$(quenlow_wine_path "$results")" "$@"
  cat -- "$output"
  rm -f -- "$output"
  if [[ ! -f $results ]]; then
    group_log "the driver wrote no results"
    return 1
  fi
  local tests failures errors
  read -r tests failures errors < <(
    sed -n 's/.*<testsuites tests="\([0-9]*\)" failures="\([0-9]*\)" disabled="[0-9]*" errors="\([0-9]*\)".*/\1 \2 \3/p' \
      "$results" | head -n1) || true
  rm -f -- "$results"
  [[ -n ${tests:-} && $tests -gt 0 ]] || { group_log "no test ran"; return 1; }
  [[ $failures == 0 && $errors == 0 ]]
}

group_run() {
  local state=$1 bits=$2 exe=$3
  shift 3
  group_enter "$state" "$bits" "${QUENLOW_WINE_GROUP:-}" || return 1
  if [[ $bits == 32 && -z ${QUENLOW_WINE_GROUP:-} ]]; then
    quenlow_x32_binfmt_on "$$" || return 1
    trap 'quenlow_x32_binfmt_off "$$"' EXIT
  fi
  if [[ ${QUENLOW_WINE_DESKTOP:-0} == 1 ]]; then
    group_run_on_desktop "$exe" "$@"
    return
  fi
  group_exec "$QUENLOW_WINE" "$exe" "$@"
}

if [[ ${BASH_SOURCE[0]} == "$0" ]]; then
  command=${1:-}
  [[ $# -ge 3 ]] || { sed -n '7,16p' "$0" >&2; exit 64; }
  state=$2 bits=$3
  shift 3
  mkdir -p "$state"
  state=$(readlink -f -- "$state")
  case $command in
    setup) group_setup "$state" "$bits" "$@" ;;
    cleanup) group_cleanup "$state" "$bits" "$@" ;;
    run) group_run "$state" "$bits" "$@" ;;
    env)
      group=$1
      shift
      group_enter "$state" "$bits" "$group" || exit 1
      group_exec "$@"
      ;;
    *) sed -n '7,16p' "$0" >&2; exit 64 ;;
  esac
fi
