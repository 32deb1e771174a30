#!/usr/bin/env bash
# A private Wine prefix for running the Windows build's tests, with the
# stand-in COM server registered in it.
#
#   source scripts/wine-env.sh BUILD_DIR     # exports into this shell
#   eval "$(scripts/wine-env.sh BUILD_DIR)"  # the same from a subshell
#
# BUILD_DIR is an x86_64 build (build/mingw-x86_64 by default). The prefix
# lives at BUILD_DIR/wine/prefix and is kept between runs once it has booted
# completely; QUENLOW_WINE_FRESH=1 starts it over. Without a usable DISPLAY
# an Xvfb of our own is started (quenlow_wine_xvfb); quenlow_wine_stop ends
# it and the prefix's wineserver again. The tests' groups use the same
# pieces through scripts/wine-group.sh.
#
# QUENLOW_STANDIN_SERVER picks how the stand-in is registered: `dll` (the
# default) as the in-process zenmoor-standin-com.dll, `local` as the local
# server zenmoor-standin-server.exe, a process of its own like the real
# client. Either registration replaces the other.
#
# Exports: WINEPREFIX WINEARCH WINEDEBUG WINEDLLOVERRIDES DISPLAY
#          QUENLOW_WINE (the wine to run programs with)
#          QUENLOW_STANDIN_SERVER (dll or local)
#          QUENLOW_STANDIN_DLL (the registered DLL or executable, as a Unix path)

quenlow_wine_log() { printf 'wine-env: %s\n' "$*" >&2; }

# The Windows spelling of a Unix path through the Z: drive Wine maps to /.
quenlow_wine_path() {
  local p
  p=$(readlink -f -- "$1")
  printf 'Z:%s' "${p//\//\\}"
}

# An X server started with -displayfd, so that it picks a free display
# itself and says which once it accepts clients; in a session of its own,
# with no output of the caller's, so that it outlives whoever started it
# (a CTest fixture) and holds none of their pipes. Its pid goes to
# DIR/xvfb.pid, its display to DIR/display; exports DISPLAY.
quenlow_wine_xvfb() {
  local dir=$1
  command -v Xvfb >/dev/null || { quenlow_wine_log "Xvfb not installed"; return 1; }
  rm -f -- "$dir/display"
  setsid Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp \
    3>"$dir/display" </dev/null >/dev/null 2>"$dir/xvfb.log" &
  local pid=$! until=$((SECONDS + 60))
  echo "$pid" >"$dir/xvfb.pid"
  # The number is written once the server is ready; the minute only ends a
  # hang, however busy the machine.
  while ((SECONDS < until)); do
    grep -qx '[0-9][0-9]*' "$dir/display" 2>/dev/null && break
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.05
  done
  grep -qx '[0-9][0-9]*' "$dir/display" 2>/dev/null ||
    { quenlow_wine_log "Xvfb did not start; see $dir/xvfb.log"; return 1; }
  DISPLAY=":$(cat "$dir/display")"
  export DISPLAY
}

quenlow_wine_start_xvfb() {
  local state=$1
  if [[ -n ${DISPLAY:-} ]] && xdpyinfo >/dev/null 2>&1; then
    return 0
  fi
  # An Xvfb this script started earlier and that still runs.
  if [[ -f $state/xvfb.pid && -f $state/display ]] &&
     kill -0 "$(cat "$state/xvfb.pid")" 2>/dev/null; then
    DISPLAY=":$(cat "$state/display")"
    export DISPLAY
    return 0
  fi
  quenlow_wine_xvfb "$state"
}

quenlow_wine_boot() {
  local state=$1
  local version
  version=$("$QUENLOW_WINE" --version 2>/dev/null)
  # Booted completely by this very Wine: nothing to do.
  if [[ ${QUENLOW_WINE_FRESH:-0} != 1 && -f $WINEPREFIX/.quenlow-ready &&
        $(cat "$WINEPREFIX/.quenlow-ready") == "$version" ]]; then
    return 0
  fi
  WINEPREFIX=$WINEPREFIX wineserver -k >/dev/null 2>&1 || true
  rm -rf -- "$WINEPREFIX"
  mkdir -p "$(dirname "$WINEPREFIX")"
  local start=$SECONDS
  if ! "$QUENLOW_WINE" wineboot --init >"$state/wineboot.log" 2>&1; then
    quenlow_wine_log "wineboot failed; see $state/wineboot.log"
    return 1
  fi
  # wineboot returns before the prefix is written out; the server's exit
  # is the sign it is.
  wineserver -w
  [[ -f $WINEPREFIX/system.reg ]] || { quenlow_wine_log "prefix incomplete"; return 1; }
  echo "$version" >"$WINEPREFIX/.quenlow-ready"
  quenlow_wine_log "prefix booted in $((SECONDS - start)) s"
}

# Under load Wine now and then ends a process it is still starting (the
# tests' StartProcess sees it), and a set-up's registry write or read back
# has been seen to come to nothing, once in a few dozen runs. A set-up
# step that writes and reads its result back runs as CMD ARGS... ATTEMPT,
# up to three times, each failed attempt saying what it read.
quenlow_wine_attempts() {
  local attempt
  for attempt in 1 2 3; do "$@" "$attempt" && return 0; done
  return 1
}

# The stand-in's class, as its registration writes it (standin/com).
quenlow_standin_clsid='{9A15E019-6059-4266-90A6-38EA83D3E581}'

