#!/bin/bash
# Converts the bundled sample export into the stand-in Zenmoor server's
# address book with a report of every line, and prints a short result: the
# run's summary, the columns the export leaves behind, the first entries as
# they arrived, and where the report and the store are. When a display is available it then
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

standin=build/native/standin/zenmoor-standin
cli=build/native/app/quenlow-cli
export_file="$work/organizer-export.txt"
report="$work/report.csv"
$standin reset

# What a person reads at a glance: the run's own summary, what the export
# leaves behind, a few entries as they arrived, and where to look for more.
# Everything else the run says goes to a log beside the report.
echo "Converting the sample export (samples/organizer-export.txt) into the stand-in's address book ..."
status=0
# A report is never written over: the last run's goes first.
rm -f "$report"
$cli --no-progress --report "$report" "$export_file" 2>"$work/run.log" || status=$?
echo
grep '^Summary: ' "$work/run.log" || cat "$work/run.log"
echo "(quenlow-cli exit status $status; all it said: $work/run.log)"
echo
$cli --dry-run --format csv "$export_file" 2>&1 >/dev/null | sed -n '/^Not carried over/,$p'
echo

# Rows cut to the terminal's width (or 100 characters), by characters.
width=$(tput cols 2>/dev/null || echo 100)
[[ $width =~ ^[0-9]+$ && $width -ge 40 ]] || width=100
entries=$($standin count | sed -n 's/.*entries=\([0-9]*\).*/\1/p')
echo "The first 5 of the ${entries:-?} entries in the book (zenmoor-standin dump --format table shows them all):"
{ $standin dump --format table || true; } | head -n 7 |
  python3 -c 'import sys; w=int(sys.argv[1]); [print(l.rstrip("\n")[:w]) for l in sys.stdin]' "$width"
echo
echo "The report, one row per line of the export: $report"
echo "The stand-in's store: $ZENMOOR_STANDIN_HOME"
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
