#!/bin/bash
# Builds every tested preset (CMakePresets.json) and runs every test: the
# native, sanitizer and 32-bit Linux tests, then the Windows builds' tests
# under Wine. Installs what is missing first.
set -euo pipefail
cd "$(dirname "$0")/.."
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

# Each preset in turn, into build/<preset>: configured, built, and its tests
# run. The MinGW builds' tests run under Wine afterwards, both builds in one
# go.
for preset in native asan linux-i686 mingw-x86_64 mingw-i686; do
  step "$preset: configure, build and test"
  if [[ $preset == linux-i686 ]]; then
    # Its toolchain builds against the 32-bit libraries that script unpacks.
    scripts/win32-env.sh fetch
  fi
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset"
  case $preset in
    # Packed from what was just built; the imports group checks the package.
    mingw-*) cmake --build --preset "$preset" --target package >/dev/null ;;
    # Its tests start 32-bit programs, which takes the kernel's i386 handler.
    linux-i686) tests "$preset" ctest scripts/win32-env.sh run ctest --preset "$preset" -j"$jobs" ;;
    *) tests "$preset" ctest ctest --preset "$preset" -j"$jobs" ;;
  esac
done

step "tests under Wine: x86_64, then i686 under 32-bit Wine on qemu"
tests windows windows scripts/windows-test.sh

step "all tests passed"
