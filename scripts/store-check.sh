#!/usr/bin/env bash
# The stand-in's store at sizes no unit test should write: checks from
# outside, with stores made by standin-store-gen through the store's own
# record writer, each removed afterwards.
#
#   scripts/store-check.sh [pairs] [large] [i686]
#     pairs  natively: 40 times, two runs of quenlow-cli with the 50-contact
#            sample into one empty store at once, every tenth time with a
#            reset started beside them; each time one book with all 100
#            entries (a reset goes through only before either run holds the
#            store, and then empties nothing yet)
#     large  natively (build/native): a store holding more than 4 GiB of
#            text (4,400 entries with one 1 MiB value each, 4.4 GiB of log);
#            count and dump read it back whole, the last entry's value
#            intact. Needs about 5 GB of disk and 9 GB of memory.
#     i686   the 32-bit build (build/linux-i686) under qemu: a 1.2 GB store
#            shaped as runs leave it (journal and fourteen fields a
#            contact); count, dump and a run of quenlow-cli into it
#            (Login reads it all) work, or fail with words.
#   (default: all three)
#
# Environment: QUENLOW_STORE_CHECK_TMP (default /tmp).
set -uo pipefail
cd "$(dirname "$0")/.." || exit 1
root=$PWD
parts=("$@")
((${#parts[@]})) || parts=(pairs large i686)

work=$(mktemp -d "${QUENLOW_STORE_CHECK_TMP:-/tmp}/store-check.XXXXXX")
trap 'rm -rf "$work"' EXIT
failures=0
check() {  # check LABEL CONDITION-STATUS
  if [[ $2 == 0 ]]; then echo "PASS $1"; else echo "FAIL $1"; failures=$((failures + 1)); fi
}
timed() {  # timed LABEL CMD...: runs CMD, prints its time and peak memory
  /usr/bin/time -f "   $1: %e s, %M kB peak" "$@"
}

run_pairs() {
  local bin=$root/build/native i bad=0 out refused
  cmake --build --preset native --target zenmoor-standin quenlow-cli >/dev/null || return 1
  for i in $(seq 1 40); do
    rm -rf "$work/pairs"
    mkdir -p "$work/pairs/a" "$work/pairs/b"
    cp "$root/samples/organizer-export.txt" "$work/pairs/a/export.txt"
    cp "$root/samples/organizer-export.txt" "$work/pairs/b/export.txt"
    ZENMOOR_STANDIN_HOME=$work/pairs/store "$bin/app/quenlow-cli" --no-progress \
      "$work/pairs/a/export.txt" >/dev/null 2>&1 &
    ZENMOOR_STANDIN_HOME=$work/pairs/store "$bin/app/quenlow-cli" --no-progress \
      "$work/pairs/b/export.txt" >/dev/null 2>&1 &
    # A reset beside the runs, each tenth time: refused or too early to
    # matter, never a loss.
    ((i % 10 == 0)) && refused=$("$bin/standin/zenmoor-standin" --home "$work/pairs/store" reset 2>&1)
    wait
    out=$("$bin/standin/zenmoor-standin" --home "$work/pairs/store" count 2>&1)
    if [[ $out != "books=1 entries=100 fields=1400" ]]; then
      echo "   round $i: $out ${refused:+(reset: $refused)}"
      bad=$((bad + 1))
    fi
    refused=
  done
  ((bad == 0))
  check "pairs: 40 pairs of runs at once, one book with every entry each time" $?
  rm -rf "$work/pairs"
}

run_large() {
  local bin=$root/build/native
  cmake --build --preset native --target zenmoor-standin standin-store-gen >/dev/null || return 1
  mkdir -p "$work/large"
  "$bin/tests/standin/standin-store-gen" "$work/large/store.log" 4400 1 1048576 || return 1
  ls -l "$work/large/store.log"
  local out
  out=$(/usr/bin/time -f "   count: %e s, %M kB peak" \
        "$bin/standin/zenmoor-standin" --home "$work/large" count)
  echo "   $out"
  [[ $out == "books=1 entries=4400 fields=4400" ]]
  check "large: count over $(du -h "$work/large/store.log" | cut -f1) of log" $?
  # The dump's last bytes: the last entry's value, its last digits its
  # number; its length says that every value came through whole.
  # Not kept on disk: its size counted and its end kept as it streams by.
  /usr/bin/time -f "   dump: %e s, %M kB peak" \
    "$bin/standin/zenmoor-standin" --home "$work/large" dump | python3 -c '
import sys
size, tail = 0, b""
for piece in iter(lambda: sys.stdin.buffer.read(1 << 20), b""):
    size += len(piece)
    tail = (tail + piece)[-40:]
print(size, tail.decode().strip())' >"$work/large/seen"
  local tail_bytes size
  read -r size tail_bytes <"$work/large/seen"
  echo "   dump: $size bytes, ending ...${tail_bytes}"
  [[ $tail_bytes == *'v4399"]]}]}]}' ]] && ((size > 4400 * 1048576))
  check "large: dump past 4 GiB of text ends in the last entry's value" $?
  rm -rf "$work/large"
}

run_i686() {
  local bin=$root/build/linux-i686
  cmake --build --preset native --target standin-store-gen >/dev/null || return 1
  scripts/win32-env.sh fetch >/dev/null || return 1
  cmake --preset linux-i686 >/dev/null && cmake --build --preset linux-i686 \
    --target zenmoor-standin quenlow-cli >/dev/null || return 1
  mkdir -p "$work/i686"
  # 14 fields of 16 bytes with the reads between them: about 2 kB a contact.
  "$root/build/native/tests/standin/standin-store-gen" "$work/i686/store.log" 600000 14 16 \
    --journal || return 1
  ls -l "$work/i686/store.log"
  local out status
  out=$(scripts/win32-env.sh run /usr/bin/time -f "   count (32-bit): %e s, %M kB peak" \
        "$bin/standin/zenmoor-standin" --home "$work/i686" count 2>&1)
  echo "$out"
  [[ $out == *"books=1 entries=600000 fields=8400000"* ]]
  check "i686: count over a $(du -h "$work/i686/store.log" | cut -f1) store" $?
  scripts/win32-env.sh run /usr/bin/time -f "   dump (32-bit): %e s, %M kB peak" \
    "$bin/standin/zenmoor-standin" --home "$work/i686" dump >"$work/i686/dump.json"
  status=$?
  echo "   dump: exit $status, $(stat -c %s "$work/i686/dump.json") bytes, ending ...$(tail -c 30 "$work/i686/dump.json")"
  [[ $status == 0 && $(tail -c 30 "$work/i686/dump.json") == *'599999"]]}]}]}' ]]
  check "i686: dump of the whole store" $?
  rm -f "$work/i686/dump.json"
  cp "$root/samples/organizer-export.txt" "$work/i686/export.txt"
  ZENMOOR_STANDIN_HOME=$work/i686 scripts/win32-env.sh run /usr/bin/time \
    -f "   quenlow-cli (32-bit) into it: %e s, %M kB peak" \
    "$bin/app/quenlow-cli" --no-progress "$work/i686/export.txt" >"$work/i686/cli.txt" 2>&1
  status=$?
  tail -3 "$work/i686/cli.txt" | sed 's/^/   /'
  out=$(scripts/win32-env.sh run "$bin/standin/zenmoor-standin" --home "$work/i686" count 2>&1)
  echo "   after the run: $out"
  [[ $status == 0 && $out == *"books=1 entries=600050 "* ]]
  check "i686: a run logs in over the store and adds its 50 contacts to the one book" $?
  rm -rf "$work/i686"
}

for part in "${parts[@]}"; do
  case $part in
    pairs | large | i686) echo "== $part"; "run_$part" || check "$part: could not be set up" 1 ;;
    *) echo "usage: $0 [pairs] [large] [i686]" >&2; exit 64 ;;
  esac
done
exit $((failures > 0))
