#!/bin/bash
# Shows what the bundled sample export would give (a dry run), converts it
# into the stand-in Zenmoor server's address book with a report of every
# line, and prints the report and that book (one row per entry). When a display is available it then
# builds the Windows program and opens Quenlow's window under Wine, with the
# stand-in registered and the same store, so a person can try it
# (--no-window skips that; --window insists on it).
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh native
cmake --preset native >/dev/null
cmake --build --preset native --target quenlow-cli zenmoor-standin >/dev/null

work="$PWD/build/sample-run"
mkdir -p "$work"
export ZENMOOR_STANDIN_HOME="${ZENMOOR_STANDIN_HOME:-$work/standin-home}"
# The cleaned copy goes beside the export: keep it out of samples/.
cp samples/organizer-export.txt "$work/organizer-export.txt"

build/native/standin/zenmoor-standin reset
echo "What a run would post (quenlow-cli --dry-run; nothing is sent):" >&2
build/native/app/quenlow-cli --dry-run "$work/organizer-export.txt"
echo
echo "Converting $work/organizer-export.txt ..." >&2
status=0
# A report is never written over: the last run's goes first.
rm -f "$work/report.csv"
build/native/app/quenlow-cli --report "$work/report.csv" "$work/organizer-export.txt" || status=$?
echo "quenlow-cli exit status: $status" >&2
echo "The report ($work/report.csv), first rows and the summary:" >&2
head -n 6 "$work/report.csv"
echo "..."
tail -n 1 "$work/report.csv"
echo
echo "The address book in the stand-in ($ZENMOOR_STANDIN_HOME; zenmoor-standin dump for JSON):" >&2
build/native/standin/zenmoor-standin dump --format table
echo

display_works() {
  [ -n "${DISPLAY:-}" ] && command -v xdpyinfo >/dev/null && xdpyinfo >/dev/null 2>&1
}
if [ "${1:-}" = "--window" ] || { [ "${1:-}" != "--no-window" ] && display_works; }; then
  scripts/install-deps.sh windows
  scripts/windows-build.sh x86_64 >/dev/null
  scripts/open-window.sh "$work/organizer-export.txt"
fi
exit "$status"
