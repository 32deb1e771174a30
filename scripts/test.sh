#!/bin/bash
# Builds every tested preset (CMakePresets.json) and runs its tests, one
# ctest call per preset: the native, sanitizer and 32-bit Linux tests, then
# the Windows builds' tests under Wine (x86_64, then i686 under 32-bit Wine
# on qemu). Installs what is missing first.
#
#   scripts/test.sh            every preset
#   scripts/test.sh --quick    native and asan only: the everyday loop
#
# Each preset's JUnit report lands in build/test-logs/<preset>.xml, its
# output in build/test-logs/<preset>.log. The last line counts every test
# of every preset, from each ctest's own summary.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs="$(nproc)"

presets=(native asan linux-i686 mingw-x86_64 mingw-i686)
case ${1:-} in
  --quick) presets=(native asan) ;;
  "") ;;
  *) echo "usage: $0 [--quick]" >&2; exit 64 ;;
esac

step() { printf '\n=== %s (at %d s)\n' "$*" "$SECONDS"; }

logs=build/test-logs
mkdir -p "$logs"
tests_passed=0
tests_failed=0
tests_skipped=0
summary() {
  local rc=$?
  printf '\n%d passed, %d failed, %d skipped\n' "$tests_passed" "$tests_failed" "$tests_skipped"
  exit $rc
}
trap summary EXIT

# One preset's ctest, its output kept in its log (a file, not a pipe, so
# nothing a test leaves behind can hold the script up) and shown, its
# counts added from ctest's summary line and its list of tests not run.
run_ctest() {
  local preset=$1 rc=0 f t s
  shift
  "$@" ctest --preset "$preset" -j"$jobs" --output-junit "$PWD/$logs/$preset.xml" \
    >"$logs/$preset.log" 2>&1 || rc=$?
  cat "$logs/$preset.log"
  read -r f t < <(sed -n 's/.* tests passed, \([0-9]*\) tests failed out of \([0-9]*\)$/\1 \2/p' \
    "$logs/$preset.log" | tail -n1) || true
  s=$(grep -c '^[[:space:]]*[0-9]* - .* (Skipped)$' "$logs/$preset.log" || true)
  f=${f:-0}
  [[ $rc != 0 && $f == 0 ]] && f=1  # failed before it could count
  tests_passed=$((tests_passed + ${t:-0} - f - s))
  tests_failed=$((tests_failed + f))
  tests_skipped=$((tests_skipped + s))
  return $rc
}

step "dependencies"
if [[ ${#presets[@]} -gt 2 ]]; then scripts/install-deps.sh all; else scripts/install-deps.sh native; fi

for preset in "${presets[@]}"; do
  step "$preset: configure, build and test"
  case $preset in
    # Its toolchain builds against the 32-bit libraries that script
    # unpacks, and the Windows i686 tests run on the Wine it unpacks.
    linux-i686|mingw-i686) scripts/win32-env.sh fetch ;;
  esac
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset"
  # Packed from what was just built; the imports test checks the package.
  if [[ $preset == mingw-* ]]; then
    cmake --build --preset "$preset" --target package >/dev/null
  fi
  case $preset in
    # Its tests start 32-bit programs, which takes the kernel's i386 handler.
    linux-i686) run_ctest "$preset" scripts/win32-env.sh run ;;
    *) run_ctest "$preset" ;;
  esac
done

step "all tests passed"
