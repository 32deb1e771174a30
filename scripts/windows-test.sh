#!/usr/bin/env bash
# Runs the Windows tests: the x86_64 build's under Wine, the i686 build's
# (the release) under 32-bit Wine on qemu, and a check of what both builds'
# binaries import. Build first with scripts/windows-build.sh.
#
#   scripts/windows-test.sh [--server dll|local|both] [GROUP...]
#       groups: imports com ui matrix com32 ui32 matrix32 (default: all)
#
# The x86_64 groups that talk to the stand-in (com ui matrix) run once for
# each server asked for: the in-process DLL, the local server executable
# (every call crossing into another process), or both, which is the
# default. The tests that need a server process of its own (one that dies,
# one that answers late) run with the local server only. The i686 groups
# run against the in-process DLL.
#
# To add a group: write test_NAME and add NAME to all_groups.
set -uo pipefail
cd "$(dirname "$0")/.."
root=$PWD
build64=${QUENLOW_BUILD_WIN64:-$root/build/mingw-x86_64}
build32=${QUENLOW_BUILD_WIN32:-$root/build/mingw-i686}

all_groups=(imports com ui matrix com32 ui32 matrix32)
# Groups run against each server kind asked for, and the kinds asked for.
per_server=" com ui matrix "
servers=(dll local)

# shellcheck source=win32-env.sh
source "$root/scripts/win32-env.sh"

# One Wine environment at a time: 64 (build64 under the system's Wine) or
# 32 (build32 under 32-bit Wine on qemu).
wine_ready=
registered=
wine_stop() {
  case $wine_ready in
    64) quenlow_wine_stop "$build64" ;;
    32) quenlow_win32_stop "$build32" ;;
  esac
  wine_ready=
  registered=
  unset WINEPREFIX QUENLOW_WINE QUENLOW_STANDIN_DLL WINELOADER WINESERVER QEMU_LD_PREFIX
}
# Whatever fails or interrupts the run, nothing it started stays behind.
trap wine_stop EXIT
trap 'exit 130' INT TERM

need_wine() {
  local bits=${1:-64}
  local kind=${QUENLOW_STANDIN_SERVER:-dll}
  [[ $bits == 32 ]] && kind=dll
  if [[ $wine_ready == "$bits" ]]; then
    [[ $registered == "$kind" ]] && return 0
    # Another kind of server this time: the registration replaces the other.
    quenlow_wine_register "$build64/bin/zenmoor-standin-com.dll" || return 1
    registered=$kind
    return 0
  fi
  wine_stop
  local start=$SECONDS
  if [[ $bits == 32 ]]; then
    wine_ready=32
    quenlow_win32_env "$build32" || { wine_stop; return 1; }
  else
    wine_ready=64
    quenlow_wine_env "$build64" || { wine_stop; return 1; }
  fi
  registered=$kind
  echo "windows-test: $bits-bit Wine environment ready in $((SECONDS - start)) s"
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

# The view trace is a seam for the UI tests and lives in quenlow-traced.exe
# only: the release reads no such variable. Looked for in ASCII and in
# UTF-16LE, ignoring case as the environment does. The traced build must
# hold the name, or the search itself would prove nothing.
trace_variable=QUENLOW_TRACE_VIEW
holds_name() {
  python3 - "$1" "$2" <<'PY'
import sys
data = open(sys.argv[1], "rb").read().lower()
name = sys.argv[2].lower()
sys.exit(0 if name.encode("ascii") in data or name.encode("utf-16-le") in data else 1)
PY
}

check_no_trace_seam() {
  local dir=$1 bad=0
  if holds_name "$dir/app/quenlow.exe" "$trace_variable"; then
    echo "  $dir/app/quenlow.exe holds $trace_variable: the release has the test seam"
    bad=1
  fi
  if ! holds_name "$dir/bin/quenlow-traced.exe" "$trace_variable"; then
    echo "  $dir/bin/quenlow-traced.exe lacks $trace_variable: the search finds nothing"
    bad=1
  fi
  return $bad
}

# What each build must have produced for the check to mean anything.
expected_binaries=(bin/zenmoor-standin-com.dll bin/zenmoor-standin-server.exe app/quenlow.exe
                   app/quenlow-cli.exe bin/quenlow-traced.exe)

# The package holds the very programs the tests ran, which import only
# system DLLs, and the guide for people; nothing else.
check_package() {
  local dir=$1 objdump=$2 zip bad=0 unpacked f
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
    [[ -f $unpacked/$f ]] && { check_imports "$objdump" "$unpacked/$f" || bad=1; }
  done
  if ! grep -q $'^Steps\r$' "$unpacked/README.txt" 2>/dev/null; then
    echo "  $zip: README.txt is not the guide for people (with Windows line ends)"
    bad=1
  fi
  rm -rf -- "$unpacked"
  [[ $bad == 0 ]] && echo "  $zip: the tested programs and the guide"
  return $bad
}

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
    if [[ -f $dir/app/quenlow.exe && -f $dir/bin/quenlow-traced.exe ]]; then
      check_no_trace_seam "$dir" || failed=1
    fi
    check_package "$dir" "$objdump" || failed=1
  done
  echo "  $checked binaries checked"
  [[ $checked -gt 0 && $failed == 0 ]]
}

