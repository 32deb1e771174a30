#!/usr/bin/env bash
# Runs 32-bit code on this x86_64 machine, whose kernel refuses 32-bit
# programs: 32-bit Wine (Debian's wine32:i386 and what it needs) and 32-bit
# Linux test programs, both under qemu-user from bookworm-backports
# (bookworm's own qemu takes a minute per Wine process start).
#
#   source scripts/win32-env.sh
#   quenlow_win32_env BUILD_DIR   # an i686 build (build/mingw-i686); exports as
#                                 # scripts/wine-env.sh does, QUENLOW_WINE runs
#                                 # 32-bit programs
#   quenlow_win32_stop BUILD_DIR  # ends what the above started
#   quenlow_x32_fetch             # only the downloads (done by the above)
#   quenlow_x32_binfmt_on/off     # the kernel's i386 ELF handler, see below
#
#   scripts/win32-env.sh fetch    # the same from a shell
#   scripts/win32-env.sh run CMD...  # CMD with the i386 handler on, for
#                                 # 32-bit Linux programs that start others
#
# Everything lives under QUENLOW_X32_HOME (build/x32 by default): the
# packages are downloaded with a private apt configuration and unpacked
# there, so neither dpkg's architecture list nor the system's Wine sees
# them. Debian's wine wrapper switches to a 32-bit loader as soon as one
# sits at /usr/lib/wine/wine, which would break the x86_64 tests; the loaders
# here stay in their own tree. The Wine prefix is BUILD_DIR/wine/prefix: a
# 64-bit prefix whose 32-bit side runs under qemu.
#
# A 64-bit Wine process that starts a 32-bit one (wineboot, explorer's
# desktop starting the UI driver, regsvr32) and a 32-bit test that starts a
# 32-bit tool need the kernel to hand i386 ELF files to qemu: a binfmt_misc
# entry, made while a user of this script runs and removed when the last one
# ends.

quenlow_x32_log() { printf 'win32-env: %s\n' "$*" >&2; }

# The few steps that need root: ldconfig's chroot and the kernel's handler.
quenlow_x32_as_root() {
  if [[ $(id -u) == 0 ]]; then "$@"; else sudo "$@"; fi
}

quenlow_x32_root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
# shellcheck source=wine-env.sh
source "$quenlow_x32_root/scripts/wine-env.sh"

QUENLOW_X32_HOME=${QUENLOW_X32_HOME:-$quenlow_x32_root/build/x32}
# Bumped whenever what quenlow_x32_fetch lays down changes.
quenlow_x32_recipe=1
quenlow_x32_binfmt_dir=/proc/sys/fs/binfmt_misc
quenlow_x32_binfmt_name=quenlow-i386
# i386 ELF executables and shared objects, as qemu's own packaging matches them.
quenlow_x32_magic='\x7fELF\x01\x01\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00\x02\x00\x03\x00'
quenlow_x32_mask='\xff\xff\xff\xff\xff\xfe\xfe\x00\xff\xff\xff\xff\xff\xff\xff\xff\xfe\xff\xff\xff'

quenlow_x32_paths() {
  X32_QEMU=$QUENLOW_X32_HOME/qemu/usr/bin/qemu-i386
  X32_ROOT=$QUENLOW_X32_HOME/root        # 32-bit Wine and its i386 libraries
  X32_ML=$QUENLOW_X32_HOME/ml            # gcc's 32-bit libraries, for -m32 builds
  X32_WINE64=$X32_ROOT/usr/lib/wine/wine64
  X32_WINE32=$X32_ROOT/usr/lib/wine/wine
}
quenlow_x32_paths

