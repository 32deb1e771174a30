#!/bin/sh
# Installs, from Debian's archive, whatever this project needs that the
# machine lacks. Safe to run again: it does nothing when all is present.
# Only the README's two commands (scripts/run-sample.sh, scripts/test.sh)
# call it; every other script says what is missing and stops. Each package
# is named here and nothing comes in as a mere recommendation.
# (libfccp-dev is the benchmarks' reference CSV parser, one header.)
# Usage: scripts/install-deps.sh [native|windows|all]   (default: all)
set -eu
want="${1:-all}"
native="cmake ninja-build g++ googletest clang libclang-rt-14-dev python3 time nlohmann-json3-dev libcli11-dev libfccp-dev"
# The 32-bit runtime (qemu, 32-bit Wine, gcc's 32-bit libraries) is not
# installed: scripts/win32-env.sh unpacks it under build/x32. Every build
# compiles GoogleTest for its target from Debian's source of it.
windows="g++-mingw-w64-x86-64 g++-mingw-w64-i686 binutils-mingw-w64-x86-64 binutils-mingw-w64-i686 wine wine64 fonts-wine libz-mingw-w64 xvfb xauth x11-utils imagemagick"
case "$want" in
  native) pkgs="$native" ;;
  windows) pkgs="$windows" ;;
  all) pkgs="$native $windows" ;;
  *) echo "usage: $0 [native|windows|all]" >&2; exit 64 ;;
esac
missing=""
for p in $pkgs; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing="$missing $p"
  fi
done
[ -z "$missing" ] && exit 0
echo "Installing:$missing" >&2
SUDO=""
[ "$(id -u)" -ne 0 ] && SUDO="sudo"
$SUDO apt-get update -qq
DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends $missing >/dev/null
