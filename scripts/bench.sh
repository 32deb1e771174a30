#!/usr/bin/env bash
# Measures Quenlow against its performance targets, each beside a reference
# taken on this machine in this same run, and prints PASS/FAIL per target.
#
#   scripts/bench.sh           full run: 128 MiB export, 10 MiB vs 1 GiB memory check
#   scripts/bench.sh --quick   16 MiB export, 10 MiB vs 100 MiB memory check
#   scripts/bench.sh [--quick] native|com   only the native figures, or only
#                              the conversions through COM under Wine
#                              (20,000 contacts; 2,000 with --quick)
#   scripts/bench.sh [--quick] store  only the stand-in's stores: contacts a
#                              second end to end into the durable store at
#                              10,000, 100,000 and 1,000,000 contacts (not
#                              the last with --quick), how evenly that
#                              scales, and into the memory store; what the
#                              store holds checked with zenmoor-standin count
#   QUENLOW_BENCH_COM_VS=EXE scripts/bench.sh [--quick] com-vs   this build's
#                              client against another build's across
#                              processes, in turns (see run_com-vs)
#   scripts/bench.sh [--quick] parse  only the read and split of the cleaned
#                              copy, against Python's csv.reader and
#                              fast-cpp-csv-parser (128 MiB; 16 with --quick)
#   scripts/bench.sh [--quick] sync   only what ZENMOOR_STANDIN_SYNC=1 costs a
#                              run of quenlow-cli into the durable store: the
#                              50-contact sample and 10,000 contacts (the
#                              sample alone with --quick); not in the full run
#
# Builds the preset release into build/release (and, for com, mingw-x86_64).
# Environment: QUENLOW_BENCH_TMP (where the exports go, default /tmp). Needs
# cmake, ninja, python3, GNU time (/usr/bin/time; `apt-get install time`
# if missing) and fast-cpp-csv-parser (`apt-get install libfccp-dev`).
set -euo pipefail

quick=0
parts="native com"
for arg in "$@"; do
  case $arg in
    --quick) quick=1 ;;
    native|com|com-vs|sync|store|parse) parts=$arg ;;
    *) echo "usage: $0 [--quick] [native|com|com-vs|sync|store|parse]" >&2; exit 64 ;;
  esac
done

root=$(cd "$(dirname "$0")/.." && pwd)
build=$root/build/release
if ((quick)); then main_mb=16; small_mb=10; large_mb=100; else main_mb=128; small_mb=10; large_mb=1024; fi

if [[ ! -x /usr/bin/time ]]; then
  echo "GNU time is missing: apt-get install -y time" >&2
  exit 1
fi
if [[ " $parts " == *" native "* || $parts == parse ]] && [[ ! -f /usr/include/libfccp/csv.h ]]; then
  echo "fast-cpp-csv-parser is missing: apt-get install -y libfccp-dev" >&2
  exit 1
fi

