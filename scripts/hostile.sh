#!/usr/bin/env bash
# Huge and hostile exports through a whole run; prints a table of time,
# throughput, peak memory and outcome per input (see scripts/hostile.py).
#
#   scripts/hostile.sh [--quick]    # --quick: inputs a sixteenth the size
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh native
build=${QUENLOW_BENCH_BUILD:-build/release}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DQUENLOW_TESTS=OFF >/dev/null
ninja -C "$build" quenlow-bench zenmoor-standin >/dev/null
work=$(mktemp -d "${QUENLOW_BENCH_TMP:-/tmp}/quenlow-hostile.XXXXXX")
trap 'rm -rf "$work"' EXIT
python3 scripts/hostile.py --bench "$build/bench/quenlow-bench" \
  --standin "$build/standin/zenmoor-standin" \
  --make-sample scripts/make_sample.py --work "$work" "$@"