# A private apt: NAME, the architectures, and a deb822 source or "system"
# for the machine's own sources.
quenlow_x32_apt() {
  local d=$QUENLOW_X32_HOME/apt/$1
  mkdir -p "$d/lists/partial" "$d/cache/archives/partial" "$d/sources.d"
  {
    echo "APT::Architectures { $2 };"
    echo "Dir::State::Lists \"$d/lists\"; Dir::Cache \"$d/cache\";"
    echo 'Dir::Cache::pkgcache ""; Dir::Cache::srcpkgcache "";'
    [[ $(id -u) == 0 ]] && echo 'APT::Sandbox::User "root";'
    if [[ $3 != system ]]; then
      echo "Dir::Etc::sourcelist \"/dev/null\"; Dir::Etc::sourceparts \"$d/sources.d\";"
      printf '%s\n' "$3" >"$d/sources.d/private.sources"
    fi
  } >"$d/apt.conf"
  APT_CONFIG=$d/apt.conf apt-get -q update >"$d/update.log" 2>&1 || {
    quenlow_x32_log "apt-get update failed; see $d/update.log"
    return 1
  }
}

# Downloads PACKAGES... into DIR with the private apt NAME and unpacks them
# into TREE: quenlow_x32_get NAME DIR TREE PACKAGES...
quenlow_x32_get() {
  local name=$1 dir=$2 tree=$3
  shift 3
  rm -rf -- "$dir" "$tree"
  mkdir -p "$dir" "$tree"
  (cd "$dir" && APT_CONFIG=$QUENLOW_X32_HOME/apt/$name/apt.conf apt-get -q download "$@") \
    >"$dir.log" 2>&1 || { quenlow_x32_log "download failed; see $dir.log"; return 1; }
  local deb
  for deb in "$dir"/*.deb; do
    dpkg-deb -x "$deb" "$tree" || return 1
  done
}

quenlow_x32_mirror() {
  local uri
  uri=$(sed -n 's/^URIs:[[:space:]]*//p' /etc/apt/sources.list.d/debian.sources 2>/dev/null | head -n1)
  [[ -n $uri ]] || uri=$(awk '$1 == "deb" { print $2; exit }' /etc/apt/sources.list 2>/dev/null)
  echo "${uri:-http://deb.debian.org/debian}"
}

quenlow_x32_fetch_qemu() {
  quenlow_x32_apt bpo '"amd64";' "Types: deb
URIs: $(quenlow_x32_mirror)
Suites: bookworm-backports
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg" || return 1
  quenlow_x32_get bpo "$QUENLOW_X32_HOME/debs/qemu" "$QUENLOW_X32_HOME/qemu" qemu-user || return 1
  "$X32_QEMU" --version | head -n1 >&2
}

# gcc's own 32-bit pieces (amd64 packages), re-pointed into the tree.
quenlow_x32_fetch_multilib() {
  quenlow_x32_apt ml '"amd64";' system || return 1
  quenlow_x32_get ml "$QUENLOW_X32_HOME/debs/ml" "$X32_ML" \
    libc6-i386 libc6-dev-i386 lib32gcc-s1 lib32stdc++6 lib32gcc-12-dev lib32stdc++-12-dev || return 1
  local link
  while IFS= read -r link; do
    ln -sfn "$X32_ML$(readlink "$link")" "$link"
  done < <(find "$X32_ML" -type l -lname '/*')
  ln -sfn "$X32_ML/usr/lib32/libstdc++.so.6" "$X32_ML/usr/lib/gcc/x86_64-linux-gnu/12/32/libstdc++.so"
  sed -i -e "s#/usr/lib32/#$X32_ML/usr/lib32/#g" -e "s# /lib32/# $X32_ML/lib32/#g" \
    -e "s#( /lib/ld-linux#( $X32_ML/lib/ld-linux#" "$X32_ML/usr/lib32/libc.so"
}

