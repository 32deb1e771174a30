#!/usr/bin/env bash
# Runs the Windows tests: the x86_64 build's under Wine, and a check of
# what both builds' binaries import. Build first with
# scripts/windows-build.sh.
#
#   scripts/windows-test.sh [--server dll|local|both] [GROUP...]
#       groups: imports com ui matrix (default: all)
#
# The groups that talk to the stand-in (com ui matrix) run once for each
# server asked for: the in-process DLL, the local server executable (every
# call crossing into another process), or both, which is the default. The
# tests that need a server process of its own (one that dies, one that
# answers late) run with the local server only.
#
# To add a group: write test_NAME and add NAME to all_groups.
set -uo pipefail
cd "$(dirname "$0")/.."
root=$PWD
build64=${QUENLOW_BUILD_WIN64:-$root/build-win64}
build32=${QUENLOW_BUILD_WIN32:-$root/build-win32}

all_groups=(imports com ui matrix)
# Groups run against each server kind asked for, and the kinds asked for.
per_server=" com ui matrix "
servers=(dll local)

# shellcheck source=wine-env.sh
source "$root/scripts/wine-env.sh"

wine_ready=0
registered=
need_wine() {
  local kind=${QUENLOW_STANDIN_SERVER:-dll}
  if [[ $wine_ready == 1 ]]; then
    [[ $registered == "$kind" ]] && return 0
    # Another kind of server this time: the registration replaces the other.
    quenlow_wine_register "$build64/bin/zenmoor-standin-com.dll" || return 1
    registered=$kind
    return 0
  fi
  local start=$SECONDS
  quenlow_wine_env "$build64" || return 1
  echo "windows-test: Wine environment ready in $((SECONDS - start)) s"
  wine_ready=1
  registered=$kind
}

# DLLs that come with every Windows (and Wine); anything else would have to
# be shipped beside the program.
system_dlls='^(kernel32|user32|gdi32|comdlg32|comctl32|shell32|shlwapi|advapi32|ole32|oleaut32|uuid|msvcrt|ucrtbase|api-ms-win-crt-[a-z0-9-]+|ws2_32|version|uxtheme|winmm|imm32)\.dll$'

check_imports() {
  local objdump=$1 file=$2 bad=0 dll
  while read -r dll; do
    if ! [[ ${dll,,} =~ $system_dlls ]]; then
      echo "  $file imports $dll"
      bad=1
    fi
  done < <("$objdump" -p "$file" | sed -n 's/^\s*DLL Name: //p')
  return $bad
}

# What each build must have produced for the check to mean anything.
expected_binaries=(bin/zenmoor-standin-com.dll bin/zenmoor-standin-server.exe app/quenlow.exe
                   app/quenlow-cli.exe)

test_imports() {
  local failed=0 checked=0 dir objdump f
  for dir in "$build64" "$build32"; do
    [[ -d $dir ]] || { echo "  missing build: $dir"; failed=1; continue; }
    for f in "${expected_binaries[@]}"; do
      [[ -f $dir/$f ]] || { echo "  not built: $dir/$f"; failed=1; }
    done
    if [[ $dir == "$build64" ]]; then
      objdump=x86_64-w64-mingw32-objdump
    else
      objdump=i686-w64-mingw32-objdump
    fi
    while IFS= read -r -d '' f; do
      checked=$((checked + 1))
      check_imports "$objdump" "$f" || failed=1
    done < <(find "$dir" -path "$dir/wine" -prune -o \
               \( -name '*.exe' -o -name '*.dll' \) -type f -not -path '*/CMakeFiles/*' -print0)
  done
  echo "  $checked binaries checked"
  [[ $checked -gt 0 && $failed == 0 ]]
}

