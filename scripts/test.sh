#!/bin/bash
# Builds everything and runs every test: native tests, then the Windows
# builds and the tests under Wine. Installs what is missing first.
set -euo pipefail
cd "$(dirname "$0")/.."
root="$PWD"
jobs="$(nproc)"

step() { printf '\n=== %s (at %d s)\n' "$*" "$SECONDS"; }

# The last line counts tests, every stage's summed: each stage's output is
# kept in build/test-logs and its own summary line read from there.
logs=build/test-logs
mkdir -p "$logs"
tests_passed=0
tests_failed=0
summary() {
  local rc=$?
  printf '\n%d passed, %d failed\n' "$tests_passed" "$tests_failed"
  exit $rc
}
trap summary EXIT
# Runs a stage's test command into its log (a file, not a pipe: the Wine
# stages leave an Xvfb that would hold a pipe open), shows the log, adds
# its counts, and stops the script when it failed.
tests() {
  local name=$1 kind=$2 rc=0 p f t
  shift 2
  "$@" >"$logs/$name.log" 2>&1 || rc=$?
  cat "$logs/$name.log"
  case $kind in
    ctest)
      read -r f t < <(sed -n 's/.* tests passed, \([0-9]*\) tests failed out of \([0-9]*\)$/\1 \2/p' \
        "$logs/$name.log" | tail -n1) || true
      p=$(( ${t:-0} - ${f:-0} )) ;;
    windows)
      read -r p f < <(sed -n 's/^windows: \([0-9]*\) passed, \([0-9]*\) failed$/\1 \2/p' \
        "$logs/$name.log" | tail -n1) || true ;;
  esac
  f=${f:-0}
  [[ $rc != 0 && $f == 0 ]] && f=1  # failed before it could count
  tests_passed=$((tests_passed + ${p:-0}))
  tests_failed=$((tests_failed + f))
  return $rc
}

step "dependencies"
scripts/install-deps.sh all

step "native build and tests"
cmake -S . -B build/native -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
ninja -C build/native
tests native ctest ctest --test-dir build/native --output-on-failure -j"$jobs"

step "native tests under AddressSanitizer and UndefinedBehaviorSanitizer (clang)"
CC=clang CXX=clang++ cmake -S . -B build/asan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DQUENLOW_SANITIZE=ON -DQUENLOW_BENCH=OFF >/dev/null
ninja -C build/asan
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1 \
  tests asan ctest ctest --test-dir build/asan --output-on-failure -j"$jobs"

if [ -x scripts/windows-build.sh ] && [ -x scripts/windows-test.sh ]; then
  step "Windows builds (x86_64 and i686)"
  scripts/windows-build.sh
  step "tests under Wine: x86_64, then i686 under 32-bit Wine on qemu"
  tests windows windows scripts/windows-test.sh
fi

step "32-bit x86 Linux build of the portable code and its tests, under qemu"
tests linux32 ctest scripts/linux32-test.sh

step "all tests passed"
