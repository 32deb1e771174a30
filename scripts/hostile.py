#!/usr/bin/env python3
"""Huge and hostile exports through a whole conversion run (in-process
stand-in with its durable store, a fresh one for each input, so what grows
with the data is on disk and the memory figure is Quenlow's own): each must
finish in time proportional to its size, with peak memory bounded by its
longest line, and post exactly the entries a plain reference reading of the
bytes calls for.

Then one long line of several lengths through quenlow-cli, a run and the dry
run in each format: its peak memory against the line's length, and the same
under an address-space limit of four times the line beyond what the program
needs for a small export (it must finish) and of half the line (it must end
with the message and exit status 1, never abort). The run uses the stand-in's
counting store, which keeps no values, so the figure is the client's alone;
a run into the durable store, whose in-process journal and records hold the
value too, is shown beside it.

Usage: hostile.py --bench PATH --cli PATH --standin PATH --make-sample PATH
                  [--work DIR] [--quick] [--part inputs|lines]
"""
import argparse
import os
import random
import re
import resource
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
    inputs.append(("%d MB export" % mb, big, False))

    small = os.path.join(work, "small.txt")
    subprocess.run([sys.executable, make_sample, "--size-mb", "10", "--out", small], check=True,
                   stdout=subprocess.DEVNULL)
    inputs.append(("10 MB export", small, False))

    one = os.path.join(work, "one-line.txt")
    n = 100 * 1024 * 1024 // scale
    write_chunks(one, header + b'"1","', b"A" * (1 << 20), n >> 20, b'","x"\r\n')
    inputs.append(("a single %d MB line" % (n >> 20), one, False))

    empty = os.path.join(work, "empty-lines.txt")
    lines = 10_000_000 // scale
    # One contact after them, so that the import reads them all rather than
    # the run refusing an export with no contact at all.
    write_chunks(empty, header, b"\r\n" * 10_000, lines // 10_000, b'"1","Ann","Archer-Smith"\r\n')
    inputs.append(("%d empty lines" % lines, empty, False))

    rng = random.Random(11)
    every = os.path.join(work, "every-byte.txt")
    with open(every, "wb") as f:
        for _ in range(64 // (4 if quick else 1)):
            f.write(rng.randbytes(1 << 20))
    # Refused once the pass has read it: its quotes merge its lines.
    inputs.append(("every byte value, NUL and 0x1A among them", every, True))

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
    inputs.append(("an unbalanced quote early in a 10 MB export", skewed, True))

    wide = os.path.join(work, "wide.txt")
    rows = 10_000 // scale
    line = b",".join(b'"c%d"' % k for k in range(10_000)) + b"\r\n"
    write_chunks(wide, header, line, rows)
    inputs.append(("%d lines of 10,000 columns" % rows, wide, False))
    return inputs


def peak_rss_mb(command, env, limit_bytes=None):
    """Runs `command`; returns (exit status, peak RSS in MB, output). With
    `limit_bytes`, under that address-space limit."""
    def limit():
        resource.setrlimit(resource.RLIMIT_AS, (limit_bytes, limit_bytes))
    p = subprocess.run(["/usr/bin/time", "-f", "maxrss_kb=%M"] + command, env=env,
                       capture_output=True, text=True, errors="replace",
                       preexec_fn=limit if limit_bytes else None)
    m = re.search(r"maxrss_kb=(\d+)", p.stderr)
    rss = int(m.group(1)) / 1024 if m else float("nan")
    status = p.returncode
    # time reports a child that died of a signal as "Command terminated by signal N".
    sig = re.search(r"terminated by signal (\d+)", p.stderr)
    if sig:
        status = 128 + int(sig.group(1))
    return status, rss, p.stdout[-2000:] + p.stderr[-2000:]


def smallest_limit(command, env):
    """The smallest address-space limit, to a MB, under which the command
    `command()` gives still finishes with status 0. A function, so that
    each try starts from what the first found (a report left by one try
    would stop the next)."""
    low, high = 4, 1024
    while high - low > 1:
        mid = (low + high) // 2
        if peak_rss_mb(command(), env, mid << 20)[0] == 0:
            high = mid
        else:
            low = mid
    return high


def long_lines(args, env):
    sizes = [2, 5, 10] if args.quick else [10, 25, 50]
    header = b'"Record","First Name","Last Name"\r\n'
    small = os.path.join(args.work, "small-line.txt")
    with open(small, "wb") as f:
        f.write(header + b'"1","Ann","Archer-Smith"\r\n')
    modes = [
        ("run (client alone: counting store)", ["--no-progress"], "count"),
        # The office phone is the one value both phone rows send from one
        # variable.
        ("run, the line in the office phone (client alone)", ["--no-progress"], "count"),
        ("run with --report (client alone)", ["--no-progress", "--report", "@report"], "count"),
        # The stand-in's share is not the client's: no limits for this one.
        ("run into the durable store (client and stand-in)", ["--no-progress"], ""),
        ("dry run, csv", ["--dry-run", "--format", "csv"], None),
        ("dry run, json", ["--dry-run", "--format", "json"], None),
        ("dry run, table", ["--dry-run", "--format", "table"], None),
    ]
    rows = []
    failed = 0
    for mb in sizes:
        path = os.path.join(args.work, "line-%d.txt" % mb)
        phone_path = os.path.join(args.work, "phone-line-%d.txt" % mb)
        line = mb << 20
        write_chunks(path, header + b'"1","', b"A" * (1 << 20), mb, b'","x"\r\n')
        # Columns 1 to 11, then the office phone (12) and its extension (13).
        write_chunks(phone_path, header + b'"1","Ann","Lee"' + b',""' * 8 + b',"',
                     b"5" * (1 << 20), mb, b'","21"\r\n')
        for name, options, store in modes:
            long_line = phone_path if "office phone" in name else path
            home = os.path.join(args.work, "line-store")
            run_env = dict(env, ZENMOOR_STANDIN_HOME=home)
            if store is not None:
                run_env["ZENMOOR_STANDIN_STORE"] = store

            def command(export):
                report = os.path.join(args.work, "line-report.csv")
                for leftover in (report, os.path.join(os.path.dirname(export), "zmcnvt.cvt")):
                    if os.path.exists(leftover):
                        os.remove(leftover)
                return [args.cli] + [report if o == "@report" else o for o in options] + [export]

            shutil.rmtree(home, ignore_errors=True)
            base_status, base_rss, out = peak_rss_mb(command(small), run_env)
            base_vm = smallest_limit(lambda: command(small), run_env)
            shutil.rmtree(home, ignore_errors=True)
            status, rss, out = peak_rss_mb(command(long_line), run_env)
            ok = status == 0 and base_status == 0
            roomy = tight = "—"
            roomy_text = tight_text = "—"
            if store != "":
                roomy = base_vm + 4 * mb
                shutil.rmtree(home, ignore_errors=True)
                roomy_status = peak_rss_mb(command(long_line), run_env, roomy << 20)[0]
                roomy_text = "exit %d" % roomy_status
                tight = base_vm + mb // 2
                shutil.rmtree(home, ignore_errors=True)
                tight_status, _, tight_out = peak_rss_mb(command(long_line), run_env, tight << 20)
                tight_ok = tight_status == 1 and "not enough memory" in tight_out
                tight_text = "exit %d%s" % (tight_status, ", the message" if tight_ok else "")
                ok = ok and roomy_status == 0 and tight_ok
                if not ok:
                    print(name, mb, status, roomy_status, tight_status, tight_out, file=sys.stderr)
            failed += not ok
            if status != 0:
                print(name, mb, status, out, file=sys.stderr)
            rows.append((mb, name, rss, base_rss, (rss - base_rss) / (line / 2**20), roomy,
                         roomy_text, tight, tight_text, "ok" if ok else "FAIL"))
        os.remove(path)
        os.remove(phone_path)
    shutil.rmtree(os.path.join(args.work, "line-store"), ignore_errors=True)
    print("| line MB | what | peak RSS MB | small export MB | (peak - small) / line "
          "| limit MB (small + 4 x line) | under it | limit MB (small + line / 2) | under it | |")
    print("|---|---|---|---|---|---|---|---|---|---|")
    for r in rows:
        print("| %d | %s | %.1f | %.1f | %.2f | %s | %s | %s | %s | %s |" % r)
    return failed


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--bench", required=True)
    ap.add_argument("--cli", required=True)
    ap.add_argument("--part", choices=["inputs", "lines"])
    ap.add_argument("--standin", required=True)
    ap.add_argument("--make-sample", required=True)
    ap.add_argument("--work", default="build/hostile")
    ap.add_argument("--quick", action="store_true")
    args = ap.parse_args()
    os.makedirs(args.work, exist_ok=True)
    env = dict(os.environ)
    env.pop("ZENMOOR_STANDIN_FAULTS", None)
    env.pop("ZENMOOR_STANDIN_STORE", None)

    failed = 0
    if args.part != "lines":
        failed += huge_inputs(args, env)
    if args.part != "inputs":
        failed += long_lines(args, env)
    return 1 if failed else 0


def huge_inputs(args, env):
    rows = []
    failed = 0
    for n, (name, path, refused) in enumerate(make_inputs(args.work, args.make_sample, args.quick)):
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
        if refused:
            # Plainly no export: refused with its message, nothing posted.
            want = 0
            ok = p.returncode == 1 and "the run reported" in out and got <= 0
            got = max(got, 0)
        else:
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
    return failed


if __name__ == "__main__":
    sys.exit(main())
