#!/bin/bash
# Builds the libFuzzer targets (clang, ASan + UBSan) and runs each for the
# given number of seconds, one after another (or N at a time with -j N).
# The working corpus grows in build/fuzz-corpus/<target>, seeded from
# fuzz/corpus/<target> and samples/; crashes land in build/fuzz-artifacts.
# Usage: scripts/fuzz.sh [-j N] [SECONDS] [TARGET...]
#   targets: pass reader parser chain store (default: all)
set -euo pipefail
cd "$(dirname "$0")/.."
root="$PWD"
parallel=1
if [ "${1:-}" = "-j" ]; then parallel="$2"; shift 2; fi
seconds="${1:-60}"
shift || true
targets=("$@")
[ ${#targets[@]} -eq 0 ] && targets=(pass reader parser chain store)

# What this script needs and scripts/install-deps.sh installs.
for tool in clang clang++ cmake ninja; do
  command -v "$tool" >/dev/null || {
    echo "$tool is missing: scripts/install-deps.sh native installs it" >&2
    exit 1
  }
done
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz --target $(printf '%s_fuzzer ' "${targets[@]}") >/dev/null

mkdir -p build/fuzz-artifacts build/fuzz-logs
run_one() {
  local t="$1" corpus="build/fuzz-corpus/$1"
  mkdir -p "$corpus"
  cp -n fuzz/corpus/"$t"/* "$corpus"/ 2>/dev/null || true
  [ "$t" != parser ] && cp -n samples/*.txt "$corpus"/ 2>/dev/null || true
  /usr/bin/time -f "cpu_seconds=%U+%S max_rss_kb=%M" \
    build/fuzz/fuzz/"${t}_fuzzer" -max_total_time="$seconds" -dict=fuzz/csv.dict \
      -max_len=65536 -print_final_stats=1 -artifact_prefix="build/fuzz-artifacts/$t-" \
      "$corpus" >"build/fuzz-logs/$t.log" 2>&1
  local rc=$?
  local stats
  stats="$(grep -E '^(stat::number_of_executed_units|cpu_seconds)' "build/fuzz-logs/$t.log" | tr '\n' ' ')"
  local cov
  cov="$(grep -oE 'cov: [0-9]+ ft: [0-9]+' "build/fuzz-logs/$t.log" | tail -1)"
  echo "$t: exit=$rc $stats $cov corpus=$(ls "$corpus" | wc -l)"
  return $rc
}

status=0
running=0
for t in "${targets[@]}"; do
  run_one "$t" &
  running=$((running + 1))
  if [ "$running" -ge "$parallel" ]; then
    wait -n || status=1
    running=$((running - 1))
  fi
done
while [ "$running" -gt 0 ]; do
  wait -n || status=1
  running=$((running - 1))
done
exit $status
