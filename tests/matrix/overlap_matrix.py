#!/usr/bin/env python3
"""Starts other runs of quenlow-cli while one is part of the way through
its import (the stand-in answers every entries.Add late, so the first run
is still posting), each with a store of its own, as an administrator's
script or two people sharing an exports folder would:

- more runs in the same folder, on other exports: each is turned away at
  once, before its first automation call, naming the folder, exit 1; the first posts exactly
  its own contacts and its cleaned copy is never emptied or rewritten;
- a --resume of the report the first run is writing: turned away, the
  report untouched by it;
- a second run given the first one's report: refused as an existing file,
  pointing to --resume.

Usage: overlap_matrix.py --cli PATH --standin PATH
"""
import argparse
import os
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from fault_matrix import contact_line  # noqa: E402

CONTACTS = 10
DELAY_MS = 400  # per entries.Add: the first run posts for about 4 s
DEADLINE_S = 60  # only catches a hang


def export(first, count):
    return ('"Record","First Name","Last Name"\r\n'
            + "".join(contact_line(i) + "\r\n" for i in range(first, first + count))
            ).encode("cp1252")


def start(cmd, env, work, name):
    out = open(os.path.join(work, name + ".out"), "wb")
    err = open(os.path.join(work, name + ".err"), "wb")
    return subprocess.Popen(cmd, env=env, stdout=out, stderr=err), err.name


def count(standin, home):
    env = dict(os.environ, ZENMOOR_STANDIN_HOME=home, ZENMOOR_STANDIN_FAULTS="")
    out = subprocess.run([standin, "count"], env=env, capture_output=True, text=True).stdout
    fields = dict(kv.split("=") for kv in out.split())
    return int(fields.get("entries", 0))


def journal(standin, home):
    env = dict(os.environ, ZENMOOR_STANDIN_HOME=home, ZENMOOR_STANDIN_FAULTS="")
    return subprocess.run([standin, "journal"], env=env, capture_output=True, text=True).stdout


def dump(standin, home):
    env = dict(os.environ, ZENMOOR_STANDIN_HOME=home, ZENMOOR_STANDIN_FAULTS="")
    return subprocess.run([standin, "dump"], env=env, capture_output=True, text=True).stdout


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--cli", required=True)
    ap.add_argument("--standin", required=True)
    args = ap.parse_args()
    failures = 0
    work = tempfile.mkdtemp(prefix="quenlow-overlap-")

    def check(ok, row, what):
        nonlocal failures
        if not ok:
            failures += 1
            print("FAIL %s: %s" % (row, what))

    # (row, how many other runs, what each other run is given, what its
    # message must say)
    rows = [
        ("two runs in one folder", 1, "run", "Another conversion is using the folder"),
        ("four runs in one folder", 3, "run", "Another conversion is using the folder"),
        ("a resume of the report being written", 1, "resume", "Another run is using the report"),
        ("a second run given the same report", 1, "report", "exists already"),
    ]
    try:
        for n, (row, others, kind, says) in enumerate(rows):
            case = os.path.join(work, "case%d" % n)
            folder = os.path.join(case, "exports")
            os.makedirs(folder)
            first_export = os.path.join(folder, "a.txt")
            with open(first_export, "wb") as f:
                f.write(export(1, CONTACTS))
            report = os.path.join(case, "a.csv")
            env = dict(os.environ, ZENMOOR_STANDIN_HOME=os.path.join(case, "store-a"),
                       ZENMOOR_STANDIN_FAULTS="delay:entries.Add=%d" % DELAY_MS)
            first, first_err = start([args.cli, "--no-progress", "--report", report,
                                      first_export], env, case, "a")
            # The first run is in its import once its report has a posting row.
            deadline = time.monotonic() + DEADLINE_S
            while time.monotonic() < deadline and first.poll() is None:
                if os.path.exists(report) and b",posting," in open(report, "rb").read():
                    break
                time.sleep(0.01)
            check(first.poll() is None, row, "the first run did not reach its import")
            copy = os.path.join(folder, "zmcnvt.cvt")
            copy_then = open(copy, "rb").read()
            report_then = open(report, "rb").read()
            procs = []
            for i in range(others):
                home = os.path.join(case, "store-%d" % i)
                other_env = dict(os.environ, ZENMOOR_STANDIN_HOME=home, ZENMOOR_STANDIN_FAULTS="")
                other_export = os.path.join(folder, "b%d.txt" % i)
                with open(other_export, "wb") as f:
                    f.write(export(100 * (i + 1), 3))
                cmd = {"run": [args.cli, "--no-progress", other_export],
                       "resume": [args.cli, "--no-progress", "--resume", report, first_export],
                       "report": [args.cli, "--no-progress", "--report", report,
                                  other_export]}[kind]
                procs.append((start(cmd, other_env, case, "other%d" % i), home))
            for (proc, err), home in procs:
                try:
                    code = proc.wait(timeout=DEADLINE_S)
                except subprocess.TimeoutExpired:
                    proc.kill()
                    code = -1
                message = open(err, "rb").read().decode("utf-8", "replace")
                check(code == 1, row, "another run exited %d: %s" % (code, message))
                check(says in message, row, "its message: %s" % message)
                if kind == "run":
                    check(folder in message, row, "the folder is not named: %s" % message)
                if kind == "report":
                    check("--resume " + report in message, row, "no --resume: %s" % message)
                check(count(args.standin, home) == 0, row, "another run posted")
                check(journal(args.standin, home) == "", row,
                      "another run made automation calls before it was turned away")
            check(first.poll() is None, row,
                  "the first run ended before the others were turned away: no overlap shown")
            check(open(copy, "rb").read() == copy_then, row, "the cleaned copy was changed")
            check(open(report, "rb").read().startswith(report_then), row,
                  "the first run's report was changed")
            try:
                code = first.wait(timeout=DEADLINE_S)
            except subprocess.TimeoutExpired:
                first.kill()
                code = -1
            message = open(first_err, "rb").read().decode("utf-8", "replace")
            check(code == 0, row, "the first run exited %d: %s" % (code, message))
            home_a = os.path.join(case, "store-a")
            check(count(args.standin, home_a) == CONTACTS, row,
                  "the first run's book holds %d entries" % count(args.standin, home_a))
            stored = dump(args.standin, home_a)
            check("First100" not in stored and "First200" not in stored, row,
                  "another export's contacts reached the first run's book")
            print("%-40s %s" % (row, "ok" if failures == 0 else "..."))
    finally:
        shutil.rmtree(work, ignore_errors=True)
    print("overlap matrix: %d rows, %d failures" % (len(rows), failures))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