work=$(mktemp -d "${QUENLOW_BENCH_TMP:-/tmp}/quenlow-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT

load_before=$(cut -d' ' -f1 /proc/loadavg)

# Wall-clock seconds of a command, measured the same way for ours and for
# each reference so process start-up weighs on both alike.
seconds_of() {
  local t0 t1
  t0=$EPOCHREALTIME
  "$@"
  t1=$EPOCHREALTIME
  awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.6f", b - a }'
}
min() { awk -v a="$1" -v b="$2" 'BEGIN { print (a < b ? a : b) }'; }
best_of_3() {
  local best=1e30 s
  for _ in 1 2 3; do
    s=$(seconds_of "$@")
    best=$(min "$best" "$s")
  done
  echo "$best"
}
field() { sed -n "s/.*\b$1=\([^ ]*\).*/\1/p"; }  # key=value out of a bench line

rows=()
row() { rows+=("$(printf '%-28s %-24s %-38s %-20s %s' "$@")"); }
verdict() { awk -v m="$1" -v t="$2" 'BEGIN { print (m + 0 >= t + 0 ? "PASS" : "FAIL") }'; }

# --- reading and splitting a cleaned copy, against Python's csv module and -----
# fast-cpp-csv-parser: the same file, each as a whole process, best of 3.
# The three must agree on the line count, and the two C++ programs on the
# summed length of the columns the run uses, or they did not do one job.
parse_rows() {
  local cleaned=$1 bytes=$2 ours_line fccp_line our_lines py_rows
  local parse_s py_s fccp_s parse_rate py_rate fccp_rate py_ratio fccp_ratio
  echo "== parse of the cleaned copy vs python csv.reader and fast-cpp-csv-parser (best of 3 each)"
  ours_line=$("$bench" parse "$cleaned")
  fccp_line=$("$fccp" "$cleaned")
  our_lines=$(field lines <<<"$ours_line")
  py_rows=$(python3 -c "$py_script" "$cleaned" | cut -d' ' -f1)
  if [[ "$py_rows" != "$our_lines" ]]; then
    echo "warning: python read $py_rows rows, quenlow-bench $our_lines lines" >&2
  fi
  if [[ "$(field lines <<<"$fccp_line") $(field field_bytes <<<"$fccp_line")" != \
        "$our_lines $(field field_bytes <<<"$ours_line")" ]]; then
    echo "warning: fccp-parse read '$fccp_line', quenlow-bench '$ours_line'" >&2
  fi
  time_ours() { "$bench" parse "$cleaned" >/dev/null; }
  time_python() { python3 -c "$py_script" "$cleaned" >/dev/null; }
  time_fccp() { "$fccp" "$cleaned" >/dev/null; }
  parse_s=$(best_of_3 time_ours)
  py_s=$(best_of_3 time_python)
  fccp_s=$(best_of_3 time_fccp)
  parse_rate=$(awk -v b="$bytes" -v s="$parse_s" 'BEGIN { printf "%.0f", b / 1e6 / s }')
  py_rate=$(awk -v b="$bytes" -v s="$py_s" 'BEGIN { printf "%.0f", b / 1e6 / s }')
  fccp_rate=$(awk -v b="$bytes" -v s="$fccp_s" 'BEGIN { printf "%.0f", b / 1e6 / s }')
  py_ratio=$(awk -v a="$py_s" -v b="$parse_s" 'BEGIN { printf "%.1f", a / b }')
  fccp_ratio=$(awk -v a="$fccp_s" -v b="$parse_s" 'BEGIN { printf "%.2f", a / b }')
  row "read+parse cleaned copy" "$parse_rate MB/s ($our_lines lines)" "python csv: $py_rate MB/s" \
      "${py_ratio}x (>=10)" "$(verdict "$py_ratio" 10)"
  row "read+parse, C++ reference" "$parse_rate MB/s" "fast-cpp-csv-parser: $fccp_rate MB/s" \
      "${fccp_ratio}x (>=2)" "$(verdict "$fccp_ratio" 2)"
}
py_script='
import csv, sys
rows = fields = 0
with open(sys.argv[1], encoding="latin-1", newline="") as f:
    for row in csv.reader(f):
        rows += 1
        fields += len(row)
print(rows, fields)
'

# The release build of the native programs, and the reference parser's.
build_native() {
  echo "== build (Release) in $build"
  (cd "$root" && cmake --preset release >/dev/null &&
    cmake --build --preset release --target quenlow-bench fccp-parse "$@" >/dev/null)
  bench=$build/bench/quenlow-bench
  fccp=$build/bench/fccp-parse
}

# Only the read and split, on an export of the main size cleaned by the pass.
run_parse() {
  build_native
  echo "== generate a ${main_mb} MiB export"
  local export_file=$work/export.txt
  python3 "$root/scripts/make_sample.py" --size-mb "$main_mb" --out "$export_file"
  bytes=$(stat -c %s "$export_file")
  mb=$(awk -v b="$bytes" 'BEGIN { printf "%.1f", b / 1e6 }')
  "$bench" pass "$export_file" "$work/pass.cvt" >/dev/null
  rm -f "$export_file"
  cat "$work/pass.cvt" >/dev/null
  parse_rows "$work/pass.cvt" "$(stat -c %s "$work/pass.cvt")"
  rm -f "$work/pass.cvt"
}

# Each part ends with rows for the table; a part runs only when asked for.
run_native() {
build_native quenlow-cli
cli=$build/app/quenlow-cli

echo "== generate a ${main_mb} MiB export"
export_file=$work/export.txt
python3 "$root/scripts/make_sample.py" --size-mb "$main_mb" --out "$export_file"
bytes=$(stat -c %s "$export_file")
mb=$(awk -v b="$bytes" 'BEGIN { printf "%.1f", b / 1e6 }')

# --- the line-break pass, file to file, against cat ---------------------------
echo "== line-break pass vs cat (best of 3 each, page cache warm)"
cat "$export_file" >/dev/null
pass_out=$work/pass.cvt
cat_out=$work/cat.out
run_pass() { rm -f "$pass_out"; "$bench" pass "$export_file" "$pass_out" >/dev/null; }
run_cat() { rm -f "$cat_out"; cat "$export_file" >"$cat_out"; }
run_pass; run_cat  # warm-up
pass_s=$(best_of_3 run_pass)
cat_s=$(best_of_3 run_cat)
# cat hands the copy to the kernel (copy_file_range), so no byte crosses into
# user space; dd with the pass's 64 KiB blocks shows what a plain read/write
# loop costs. Shown for context, not judged.
run_dd() { rm -f "$cat_out"; dd if="$export_file" of="$cat_out" bs=64k status=none; }
dd_s=$(best_of_3 run_dd)
rm -f "$cat_out"
pass_rate=$(awk -v b="$bytes" -v s="$pass_s" 'BEGIN { printf "%.0f", b / 1e6 / s }')
cat_rate=$(awk -v b="$bytes" -v s="$cat_s" 'BEGIN { printf "%.0f", b / 1e6 / s }')
pass_ratio=$(awk -v a="$cat_s" -v b="$pass_s" 'BEGIN { printf "%.2f", a / b }')
row "pass, file to file" "$pass_rate MB/s" "cat: $cat_rate MB/s" "${pass_ratio}x (>=0.5)" \
    "$(verdict "$pass_ratio" 0.5)"
dd_rate=$(awk -v b="$bytes" -v s="$dd_s" 'BEGIN { printf "%.0f", b / 1e6 / s }')
dd_ratio=$(awk -v a="$dd_s" -v b="$pass_s" 'BEGIN { printf "%.2f", a / b }')
row "  (context) pass vs dd" "$pass_rate MB/s" "dd bs=64k: $dd_rate MB/s" "${dd_ratio}x" "info"

# --- the file work against dd bs=256k, side by side on one export -------------
# The pass alone (quenlow-bench pass), and quenlow-cli from its start to its
# first entries.Add (the stand-in ends the process there, exit 70, so its
# time is the set-up and all the file work, the front-end's included),
# each against dd copying the same export with 256 KiB blocks; the three
# take turns, best of 3 each, page cache warm.
dd_mb=256
((quick)) && dd_mb=$main_mb
echo "== the pass and quenlow-cli up to its first entries.Add vs dd bs=256k (${dd_mb} MiB)"
mkdir -p "$work/dd"
dd_export=$work/dd/export.txt
python3 "$root/scripts/make_sample.py" --size-mb "$dd_mb" --out "$dd_export"
cat "$dd_export" >/dev/null
run_pass_dd() { rm -f "$work/dd/pass.cvt"; "$bench" pass "$dd_export" "$work/dd/pass.cvt" >/dev/null; }
run_dd_256k() { rm -f "$work/dd/dd.out"; dd if="$dd_export" of="$work/dd/dd.out" bs=256k status=none; }
run_first_add() {
  local status
  rm -f "$work/dd/zmcnvt.cvt"
  set +e
  ZENMOOR_STANDIN_HOME=$work/dd/store ZENMOOR_STANDIN_STORE=memory \
    ZENMOOR_STANDIN_FAULTS=exit:entries.Add@1 "$cli" --no-progress "$dd_export" >/dev/null 2>&1
  status=$?
  set -e
  ((status == 70)) || { echo "quenlow-cli exited $status before its first entries.Add" >&2; exit 1; }
}
run_pass_dd; run_dd_256k; run_first_add  # warm-up
pass256_s=1e30; dd256_s=1e30; first_add_s=1e30
for _ in 1 2 3; do
  pass256_s=$(min "$pass256_s" "$(seconds_of run_pass_dd)")
  dd256_s=$(min "$dd256_s" "$(seconds_of run_dd_256k)")
  first_add_s=$(min "$first_add_s" "$(seconds_of run_first_add)")
done
dd_bytes=$(stat -c %s "$dd_export")
rate_of() { awk -v b="$dd_bytes" -v s="$1" 'BEGIN { printf "%.0f", b / 1e6 / s }'; }
dd256_rate=$(rate_of "$dd256_s")
pass256_ratio=$(awk -v a="$dd256_s" -v b="$pass256_s" 'BEGIN { printf "%.2f", a / b }')
row "pass vs dd bs=256k" "$(rate_of "$pass256_s") MB/s" "dd bs=256k: $dd256_rate MB/s" \
    "${pass256_ratio}x (>=0.8)" "$(verdict "$pass256_ratio" 0.8)"
first_add_ratio=$(awk -v a="$dd256_s" -v b="$first_add_s" 'BEGIN { printf "%.2f", a / b }')
row "cli to first entries.Add" "$(rate_of "$first_add_s") MB/s" "dd bs=256k: $dd256_rate MB/s" \
    "${first_add_ratio}x (>=0.7)" "$(verdict "$first_add_ratio" 0.7)"
# Which kernel classified the chunks: the ratios above hang on it.
rm -f "$work/dd/pass.cvt"
chunk_scan=$("$bench" pass "$dd_export" "$work/dd/pass.cvt" | field chunk_scan)
row "  (context) chunk scan" "$chunk_scan" "" "" "info"
rm -rf "$work/dd"

parse_rows "$pass_out" "$bytes"
rm -f "$pass_out"

# --- end to end into the stand-in ----------------------------------------------
echo "== conversion into the stand-in, durable store (fresh store folder)"
durable_line=$(ZENMOOR_STANDIN_HOME=$work/store ZENMOOR_STANDIN_STORE= "$bench" convert "$export_file")
echo "   $durable_line"
durable_rate=$(field contacts_per_s <<<"$durable_line")
contacts=$(field contacts <<<"$durable_line")
# What the store holds, not what the program believes it sent.
stored=$(grep -c '^{"s":"[0-9a-f]*","k":"e"' "$work/store/store.log" || true)
note=""
[[ "$stored" == "$contacts" ]] || note=" (store holds $stored entries!)"
row "contacts/s, durable store" "$durable_rate/s" "$contacts contacts$note" ">=20000" \
    "$( [[ -z "$note" ]] && verdict "$durable_rate" 20000 || echo FAIL)"
rm -rf "$work/store"

# The memory store's tables grow to about 190 MB for this export, and on this
# virtual machine their page faults and TLB misses cost about as much as
# Quenlow's own work and vary from minute to minute. The figure is meant to be
# Quenlow's cost per contact, so these runs ask glibc to back large blocks with
# transparent huge pages; Quenlow's own buffers are too small to be affected.
# The same runs without it are shown beside them.
# Prints the best rate, or 0 when a run's store does not hold every contact.
best_memory_rate() {
  local best=0 line r
  for _ in 1 2 3; do
    line=$(env "$@" ZENMOOR_STANDIN_STORE=memory "$bench" convert "$export_file")
    echo "   $line" >&2
    if [[ "$(field entries <<<"$line")" != "$contacts" ]]; then
      echo "the memory store does not hold all $contacts contacts" >&2
      echo 0
      return
    fi
    r=$(field contacts_per_s <<<"$line")
    best=$(awk -v a="$best" -v b="$r" 'BEGIN { print (b > a ? b : a) }')
  done
  echo "$best"
}
echo "== conversion into the stand-in, memory store on huge pages (best of 3)"
best_mem=$(best_memory_rate GLIBC_TUNABLES=glibc.malloc.hugetlb=1)
row "contacts/s, memory store" "$best_mem/s" "$contacts contacts" ">=200000" \
    "$(verdict "$best_mem" 200000)"
echo "== conversion into the stand-in, memory store on plain pages (best of 3)"
plain_mem=$(best_memory_rate)
row "  (context) plain pages" "$plain_mem/s" "$contacts contacts" "" "info"
rm -f "$work/zmcnvt.cvt"

# --- peak memory of quenlow-cli, small export against large ---------------------
# The durable store writes every call through and keeps no data in memory,
# so whatever grows with the export would be Quenlow's own. Each run gets an
# empty store folder: logging in reads what the store already holds.
max_rss_kb() {
  local file=$1 home=$2 status
  set +e
  ZENMOOR_STANDIN_HOME=$home ZENMOOR_STANDIN_STORE= \
    /usr/bin/time -v -o "$work/time.txt" "$cli" "$file" 2>"$work/cli.txt"
  status=$?
  set -e
  if ((status != 0)); then
    echo "quenlow-cli exited $status:" >&2
    cat "$work/cli.txt" >&2
    exit 1
  fi
  sed -n 's/.*Maximum resident set size (kbytes): //p' "$work/time.txt"
}
echo "== peak memory of quenlow-cli: ${small_mb} MiB vs ${large_mb} MiB export (durable store)"
rm -f "$export_file"
mkdir -p "$work/small" "$work/large"
python3 "$root/scripts/make_sample.py" --size-mb "$small_mb" --out "$work/small/export.txt"
rss_small=$(max_rss_kb "$work/small/export.txt" "$work/small/store")
rm -rf "$work/small"
python3 "$root/scripts/make_sample.py" --size-mb "$large_mb" --out "$work/large/export.txt"
rss_large=$(max_rss_kb "$work/large/export.txt" "$work/large/store")
large_contacts=$(grep -c '^{"s":"[0-9a-f]*","k":"e"' "$work/large/store/store.log" || true)
rm -rf "$work/large"
rss_diff_kb=$((rss_large - rss_small))
rss_abs=${rss_diff_kb#-}
row "peak RSS, quenlow-cli" "${rss_small} kB / ${rss_large} kB" \
    "${small_mb} MiB / ${large_mb} MiB ($large_contacts contacts)" "diff ${rss_diff_kb} kB (<=2048)" \
    "$( ((rss_abs <= 2048)) && echo PASS || echo FAIL)"

}

# --- conversions through COM under Wine: the stand-in's DLL and its local server --
# The same export three ways on each path: Quenlow's own run, and a client
# that makes exactly Quenlow's calls from values loaded before its clock
# starts; plus what one round trip costs on its own.
run_com() {
  local win=$root/build/mingw-x86_64 count kind m line
  ((quick)) && count=2000 || count=20000
  echo "== Windows build (x86_64) in $win"
  CMAKE_BUILD_PARALLEL_LEVEL=2 "$root/scripts/windows-build.sh" x86_64 >/dev/null
  local com_bench=$win/bin/quenlow-com-bench.exe
  # shellcheck source=wine-env.sh
  source "$root/scripts/wine-env.sh"
  echo "== generate an export of $count contacts"
  python3 "$root/scripts/make_sample.py" --count "$count" --out "$work/com-export.txt"
  local export_w
  declare -A rate seconds
  for kind in dll local; do
    QUENLOW_STANDIN_SERVER=$kind quenlow_wine_env "$win" >/dev/null 2>&1 ||
      { echo "Wine environment failed for $kind" >&2; exit 1; }
    export_w=$(quenlow_wine_path "$work/com-export.txt")
    # In process a run takes about a second, so the best of three; across
    # processes one run each, taken in turns so a change of load on the
    # machine falls on both alike.
    local rounds=3
    [[ $kind == local ]] && rounds=1
    for m in minimal quenlow; do rate[$kind.$m]=0; done
    if [[ $kind == dll ]]; then
      # The work of a run besides its calls, best of three.
      for ((i = 0; i < 3; i++)); do
        line=$("$QUENLOW_WINE" "$com_bench" files "$export_w" 2>/dev/null | tr -d '\r')
        echo "   files: $line"
        [[ $(field seconds <<<"$line") == "" ]] && { echo "the file work failed" >&2; exit 1; }
        if [[ -z $files_line ]] || awk -v a="$(field seconds <<<"$line")" \
             -v b="$(field seconds <<<"$files_line")" 'BEGIN { exit !(a < b) }'; then
          files_line=$line
        fi
      done
    fi
    for ((i = 0; i < rounds; i++)); do
      for m in minimal quenlow; do
        line=$(ZENMOOR_STANDIN_STORE=memory "$QUENLOW_WINE" "$com_bench" "$m" "$export_w" \
               2>/dev/null | tr -d '\r')
        echo "   $kind: $line"
        [[ $(field contacts <<<"$line") == "" ]] && { echo "the $m run failed" >&2; exit 1; }
        local r
        r=$(field contacts_per_s <<<"$line")
        if awk -v a="$r" -v b="${rate[$kind.$m]}" 'BEGIN { exit !(a > b) }'; then
          rate[$kind.$m]=$r
          seconds[$kind.$m]=$(field seconds <<<"$line")
          [[ $m == minimal ]] && calls=$(field calls <<<"$line")
          contacts_com=$(field contacts <<<"$line")
        fi
      done
    done
    line=$(ZENMOOR_STANDIN_STORE=memory "$QUENLOW_WINE" "$com_bench" roundtrip 4000 \
           2>/dev/null | tr -d '\r' | tr '\n' ' ')
    echo "   $kind: $line"
    us_call[$kind]=$(sed -n 's/.*client=roundtrip .*us_per_call=\([^ ]*\).*/\1/p' <<<"$line")
    us_read[$kind]=$(sed -n 's/.*client=object_read .*us_per_read=\([^ ]*\).*/\1/p' <<<"$line")
  done
  quenlow_wine_stop "$win"

  # Every contact costs Quenlow's calls (a name look-up and an Invoke each)
  # plus, across processes, the release of each object a call handed back:
  # the entries collection, the entry and fourteen fields collections.
  local per_contact released=16
  per_contact=$(awk -v c="$calls" -v n="$contacts_com" 'BEGIN { printf "%.1f", (c - 8) / n }')
  for kind in dll local; do
    local ratio
    # From the times, which keep more digits than the rounded rates.
    ratio=$(awk -v q="${seconds[$kind.quenlow]}" -v m="${seconds[$kind.minimal]}" \
            'BEGIN { printf "%.2f", m / q }')
    if [[ $kind == local ]]; then
      # Across processes the calls are the run, as they are with the real
      # client, a program of its own: this ratio is the verdict.
      row "contacts/s via COM, $kind" "${rate[$kind.quenlow]}/s" \
          "minimal client: ${rate[$kind.minimal]}/s" "${ratio}x (>=0.9)" "$(verdict "$ratio" 0.9)"
    else
      # In process a call costs about 10 us a contact, so this ratio
      # measures only the file work a run must finish before its first
      # call: information, not a target.
      row "contacts/s via COM, $kind" "${rate[$kind.quenlow]}/s" \
          "minimal client: ${rate[$kind.minimal]}/s" "${ratio}x" "info"
    fi
  done
  # What the in-process ratio measures: the file work, set beside the
  # minimal client's whole run, which has none.
  row "  file work, no calls" \
      "$(awk -v s="$(field seconds <<<"$files_line")" 'BEGIN { printf "%.0f ms", s * 1000 }')" \
      "minimal client, whole run: $(awk -v m="${seconds[dll.minimal]}" 'BEGIN { printf "%.0f ms", m * 1000 }')" \
      "$(awk -v p="$(field pass_seconds <<<"$files_line")" -v r="$(field read_seconds <<<"$files_line")" \
           'BEGIN { printf "pass %.0f + read %.0f ms", p * 1000, r * 1000 }')" "info"
  local trips us_trip
  trips=$(awk -v p="$per_contact" -v r="$released" 'BEGIN { printf "%.0f", p + r }')
  us_trip=$(awk -v l="${seconds[local.minimal]}" -v d="${seconds[dll.minimal]}" \
            -v n="$contacts_com" -v t="$trips" 'BEGIN { printf "%.0f", (l - d) * 1e6 / (n * t) }')
  row "  round trips per contact" "$trips" "$per_contact calls + $released releases" "" "info"
  row "  time per round trip" "${us_trip} us" "look-up alone: ${us_call[local]} us" "" "info"
  row "  read of a new object" "${us_read[local]} us" "in process: ${us_read[dll]} us" "" "info"
}

# This build's client against another build's, across processes, where a
# change to the client must show if it shows anywhere: the same export
# into the same registered local server, one run of each in turn, the
# first of a turn this build's and the other's by turns, so a drift of
# the machine's speed falls on both alike. The
# verdict is the median of the turns' ratios.
#   QUENLOW_BENCH_COM_VS=/path/to/other/quenlow-com-bench.exe
#   QUENLOW_BENCH_COM_CONTACTS (default 1000; 500 with --quick)
#   QUENLOW_BENCH_COM_TURNS (default 5)
run_com-vs() {
  local win=$root/build/mingw-x86_64 other=${QUENLOW_BENCH_COM_VS:-} line t ours theirs
  if [[ ! -f $other ]]; then
    echo "set QUENLOW_BENCH_COM_VS to the other build's quenlow-com-bench.exe" >&2
    exit 64
  fi
  local count=${QUENLOW_BENCH_COM_CONTACTS:-$( ((quick)) && echo 500 || echo 1000)}
  local turns=${QUENLOW_BENCH_COM_TURNS:-5}
  echo "== Windows build (x86_64) in $win"
  CMAKE_BUILD_PARALLEL_LEVEL=2 "$root/scripts/windows-build.sh" x86_64 >/dev/null
  # shellcheck source=wine-env.sh
  source "$root/scripts/wine-env.sh"
  python3 "$root/scripts/make_sample.py" --count "$count" --out "$work/com-export.txt"
  QUENLOW_STANDIN_SERVER=local quenlow_wine_env "$win" >/dev/null 2>&1 ||
    { echo "Wine environment failed for local" >&2; exit 1; }
  local export_w ratios=()
  export_w=$(quenlow_wine_path "$work/com-export.txt")
  one_client() {
    line=$(ZENMOOR_STANDIN_STORE=memory "$QUENLOW_WINE" "$1" quenlow "$export_w" 2>/dev/null |
           tr -d '\r')
    [[ $(field contacts <<<"$line") == "$count" ]] || { echo "a run of $1 failed" >&2; exit 1; }
    field seconds <<<"$line"
  }
  for ((t = 0; t < turns; t++)); do
    # Which goes first changes from turn to turn, so neither always meets
    # the machine as the one before it left it.
    if ((t % 2 == 0)); then
      ours=$(one_client "$win/bin/quenlow-com-bench.exe")
      theirs=$(one_client "$other")
    else
      theirs=$(one_client "$other")
      ours=$(one_client "$win/bin/quenlow-com-bench.exe")
    fi
    [[ -n $ours && -n $theirs ]] || exit 1
    echo "   turn $((t + 1)): this build ${ours} s, the other ${theirs} s"
    ratios+=("$(awk -v a="$ours" -v b="$theirs" 'BEGIN { printf "%.3f", a / b }')")
  done
  quenlow_wine_stop "$win"
  local sorted median
  sorted=$(printf '%s\n' "${ratios[@]}" | sort -n)
  median=$(awk '{ v[NR] = $1 } END { print (NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2) }' \
           <<<"$sorted")
  row "COM, local: time vs other" "median ${median}" "$turns turns of $count contacts" \
      "$(head -1 <<<"$sorted") to $(tail -1 <<<"$sorted")" "info"
}

# What syncing every stored call to the disk costs a run: each export into a
# fresh durable store, without the setting (best of 3) and with it (best of
# 3 for the sample, one run for 10,000 contacts, whose every stored call
# waits for the disk).
run_sync() {
  echo "== build (Release) in $build"
  (cd "$root" && cmake --preset release >/dev/null &&
    cmake --build --preset release --target quenlow-cli >/dev/null)
  local cli=$build/app/quenlow-cli
  local exports=("$root/samples/organizer-export.txt")
  if ((!quick)); then
    python3 "$root/scripts/make_sample.py" --count 10000 --out "$work/ten-thousand.txt"
    exports+=("$work/ten-thousand.txt")
  fi
  local file name copy plain synced stored runs per_call
  for file in "${exports[@]}"; do
    copy=$work/sync/$(basename "$file")
    mkdir -p "$work/sync"
    cp "$file" "$copy"
    one_run() {
      rm -rf "$work/sync/store"
      ZENMOOR_STANDIN_HOME=$work/sync/store ZENMOOR_STANDIN_SYNC=$1 "$cli" --no-progress "$copy" \
        >/dev/null 2>&1
    }
    echo "== $(basename "$file"): without and with ZENMOOR_STANDIN_SYNC=1"
    plain=$(best_of_3 one_run "")
    if [[ $file == */ten-thousand.txt ]]; then
      synced=$(seconds_of one_run 1)
    else
      synced=$(best_of_3 one_run 1)
    fi
    stored=$(grep -cE '^\{"s":"[0-9a-f]*","k":"[bef]"' "$work/sync/store/store.log" || true)
    name="$(grep -c '^{"s":"[0-9a-f]*","k":"e"' "$work/sync/store/store.log" || true) contacts"
    per_call=$(awk -v a="$plain" -v b="$synced" -v n="$stored" 'BEGIN { printf "%.2f", (b - a) * 1000 / n }')
    row "run, $name" "$(awk -v s="$synced" 'BEGIN { printf "%.2f s synced", s }')" \
        "$(awk -v s="$plain" 'BEGIN { printf "%.3f s without", s }')" \
        "$stored stored calls, $per_call ms each" "info"
    rm -rf "$work/sync"
  done
}

# --- the stand-in's stores, end to end: durable at three sizes, and memory ------
# One fresh durable store per size (a million contacts is about 5 GB of
# log); each run's store counted by the tool, which reads it all back.
run_store() {
  echo "== build (Release) in $build"
  (cd "$root" && cmake --preset release >/dev/null &&
    cmake --build --preset release --target quenlow-bench zenmoor-standin >/dev/null)
  local bench=$build/bench/quenlow-bench tool=$build/standin/zenmoor-standin
  local sizes=(10000 100000 1000000) n line rate first_rate="" last_rate="" held
  ((quick)) && sizes=(10000 100000)
  for n in "${sizes[@]}"; do
    python3 "$root/scripts/make_sample.py" --count "$n" --out "$work/store-export.txt"
    rm -rf "$work/store-home"
    line=$(ZENMOOR_STANDIN_HOME=$work/store-home ZENMOOR_STANDIN_STORE= "$bench" convert \
           "$work/store-export.txt")
    echo "   $line"
    rate=$(field contacts_per_s <<<"$line")
    held=$("$tool" --home "$work/store-home" count | field entries)
    row "store: durable, $n" "$rate/s" "$(du -h "$work/store-home/store.log" | cut -f1) log, count: $held" \
        ">=40000" "$( [[ "$held" == "$n" ]] && verdict "$rate" 40000 || echo FAIL)"
    [[ -z $first_rate ]] && first_rate=$rate
    last_rate=$rate
    rm -rf "$work/store-home"
  done
  local ratio
  ratio=$(awk -v a="$last_rate" -v b="$first_rate" 'BEGIN { printf "%.2f", a / b }')
  row "store: durable, scaling" "${ratio}x" "rate at ${sizes[-1]} / at ${sizes[0]}" \
      "(>=0.8)" "$(verdict "$ratio" 0.8)"
  line=$(ZENMOOR_STANDIN_STORE=memory "$bench" convert "$work/store-export.txt")
  echo "   $line"
  rate=$(field contacts_per_s <<<"$line")
  row "store: memory, ${sizes[-1]}" "$rate/s" "entries: $(field entries <<<"$line")" ">=150000" \
      "$( [[ "$(field entries <<<"$line")" == "${sizes[-1]}" ]] && verdict "$rate" 150000 || echo FAIL)"
  rm -f "$work/store-export.txt" "$work/zmcnvt.cvt"
}

declare -A us_call us_read
files_line=
calls=0
contacts_com=0
for part in $parts; do
  "run_$part"
done

load_after=$(cut -d' ' -f1 /proc/loadavg)

echo
echo "Quenlow performance ($( ((quick)) && echo quick || echo full ) run: $parts; ${mb:-no} MB export, $(nproc) CPUs, load avg ${load_before} -> ${load_after})"
printf '%-28s %-24s %-38s %-20s %s\n' "target" "measured" "reference (same run)" "ratio / limit" "result"
printf '%s\n' "${rows[@]}"
awk -v l="$load_before" -v m="$load_after" 'BEGIN { exit !(l > 1.0 || m > 1.0) }' &&
  echo "note: the machine was busy (load average above 1); figures may be low." || true