quenlow_x32_fetch_wine() {
  quenlow_x32_apt i386 '"amd64"; "i386";' system || return 1
  local conf=$QUENLOW_X32_HOME/apt/i386/apt.conf list=$QUENLOW_X32_HOME/apt/i386-packages.txt
  # wine32 of the very version of the system's 64-bit Wine (the two halves
  # share one wineserver) and every i386 package it pulls in, plus the X
  # client libraries winex11 opens at run time.
  local version
  version=$(dpkg-query -W -f='${Version}' wine64 2>/dev/null) ||
    { quenlow_x32_log "wine64 not installed"; return 1; }
  APT_CONFIG=$conf apt-get -s --no-install-recommends install "wine32:i386=$version" \
    libxrender1:i386 libxrandr2:i386 libxi6:i386 libxcursor1:i386 libxinerama1:i386 \
    libxfixes3:i386 libxcomposite1:i386 libxxf86vm1:i386 2>&1 |
    awk '/^Inst/ && /i386\]/ { sub(/:i386$/, "", $2); print $2 ":i386" }' | sort -u >"$list"
  grep -qx 'wine32:i386' "$list" || { quenlow_x32_log "could not resolve wine32:i386"; return 1; }
  # shellcheck disable=SC2046
  quenlow_x32_get i386 "$QUENLOW_X32_HOME/debs/i386" "$X32_ROOT" $(cat "$list") || return 1
  printf 'include /etc/ld.so.conf.d/*.conf\n' >"$X32_ROOT/etc/ld.so.conf"
  quenlow_x32_as_root ldconfig -r "$X32_ROOT" || return 1
  # Debian's user32.dll imports zlib1.dll from the MinGW zlib package.
  cp /usr/i686-w64-mingw32/lib/zlib1.dll "$X32_ROOT/usr/lib/i386-linux-gnu/wine/i386-windows/" || return 1
  # The 64-bit loader and its tree beside the 32-bit ones, so that each
  # finds the other: a 64-bit process starts 32-bit programs through the
  # loader next to its own. Hard links where the file system allows; never
  # written through (zlib1.dll is replaced, not overwritten).
  local tree=/usr/lib/x86_64-linux-gnu/wine
  mkdir -p "$X32_ROOT/usr/lib/x86_64-linux-gnu"
  cp -al "$tree" "$X32_ROOT/usr/lib/x86_64-linux-gnu/" 2>/dev/null ||
    cp -a "$tree" "$X32_ROOT/usr/lib/x86_64-linux-gnu/" || return 1
  cp /usr/lib/wine/wine64 "$X32_WINE64" || return 1
  local zlib64=$X32_ROOT/usr/lib/x86_64-linux-gnu/wine/x86_64-windows/zlib1.dll
  rm -f -- "$zlib64"
  cp /usr/x86_64-w64-mingw32/lib/zlib1.dll "$zlib64" || return 1
  QEMU_LD_PREFIX=$X32_ROOT "$X32_QEMU" "$X32_WINE32" --version >&2
}

# Idempotent: each part is done once, then recorded; the Wine part again
# when the system's Wine changes.
quenlow_x32_fetch() {
  mkdir -p "$QUENLOW_X32_HOME"
  local part start recipe
  for part in qemu multilib wine; do
    local stamp=$QUENLOW_X32_HOME/.$part-ready
    recipe=$quenlow_x32_recipe
    [[ $part == wine ]] && recipe+=" $(dpkg-query -W -f='${Version}' wine64 2>/dev/null)"
    [[ -f $stamp && $(cat "$stamp") == "$recipe" ]] && continue
    start=$SECONDS
    quenlow_x32_log "fetching $part"
    "quenlow_x32_fetch_$part" || { quenlow_x32_log "fetching $part failed"; return 1; }
    echo "$recipe" >"$stamp"
    quenlow_x32_log "$part ready in $((SECONDS - start)) s"
  done
}

