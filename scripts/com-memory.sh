#!/usr/bin/env bash
# The Windows client's peak memory for a long line over COM, with the
# stand-in in process (the DLL) and as a process of its own (the local
# server); prints a table per server (see scripts/com_memory.py).
#
#   scripts/com-memory.sh [BUILD_DIR] [--sizes 10,25]
#
# BUILD_DIR is a MinGW build (build/mingw-x86_64 by default; scripts/
# windows-build.sh makes it). Needs what scripts/install-deps.sh windows
# installs.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=build/mingw-x86_64
if [[ $# -gt 0 && $1 != --* ]]; then
  build=$1
  shift
fi
build=$(readlink -f -- "$build")
cli=$build/app/quenlow-cli.exe
[[ -f $cli ]] || { echo "not built: $cli (scripts/windows-build.sh builds it)" >&2; exit 1; }
# shellcheck source=wine-env.sh
source "$root/scripts/wine-env.sh"
work=$(mktemp -d "${TMPDIR:-/tmp}/quenlow-com-memory.XXXXXX")
trap 'quenlow_wine_stop "$build"; rm -rf "$work"' EXIT
rc=0
for server in dll local; do
  QUENLOW_STANDIN_SERVER=$server quenlow_wine_env "$build" || exit 1
  python3 "$root/scripts/com_memory.py" --wine "$QUENLOW_WINE" \
    --cli "$(quenlow_wine_path "$cli")" --work "$work" \
    --work-windows "$(quenlow_wine_path "$work")" --server "$server" "$@" || rc=1
done
exit $rc
