#!/usr/bin/env bash
# Checks a MinGW build's binaries: they import nothing but the DLLs every
# Windows (and Wine) has, and the view trace, a seam for the UI tests,
# lives in quenlow-traced.exe only: the release reads no such variable.
# The package made from the build (cmake --build BUILD_DIR --target
# package) holds exactly the tested programs and the guide.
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

# The package holds the very programs the tests ran, which import only
# system DLLs, and the guide for people; nothing else.
check_package() {
  local zip bad=0 unpacked f
  zip=$(find "$dir" -maxdepth 1 -name 'quenlow-1.00-win*.zip' -print -quit)
  [[ -n $zip ]] || { echo "  no package in $dir (cmake --build $dir --target package)"; return 1; }
  unpacked=$(mktemp -d)
  if ! python3 -c 'import sys, zipfile; zipfile.ZipFile(sys.argv[1]).extractall(sys.argv[2])' \
      "$zip" "$unpacked"; then
    echo "  $zip cannot be unpacked"
    rm -rf -- "$unpacked"
    return 1
  fi
  local listed
  listed=$(cd "$unpacked" && find . -type f | sort | tr '\n' ' ')
  if [[ $listed != "./README.txt ./quenlow-cli.exe ./quenlow.exe " ]]; then
    echo "  $zip holds $listed"
    bad=1
  fi
  for f in quenlow.exe quenlow-cli.exe; do
    if ! cmp -s "$unpacked/$f" "$dir/app/$f"; then
      echo "  $zip: $f is not the tested $dir/app/$f"
      bad=1
    fi
    [[ -f $unpacked/$f ]] && { check_imports "$unpacked/$f" || bad=1; }
  done
  if ! grep -q $'^Steps\r$' "$unpacked/README.txt" 2>/dev/null; then
    echo "  $zip: README.txt is not the guide for people (with Windows line ends)"
    bad=1
  fi
  rm -rf -- "$unpacked"
  [[ $bad == 0 ]] && echo "  $zip: the tested programs and the guide"
  return $bad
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
check_package || failed=1
echo "  $checked binaries checked"
[[ $checked -gt 0 && $failed == 0 ]]
