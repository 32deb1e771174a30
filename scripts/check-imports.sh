#!/usr/bin/env bash
# Checks a MinGW build's binaries: they import nothing but the DLLs every
# Windows (and Wine) has, and the view trace, a seam for the UI tests,
# lives in quenlow-traced.exe only: the release reads no such variable.
#
#   scripts/check-imports.sh BUILD_DIR OBJDUMP
set -uo pipefail
dir=${1:?build directory}
objdump=${2:?objdump of the build\'s toolchain}

# DLLs that come with every Windows (and Wine); anything else would have to
# be shipped beside the program.
system_dlls='^(kernel32|user32|gdi32|comdlg32|comctl32|shell32|shlwapi|advapi32|ole32|oleaut32|uuid|msvcrt|ucrtbase|api-ms-win-crt-[a-z0-9-]+|ws2_32|version|uxtheme|winmm|imm32)\.dll$'

check_imports() {
  local file=$1 bad=0 dll
  while read -r dll; do
    if ! [[ ${dll,,} =~ $system_dlls ]]; then
      echo "  $file imports $dll"
      bad=1
    fi
  done < <("$objdump" -p "$file" | sed -n 's/^\s*DLL Name: //p')
  return $bad
}

# Looked for in ASCII and in UTF-16LE, ignoring case as the environment
# does. The traced build must hold the name, or the search itself would
# prove nothing.
trace_variable=QUENLOW_TRACE_VIEW
holds_name() {
  python3 - "$1" "$2" <<'PY'
import sys
data = open(sys.argv[1], "rb").read().lower()
name = sys.argv[2].lower()
sys.exit(0 if name.encode("ascii") in data or name.encode("utf-16-le") in data else 1)
PY
}

failed=0
checked=0
# What the build must have produced for the check to mean anything.
for f in bin/zenmoor-standin-com.dll bin/zenmoor-standin-server.exe app/quenlow.exe \
         app/quenlow-cli.exe bin/quenlow-traced.exe; do
  [[ -f $dir/$f ]] || { echo "  not built: $dir/$f"; failed=1; }
done
while IFS= read -r -d '' f; do
  checked=$((checked + 1))
  check_imports "$f" || failed=1
done < <(find "$dir" -path "$dir/wine" -prune -o \
           \( -name '*.exe' -o -name '*.dll' \) -type f -not -path '*/CMakeFiles/*' -print0)
if holds_name "$dir/app/quenlow.exe" "$trace_variable"; then
  echo "  $dir/app/quenlow.exe holds $trace_variable: the release has the test seam"
  failed=1
fi
if ! holds_name "$dir/bin/quenlow-traced.exe" "$trace_variable"; then
  echo "  $dir/bin/quenlow-traced.exe lacks $trace_variable: the search finds nothing"
  failed=1
fi
echo "  $checked binaries checked"
[[ $checked -gt 0 && $failed == 0 ]]
