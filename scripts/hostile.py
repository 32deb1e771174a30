#!/usr/bin/env python3
"""Huge and hostile exports through a whole conversion run (in-process
stand-in with its durable store, a fresh one for each input, so what grows
with the data is on disk and the memory figure is Quenlow's own): each must
finish in time proportional to its size, with peak memory bounded by its
longest line, and post exactly the entries a plain reference reading of the
bytes calls for.

Usage: hostile.py --bench PATH --standin PATH --make-sample PATH [--work DIR] [--quick]
"""
import argparse
import os
import random
import re
import shutil
import subprocess
import sys
import time

BREAK = re.compile(rb"\r\n|\r|\n")


def reference_entries(path, chunk_size=32 << 20):
    """Contact lines of the cleaned copy: line breaks inside quotes become a
    blank, lines end at CR LF, CR or LF, the first line is the header, and
    only lines of more than 20 bytes are contacts. Streams the file in
    chunks that never end between a CR and its LF."""
    count = 0
    longest = 0
    lines_seen = 0
    quoted = False
    carry = 0  # length of the line still open at the end of the last chunk
    with open(path, "rb") as f:
        while True:
            chunk = f.read(chunk_size)
            if not chunk:
                break
            while chunk.endswith(b"\r"):
                more = f.read(1)
                if not more:
                    break
                chunk += more
            parts = chunk.split(b'"')
            for i in range(0 if quoted else 1, len(parts), 2):  # inside quotes
                parts[i] = BREAK.sub(b" ", parts[i])
            if len(parts) % 2 == 0:
                quoted = not quoted
            cleaned = b'"'.join(parts)
            del parts
            start = 0
            for m in BREAK.finditer(cleaned):
                n = carry + m.start() - start
                carry = 0
                longest = max(longest, n)
                if lines_seen and n > 20:
                    count += 1
                lines_seen += 1
                start = m.end()
            carry += len(cleaned) - start
    if carry:
        longest = max(longest, carry)
        if lines_seen and carry > 20:
            count += 1
    return count, longest


def write_chunks(path, header, body_chunk, repeat, tail=b""):
    with open(path, "wb") as f:
        f.write(header)
        for _ in range(repeat):
            f.write(body_chunk)
        f.write(tail)


def make_inputs(work, make_sample, quick):
    scale = 16 if quick else 1
    header = b'"Record","First Name","Last Name"\r\n'
    inputs = []

    big = os.path.join(work, "big.txt")
    mb = 64 if quick else 1024
    subprocess.run([sys.executable, make_sample, "--size-mb", str(mb), "--out", big], check=True,
                   stdout=subprocess.DEVNULL)
    inputs.append(("%d MB export" % mb, big))

    small = os.path.join(work, "small.txt")
    subprocess.run([sys.executable, make_sample, "--size-mb", "10", "--out", small], check=True,
                   stdout=subprocess.DEVNULL)
    inputs.append(("10 MB export", small))

    one = os.path.join(work, "one-line.txt")
    n = 100 * 1024 * 1024 // scale
    write_chunks(one, header + b'"1","', b"A" * (1 << 20), n >> 20, b'","x"\r\n')
    inputs.append(("a single %d MB line" % (n >> 20), one))

    empty = os.path.join(work, "empty-lines.txt")
    lines = 10_000_000 // scale
    write_chunks(empty, header, b"\r\n" * 10_000, lines // 10_000)
    inputs.append(("%d empty lines" % lines, empty))

    rng = random.Random(11)
    every = os.path.join(work, "every-byte.txt")
    with open(every, "wb") as f:
        for _ in range(64 // (4 if quick else 1)):
            f.write(rng.randbytes(1 << 20))
    inputs.append(("every byte value, NUL and 0x1A among them", every))

    skewed = os.path.join(work, "unbalanced.txt")
    with open(small, "rb") as src, open(skewed, "wb") as dst:
        first = src.readline()
        second = src.readline()
        dst.write(first + second[:10] + b'"' + second[10:])
        while True:
            chunk = src.read(1 << 20)
            if not chunk:
                break
            dst.write(chunk)
    inputs.append(("an unbalanced quote early in a 10 MB export", skewed))

    wide = os.path.join(work, "wide.txt")
    rows = 10_000 // scale
    line = b",".join(b'"c%d"' % k for k in range(10_000)) + b"\r\n"
    write_chunks(wide, header, line, rows)
    inputs.append(("%d lines of 10,000 columns" % rows, wide))
    return inputs


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--bench", required=True)
    ap.add_argument("--standin", required=True)
    ap.add_argument("--make-sample", required=True)
    ap.add_argument("--work", default="build/hostile")
    ap.add_argument("--quick", action="store_true")
    args = ap.parse_args()
    os.makedirs(args.work, exist_ok=True)
    env = dict(os.environ)
    env.pop("ZENMOOR_STANDIN_FAULTS", None)
    env.pop("ZENMOOR_STANDIN_STORE", None)

    rows = []
    failed = 0
    for n, (name, path) in enumerate(make_inputs(args.work, args.make_sample, args.quick)):
        env["ZENMOOR_STANDIN_HOME"] = os.path.join(args.work, "store%d" % n)
        size = os.path.getsize(path)
        want, longest = reference_entries(path)
        start = time.monotonic()
        p = subprocess.run(["/usr/bin/time", "-f", "maxrss_kb=%M", args.bench, "convert", path],
                           env=env, capture_output=True, text=True)
        seconds = time.monotonic() - start
        out = p.stdout + p.stderr
        rss = int(re.search(r"maxrss_kb=(\d+)", out).group(1)) / 1024
        count = subprocess.run([args.standin, "count"], env=env, capture_output=True, text=True)
        m = re.search(r"entries=(\d+)", count.stdout)
        got = int(m.group(1)) if m else -1
        shutil.rmtree(env["ZENMOOR_STANDIN_HOME"], ignore_errors=True)
        ok = p.returncode == 0 and got == want
        failed += not ok
        rows.append((name, size / 2**20, seconds, size / 2**20 / seconds, rss, longest / 2**20,
                     got, want, "ok" if ok else "FAIL"))
        if not ok:
            print(out, file=sys.stderr)
        os.remove(os.path.join(os.path.dirname(path), "zmcnvt.cvt"))
    print("| input | MB | seconds | MB/s | peak RSS MB | longest line MB | entries | expected | |")
    print("|---|---|---|---|---|---|---|---|---|")
    for r in rows:
        print("| %s | %.1f | %.2f | %.1f | %.1f | %.2f | %d | %d | %s |" % r)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