test_com() {
  need_wine || return 1
  local exe=$build64/bin/quenlow-com-tests.exe
  [[ -f $exe ]] || { echo "  not built: $exe"; return 1; }
  local start=$SECONDS
  # One folder reached both as a mapped drive and as a UNC share, for the
  # tests of the paths a user may pick.
  local share=$build64/wine/share
  rm -rf -- "$share"
  mkdir -p "$share" "$WINEPREFIX/dosdevices/unc/localhost"
  ln -sfn "$share" "$WINEPREFIX/dosdevices/unc/localhost/quenlow"
  ln -sfn "$share" "$WINEPREFIX/dosdevices/q:"
  # Each run gets its own store (the tests make one under the prefix's
  # temporary folder), so nothing is left over from an earlier run.
  # The whole runs on users' paths fill a book of their own, so they get a
  # process and a store apart from the tests that read the store whole.
  env -u ZENMOOR_STANDIN_HOME -u ZENMOOR_STANDIN_FAULTS -u ZENMOOR_STANDIN_STORE \
    timeout 600 "$QUENLOW_WINE" "$exe" --gtest_color=no --gtest_filter='-RunPaths.*'
  local rc=$?
  env -u ZENMOOR_STANDIN_HOME -u ZENMOOR_STANDIN_FAULTS -u ZENMOOR_STANDIN_STORE \
    QUENLOW_TEST_SHARE_DIR="$(quenlow_wine_path "$share")" QUENLOW_TEST_SHARE_DRIVE='Q:' \
    QUENLOW_TEST_SHARE_UNC='\\localhost\quenlow' \
    timeout 600 "$QUENLOW_WINE" "$exe" --gtest_color=no --gtest_filter='RunPaths.*' || rc=1
  echo "  com tests ran in $((SECONDS - start)) s"
  return $rc
}

test_matrix() {
  need_wine || return 1
  # A sample of the native fault matrix, through COM and the registered
  # stand-in DLL this time.
  timeout 900 python3 "$root/tests/matrix/fault_matrix.py" --wine --sample 40 \
    --cli "$build64/app/quenlow-cli.exe" --standin "$build64/standin/zenmoor-standin.exe"
}

server_arg=both
if [[ ${1:-} == --server ]]; then
  server_arg=${2:-}
  shift 2 || true
elif [[ ${1:-} == --server=* ]]; then
  server_arg=${1#--server=}
  shift
fi
case $server_arg in
  dll|local) servers=("$server_arg") ;;
  both) servers=(dll local) ;;
  *) echo "--server takes dll, local or both, not '$server_arg'" >&2; exit 2 ;;
esac

groups=("$@")
test_ui() {
  need_wine || return 1
  "$root/tests/windows/ui/run-ui-tests.sh" "$build64"
}

[[ ${#groups[@]} -eq 0 ]] && groups=("${all_groups[@]}")

passed=0
failed=0
failed_names=()
run_group() {
  local name=$1 g=$2 start=$SECONDS
  echo "=== $name"
  if "test_$g"; then
    passed=$((passed + 1))
    echo "=== $name: passed in $((SECONDS - start)) s"
  else
    failed=$((failed + 1))
    failed_names+=("$name")
    echo "=== $name: FAILED after $((SECONDS - start)) s"
  fi
}

for g in "${groups[@]}"; do
  if ! declare -F "test_$g" >/dev/null; then
    echo "unknown test group: $g (known: ${all_groups[*]})" >&2
    exit 2
  fi
done
for g in "${groups[@]}"; do
  if [[ $per_server == *" $g "* ]]; then
    for kind in "${servers[@]}"; do
      export QUENLOW_STANDIN_SERVER=$kind
      run_group "$g ($kind)" "$g"
    done
  else
    run_group "$g" "$g"
  fi
done

[[ $wine_ready == 1 ]] && quenlow_wine_stop "$build64"
[[ $failed -gt 0 ]] && echo "failed groups: ${failed_names[*]}"
echo "windows: $passed passed, $failed failed"
[[ $failed == 0 ]]