test_com() {
  run_com 64 "$build64"
}

run_com() {
  need_wine "$1" || return 1
  local exe=$2/bin/quenlow-com-tests.exe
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
  # The time limits here and below only end a hang, with room for a
  # machine whose cores are kept busy by other work.
  # The whole runs on users' paths fill a book of their own, so they get a
  # process and a store apart from the tests that read the store whole.
  env -u ZENMOOR_STANDIN_HOME -u ZENMOOR_STANDIN_FAULTS -u ZENMOOR_STANDIN_STORE \
    timeout 1800 "$QUENLOW_WINE" "$exe" --gtest_color=no --gtest_filter='-RunPaths.*'
  local rc=$?
  env -u ZENMOOR_STANDIN_HOME -u ZENMOOR_STANDIN_FAULTS -u ZENMOOR_STANDIN_STORE \
    QUENLOW_TEST_SHARE_DIR="$(quenlow_wine_path "$share")" QUENLOW_TEST_SHARE_DRIVE='Q:' \
    QUENLOW_TEST_SHARE_UNC='\\localhost\quenlow' \
    timeout 1800 "$QUENLOW_WINE" "$exe" --gtest_color=no --gtest_filter='RunPaths.*' || rc=1
  echo "  com tests ran in $((SECONDS - start)) s"
  return $rc
}

test_matrix() {
  run_matrix 64 "$build64"
}

run_matrix() {
  need_wine "$1" || return 1
  # A sample of the native fault matrix, through COM and the registered
  # stand-in DLL this time.
  timeout 2700 python3 "$root/tests/matrix/fault_matrix.py" --wine --sample 40 \
    --cli "$2/app/quenlow-cli.exe" --standin "$2/standin/zenmoor-standin.exe" || return 1
  # Runs ended part-way and resumed: the stand-in's end is the run's own
  # in process, a server process's of its own with the local server.
  local server_process=()
  [[ ${QUENLOW_STANDIN_SERVER:-dll} == local ]] && server_process=(--server-process)
  timeout 2700 python3 "$root/tests/matrix/resume_matrix.py" --wine "${server_process[@]}" \
    --cli "$2/app/quenlow-cli.exe" --standin "$2/standin/zenmoor-standin.exe"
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
  need_wine 64 || return 1
  "$root/tests/windows/ui/run-ui-tests.sh" "$build64"
}

# The same three against the i686 build, the release as it ships, with the
# stand-in DLL registered in the 32-bit view of the prefix.
test_com32() { run_com 32 "$build32"; }
test_matrix32() { run_matrix 32 "$build32"; }
test_ui32() {
  need_wine 32 || return 1
  "$root/tests/windows/ui/run-ui-tests.sh" "$build32"
}

[[ ${#groups[@]} -eq 0 ]] && groups=("${all_groups[@]}")

passed=0
failed=0
failed_names=()
# Tests, not groups, are what the last line counts: each group's output
# says how many of its own passed and failed.
tests_passed=0
tests_failed=0
count_group() {
  local g=$1 log=$2 ok=0 bad=0 n m
  case $g in
    imports)
      n=$(sed -n 's/^  \([0-9]*\) binaries checked$/\1/p' "$log" | tail -n1)
      m=$(grep -c '^  .* imports \|^  not built\|^  missing' "$log" || true)
      ok=$(( ${n:-0} - m )); bad=$m ;;
    matrix|matrix32)
      read -r n m < <(sed -n 's/^\([0-9]*\) cases, \([0-9]*\) failed$/\1 \2/p' "$log" |
                      awk '{n += $1; m += $2} END {print n + 0, m + 0}') || true
      ok=$(( ${n:-0} - ${m:-0} )); bad=${m:-0} ;;
    *)
      ok=$(grep -c '^\[       OK \] ' "$log" || true)
      bad=$(grep -c '^\[  FAILED  \] [A-Za-z0-9_/.]* (' "$log" || true) ;;
  esac
  # A group that failed without a failing test of its own (a crash, a
  # missing build) still counts as one failure.
  [[ $3 != 0 && $bad == 0 ]] && bad=1
  tests_passed=$((tests_passed + ok))
  tests_failed=$((tests_failed + bad))
}

group_log=$(mktemp)
trap 'rm -f "$group_log"; wine_stop' EXIT
run_group() {
  local name=$1 g=$2 start=$SECONDS rc
  echo "=== $name"
  # Into a file, not a pipe: the group runs in this shell, so the Wine
  # environment it sets up stays for the next group, and the Xvfb it may
  # start holds no pipe open.
  "test_$g" >"$group_log" 2>&1
  rc=$?
  cat "$group_log"
  count_group "$g" "$group_log" "$rc"
  if [[ $rc == 0 ]]; then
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
    export QUENLOW_STANDIN_SERVER=dll
    run_group "$g" "$g"
  fi
done

wine_stop
[[ $failed -gt 0 ]] && echo "failed groups: ${failed_names[*]}"
echo "windows: $tests_passed passed, $tests_failed failed"
[[ $failed == 0 ]]
