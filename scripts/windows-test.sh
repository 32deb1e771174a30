#!/usr/bin/env bash
# Runs the Windows tests through CTest: the x86_64 build's under Wine, the
# i686 build's (the release) under 32-bit Wine on qemu, each group of tests
# in a Wine prefix and X display of its own (tests/windows/CMakeLists.txt).
# Build first with scripts/windows-build.sh.
#
#   scripts/windows-test.sh [--server dll|local|both] [GROUP...] [-- CTEST OPTIONS...]
#       groups: imports com ui matrix com32 ui32 matrix32 (default: all)
#
# The x86_64 groups that talk to the stand-in (com ui matrix) run once for
# each server asked for: the in-process DLL, the local server executable
# (every call crossing into another process), or both, which is the
# default. The i686 groups run against the in-process DLL.
set -uo pipefail
cd "$(dirname "$0")/.."
jobs=${QUENLOW_JOBS:-$(nproc)}

server=both
case ${1:-} in
  --server) server=${2:-}; shift 2 || true ;;
  --server=*) server=${1#--server=}; shift ;;
esac
case $server in
  dll|local) servers="$server" ;;
  both) servers="dll|local" ;;
  *) echo "--server takes dll, local or both, not '$server'" >&2; exit 2 ;;
esac

groups=()
while [[ $# -gt 0 && $1 != -- ]]; do groups+=("$1"); shift; done
[[ ${1:-} == -- ]] && shift
[[ ${#groups[@]} -eq 0 ]] && groups=(imports com ui matrix com32 ui32 matrix32)

# Each build's groups as one ctest call: labels pick the group, the test
# names the server kind (com.dll.*, ui.local.*, ...); CTest adds the set-up
# and clean-up of each group a chosen test needs.
x86_64=() i686=()
for g in "${groups[@]}"; do
  case $g in
    imports) x86_64+=(imports); i686+=(imports) ;;
    com|ui|matrix) x86_64+=("$g") ;;
    com32|ui32|matrix32) i686+=("${g%32}") ;;
    *) echo "unknown test group: $g (known: imports com ui matrix com32 ui32 matrix32)" >&2
       exit 2 ;;
  esac
done

rc=0
run() {
  local preset=$1
  shift
  [[ $# -eq 0 ]] && return 0
  local labels
  labels=$(IFS='|'; echo "$*")
  local filter=()
  [[ $server != both && $preset == mingw-x86_64 ]] &&
    filter=(-R "^imports\$|^[a-z]+\.($servers)\.")
  echo "=== $preset: $labels"
  ctest --preset "$preset" -j"$jobs" -L "^($labels)$" "${filter[@]}" "${extra[@]}" || rc=1
}
extra=("$@")
run mingw-x86_64 "${x86_64[@]}"
run mingw-i686 "${i686[@]}"
exit $rc