# The kernel's handler for i386 ELF files. Each live user (a process id in
# the users folder) keeps it; the last one to leave removes it, and unmounts
# binfmt_misc if it was this script that mounted it. The handler is the
# machine's, not a checkout's, so its users are counted in one place for
# every checkout: a test run in one clone must not take it away from a run
# in another.
quenlow_x32_binfmt_users=${QUENLOW_X32_BINFMT_USERS:-/tmp/quenlow-i386-binfmt-users}
# Groups of tests set the handler up side by side: each turn on and off
# holds one lock, so that two never both find binfmt_misc unmounted (or the
# handler missing) and both try to mount (or register) it.
quenlow_x32_binfmt_locked() {
  local fd rc
  mkdir -p "$quenlow_x32_binfmt_users"
  exec {fd}>>"$quenlow_x32_binfmt_users/.lock"
  flock "$fd"
  "$@"
  rc=$?
  exec {fd}>&-
  return $rc
}
quenlow_x32_binfmt_on() { quenlow_x32_binfmt_locked quenlow_x32_binfmt_on_held "$@"; }
quenlow_x32_binfmt_off() { quenlow_x32_binfmt_locked quenlow_x32_binfmt_off_held "$@"; }
quenlow_x32_binfmt_on_held() {
  local dir=$quenlow_x32_binfmt_dir users=$quenlow_x32_binfmt_users
  touch "$users/${1:-$$}"
  if ! mountpoint -q "$dir"; then
    quenlow_x32_as_root mount -t binfmt_misc binfmt_misc "$dir" ||
      { quenlow_x32_log "cannot mount binfmt_misc"; return 1; }
    touch "$users/.mounted"
  fi
  [[ -e $dir/$quenlow_x32_binfmt_name ]] && return 0
  # Registered last, it comes before any i386 handler the machine has (an
  # older, much slower qemu, say) until it is removed again.
  printf ':%s:M::%s:%s:%s:FP' "$quenlow_x32_binfmt_name" "$quenlow_x32_magic" \
    "$quenlow_x32_mask" "$X32_QEMU" | quenlow_x32_as_root tee "$dir/register" >/dev/null ||
    { quenlow_x32_log "cannot register the i386 handler"; return 1; }
}

quenlow_x32_binfmt_off_held() {
  local dir=$quenlow_x32_binfmt_dir users=$quenlow_x32_binfmt_users u
  rm -f -- "$users/${1:-$$}"
  for u in "$users"/*; do
    [[ -e $u ]] || continue
    if kill -0 "${u##*/}" 2>/dev/null; then return 0; fi
    rm -f -- "$u"
  done
  [[ -e $dir/$quenlow_x32_binfmt_name ]] &&
    echo -1 | quenlow_x32_as_root tee "$dir/$quenlow_x32_binfmt_name" >/dev/null
  if [[ -f $users/.mounted ]]; then
    local left
    left=$(find "$dir" -mindepth 1 -maxdepth 1 ! -name register ! -name status | head -n1)
    [[ -z $left ]] && quenlow_x32_as_root umount "$dir"
    rm -f -- "$users/.mounted"
  fi
  return 0
}

quenlow_win32_boot() {
  local state=$1 version
  version="$("$X32_WINE64" --version 2>/dev/null) wow64 $quenlow_x32_recipe"
  if [[ ${QUENLOW_WINE_FRESH:-0} != 1 && -f $WINEPREFIX/.quenlow-ready &&
        $(cat "$WINEPREFIX/.quenlow-ready") == "$version" ]]; then
    return 0
  fi
  "$X32_WINESERVER" -k >/dev/null 2>&1 || true
  rm -rf -- "$WINEPREFIX"
  # user32 imports zlib1.dll, and both halves need it before the first boot.
  mkdir -p "$WINEPREFIX/drive_c/windows/system32" "$WINEPREFIX/drive_c/windows/syswow64"
  cp /usr/x86_64-w64-mingw32/lib/zlib1.dll "$WINEPREFIX/drive_c/windows/system32/"
  cp /usr/i686-w64-mingw32/lib/zlib1.dll "$WINEPREFIX/drive_c/windows/syswow64/"
  local start=$SECONDS
  if ! "$X32_WINE64" wineboot --init >"$state/wineboot.log" 2>&1; then
    quenlow_x32_log "wineboot failed; see $state/wineboot.log"
    return 1
  fi
  "$X32_WINESERVER" -w
  [[ -f $WINEPREFIX/system.reg && -f $WINEPREFIX/drive_c/windows/syswow64/kernel32.dll ]] ||
    { quenlow_x32_log "prefix incomplete; see $state/wineboot.log"; return 1; }
  echo "$version" >"$WINEPREFIX/.quenlow-ready"
  quenlow_x32_log "prefix booted in $((SECONDS - start)) s"
}

