#!/bin/bash
# Converts the bundled sample export into the stand-in Zenmoor server's
# address book and prints that book. With a display and the Windows build
# available (--window), it then opens Quenlow's window under Wine with the
# stand-in registered, so a person can try it.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh native
cmake -S . -B build/native -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
ninja -C build/native quenlow-cli zenmoor-standin >/dev/null

work="$PWD/build/sample-run"
mkdir -p "$work"
export ZENMOOR_STANDIN_HOME="${ZENMOOR_STANDIN_HOME:-$work/standin-home}"
# The cleaned copy goes beside the export: keep it out of samples/.
cp samples/organizer-export.txt "$work/organizer-export.txt"

build/native/standin/zenmoor-standin reset
echo "Converting $work/organizer-export.txt ..." >&2
status=0
build/native/app/quenlow-cli "$work/organizer-export.txt" || status=$?
echo "quenlow-cli exit status: $status" >&2
echo "The address book in the stand-in ($ZENMOOR_STANDIN_HOME):" >&2
build/native/standin/zenmoor-standin dump
echo

if [ "${1:-}" = "--window" ]; then
  scripts/windows-build.sh
  scripts/open-window.sh "$work/organizer-export.txt"
fi
exit "$status"
