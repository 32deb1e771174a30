#!/usr/bin/env bash
# Huge and hostile exports through a whole run; prints a table of time,
# throughput, peak memory and outcome per input (see scripts/hostile.py).
#
#   scripts/hostile.sh [--quick] [--part inputs|lines]
#     --quick: inputs a sixteenth the size, lines of 2 to 10 MB
#     --part: only the huge inputs, or only the long lines' memory
set -euo pipefail
cd "$(dirname "$0")/.."
# What this script needs and scripts/install-deps.sh installs.
for tool in g++ cmake ninja python3; do
  command -v "$tool" >/dev/null || {
    echo "$tool is missing: scripts/install-deps.sh native installs it" >&2
    exit 1
  }
done
build=build/release
cmake --preset release >/dev/null
cmake --build --preset release --target quenlow-bench quenlow-cli zenmoor-standin >/dev/null
work=$(mktemp -d "${QUENLOW_BENCH_TMP:-/tmp}/quenlow-hostile.XXXXXX")
trap 'rm -rf "$work"' EXIT
python3 scripts/hostile.py --bench "$build/bench/quenlow-bench" --cli "$build/app/quenlow-cli" \
  --standin "$build/standin/zenmoor-standin" \
  --make-sample scripts/make_sample.py --work "$work" "$@"

# A real full disk: the export fits on a small tmpfs, its cleaned copy
# does not. Needs the right to mount; skipped where that is refused.
disk="$work/full-disk"
mkdir -p "$disk"
if mount -t tmpfs -o size=24k tmpfs "$disk" 2>/dev/null; then
  trap 'umount "$disk" 2>/dev/null; rm -rf "$work"' EXIT
  head -c 14000 samples/organizer-export.txt > "$disk/export.txt"
  sum_before=$(sha256sum < "$disk/export.txt")
  export ZENMOOR_STANDIN_HOME="$work/full-disk-store"
  cmake --build --preset release --target quenlow-cli >/dev/null
  set +e
  "$build/app/quenlow-cli" "$disk/export.txt" 2>"$work/full-disk.err"
  status=$?
  set -e
  entries=$("$build/standin/zenmoor-standin" count | sed -n 's/.*entries=\([0-9]*\).*/\1/p')
  if [[ $status == 1 && $(sha256sum < "$disk/export.txt") == "$sum_before" && ${entries:-0} == 0 ]] &&
     grep -q "Error: Unable to open file zmcnvt.cvt." "$work/full-disk.err"; then
    echo "full disk (tmpfs of 24 KiB): ok (exit 1, \"Unable to open file zmcnvt.cvt.\", nothing posted, export unchanged)"
  else
    echo "full disk (tmpfs of 24 KiB): FAIL (exit $status, entries ${entries:-?})"
    cat "$work/full-disk.err"
    exit 1
  fi
else
  echo "full disk: skipped (mounting a tmpfs is not allowed here)"
fi