quenlow_wine_register() {
  local dll=$1 kind=${QUENLOW_STANDIN_SERVER:-dll} key
  [[ $kind == local ]] && dll=$(dirname "$dll")/zenmoor-standin-server.exe
  [[ -f $dll ]] || { quenlow_wine_log "not built: $dll"; return 1; }
  case $kind in
    dll) key=InprocServer32 ;;
    local) key=LocalServer32 ;;
    *) quenlow_wine_log "QUENLOW_STANDIN_SERVER must be dll or local, not $kind"; return 1 ;;
  esac
  quenlow_wine_attempts quenlow_wine_register_once "$dll" "$kind" "$key" || {
    quenlow_wine_log "ProgID not registered as $key after registering $dll"
    return 1
  }
  export QUENLOW_STANDIN_SERVER=$kind
  export QUENLOW_STANDIN_DLL=$dll
}

quenlow_wine_register_once() {
  local dll=$1 kind=$2 key=$3 attempt=$4
  if [[ $kind == dll ]]; then
    "$QUENLOW_WINE" regsvr32 /s "$(quenlow_wine_path "$dll")" ||
      quenlow_wine_log "attempt $attempt: regsvr32 failed for $dll"
  else
    "$QUENLOW_WINE" "$dll" /regserver ||
      quenlow_wine_log "attempt $attempt: /regserver failed for $dll"
  fi
  # The registration COM will actually find, not just the registrar's word.
  local found server
  found=$("$QUENLOW_WINE" reg query 'HKCR\OrdaneGroupWareSession\CLSID' /ve 2>&1 | tr -d '\r')
  server=$("$QUENLOW_WINE" reg query \
    "HKCR\\CLSID\\$quenlow_standin_clsid\\$key" /ve 2>&1 | tr -d '\r')
  [[ $found == *"$quenlow_standin_clsid"* &&
     $server == *"$(basename "$dll")"* ]] && return 0
  quenlow_wine_log "attempt $attempt: the ProgID reads back as '${found//$'\n'/ }', its $key as '${server//$'\n'/ }'"
  return 1
}

# Wine's own fonts (MS Sans Serif, Marlett for the title-bar buttons,
# Tahoma and the rest, from Debian's fonts-wine) into the prefix, so that
# windows and screenshots look as they do on Windows rather than drawn in
# whatever the host's font configuration offers.
quenlow_wine_fonts() {
  local fonts=/usr/share/wine/fonts
  [[ -d $fonts ]] || { quenlow_wine_log "Wine's fonts missing: scripts/install-deps.sh windows installs them"; return 1; }
  local into=$WINEPREFIX/drive_c/windows/Fonts
  mkdir -p "$into"
  cp -u -- "$fonts"/* "$into"/
}

# Which Wine runs a build's programs, decided here alone: BITS 64 is the
# system's Wine, 32 the 64-bit loader of the private 32-bit Wine on qemu
# (scripts/win32-env.sh), which starts the 32-bit one for a 32-bit program.
# Exports QUENLOW_WINE, the loader, server and qemu root it needs (none for
# 64), and the settings every prefix here shares.
quenlow_wine_use() {
  local bits=$1
  export WINEARCH=win64
  export WINEDEBUG=${WINEDEBUG:--all}
  # No Mono or Gecko install prompts: nothing here needs .NET or a browser.
  export WINEDLLOVERRIDES="mscoree,mshtml="
  if [[ $bits == 32 ]]; then
    export QEMU_LD_PREFIX=$X32_ROOT
    export WINELOADER=$X32_WINE64
    export WINESERVER=$X32_WINESERVER
    export QUENLOW_WINE=$X32_WINE64
    return 0
  fi
  unset QEMU_LD_PREFIX WINELOADER WINESERVER
  if command -v wine >/dev/null; then
    QUENLOW_WINE=wine
  elif [[ -x /usr/lib/wine/wine64 ]]; then
    QUENLOW_WINE=/usr/lib/wine/wine64
  else
    quenlow_wine_log "wine not installed"
    return 1
  fi
  export QUENLOW_WINE
}

# Sets everything up for BUILD_DIR; safe to call again.
quenlow_wine_env() {
  local build=${1:-build/mingw-x86_64}
  [[ -d $build ]] || { quenlow_wine_log "no build directory $build"; return 1; }
  build=$(readlink -f -- "$build")
  local state=$build/wine
  mkdir -p "$state"
  local start=$SECONDS

  export WINEPREFIX=$state/prefix
  quenlow_wine_use 64 || return 1

  quenlow_wine_start_xvfb "$state" || return 1
  quenlow_wine_boot "$state" || return 1
  quenlow_wine_fonts || return 1
  quenlow_wine_register "$build/bin/zenmoor-standin-com.dll" || return 1
  quenlow_wine_log "ready in $((SECONDS - start)) s (prefix $WINEPREFIX, display $DISPLAY)"
}

# Ends what quenlow_wine_env started for BUILD_DIR (never anyone else's).
quenlow_wine_stop() {
  local build=${1:-build/mingw-x86_64}
  local state
  state=$(readlink -f -- "$build")/wine
  if [[ -n ${WINEPREFIX:-} && -d $WINEPREFIX ]]; then
    wineserver -k >/dev/null 2>&1 || true
  fi
  if [[ -f $state/xvfb.pid ]]; then
    kill "$(cat "$state/xvfb.pid")" 2>/dev/null || true
    rm -f "$state/xvfb.pid" "$state/display"
  fi
}

# Executed rather than sourced: set up, then print the exports for eval.
if [[ ${BASH_SOURCE[0]} == "$0" ]]; then
  set -euo pipefail
  quenlow_wine_env "${1:-build/mingw-x86_64}" >&2
  for v in WINEPREFIX WINEARCH WINEDEBUG WINEDLLOVERRIDES DISPLAY QUENLOW_WINE \
           QUENLOW_STANDIN_SERVER QUENLOW_STANDIN_DLL; do
    printf 'export %s=%q\n' "$v" "${!v}"
  done
fi