quenlow_win32_register() {
  local dll=$1
  [[ -f $dll ]] || { quenlow_x32_log "not built: $dll"; return 1; }
  quenlow_wine_attempts quenlow_win32_register_once "$dll" || {
    quenlow_x32_log "ProgID not registered in the 32-bit view after regsvr32"
    return 1
  }
  export QUENLOW_STANDIN_DLL=$dll
}

quenlow_win32_register_once() {
  local dll=$1 attempt=$2 found
  "$QUENLOW_WINE" 'C:\windows\syswow64\regsvr32.exe' /s "$(quenlow_wine_path "$dll")" ||
    quenlow_x32_log "attempt $attempt: regsvr32 failed for $dll"
  # What a 32-bit client will find: the 32-bit view of the registry.
  found=$("$QUENLOW_WINE" 'C:\windows\syswow64\reg.exe' query \
            'HKCR\OrdaneGroupWareSession\CLSID' /ve 2>&1 | tr -d '\r')
  [[ $found == *"$quenlow_standin_clsid"* ]] && return 0
  quenlow_x32_log "attempt $attempt: the ProgID reads back as '${found//$'\n'/ }'"
  return 1
}

# Sets everything up for the i686 BUILD_DIR; safe to call again.
quenlow_win32_env() {
  local build=${1:-$quenlow_x32_root/build/mingw-i686}
  [[ -d $build ]] || { quenlow_x32_log "no build directory $build"; return 1; }
  build=$(readlink -f -- "$build")
  local state=$build/wine start=$SECONDS
  mkdir -p "$state"
  quenlow_x32_fetch || return 1
  quenlow_x32_binfmt_on "$$" || return 1
  echo $$ >"$state/binfmt-user"

  export WINEPREFIX=$state/prefix
  quenlow_wine_use 32

  quenlow_wine_start_xvfb "$state" || return 1
  quenlow_win32_boot "$state" || return 1
  quenlow_wine_fonts || return 1
  quenlow_win32_register "$build/bin/zenmoor-standin-com.dll" || return 1
  quenlow_x32_log "ready in $((SECONDS - start)) s (prefix $WINEPREFIX, display $DISPLAY)"
}

# Ends what quenlow_win32_env started for BUILD_DIR (never anyone else's).
quenlow_win32_stop() {
  local build=${1:-$quenlow_x32_root/build/mingw-i686}
  local state
  state=$(readlink -f -- "$build")/wine
  if [[ -n ${WINEPREFIX:-} && -d $WINEPREFIX ]]; then
    "$X32_WINESERVER" -k >/dev/null 2>&1 || true
    "$X32_WINESERVER" -w >/dev/null 2>&1 || true
  fi
  if [[ -f $state/xvfb.pid ]]; then
    kill "$(cat "$state/xvfb.pid")" 2>/dev/null || true
    rm -f "$state/xvfb.pid" "$state/display"
  fi
  local user=$$
  [[ -f $state/binfmt-user ]] && user=$(cat "$state/binfmt-user") && rm -f "$state/binfmt-user"
  quenlow_x32_binfmt_off "$user"
}

X32_WINESERVER=/usr/lib/wine/wineserver64

if [[ ${BASH_SOURCE[0]} == "$0" ]]; then
  set -uo pipefail
  case ${1:-} in
    fetch) quenlow_x32_fetch ;;
    run)
      shift
      quenlow_x32_fetch || exit 1
      trap quenlow_x32_binfmt_off EXIT
      trap 'exit 130' INT TERM
      quenlow_x32_binfmt_on "$$" || exit 1
      QEMU_LD_PREFIX=$X32_ML "$@"
      exit $?
      ;;
    *) echo "usage: $0 fetch | run CMD...   (or source it: see the top of the file)" >&2; exit 64 ;;
  esac
fi
