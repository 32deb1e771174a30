#!/usr/bin/env python3
"""Ends a conversion run part-way, as a crash would (the stand-in's exit:
fault at the Nth entries.Add and in the middle of a contact's fields), then
resumes it from its report, and checks that the store holds every contact
exactly once, whole, except the one in doubt, which the resumed run names
and posts again only when asked to. A report of another export of the same
size is refused with nothing posted.

Where the fault ends the process the run itself lives in (the stand-in in
process), the contact being posted is in doubt. Where it ends a server
process of its own (--server-process), the run outlives it: an entries.Add
the server died in fails as "the remote procedure call failed", which
cannot tell whether the entry was made, so that contact is in doubt too;
a server that dies in a contact's fields leaves the entry posted without
some fields, and nothing in doubt.

Usage: resume_matrix.py --cli PATH --standin PATH [--wine] [--server-process] [--part I/N]

--part I/N runs every Nth case from the Ith, so N runs side by side cover
the matrix once; the first part also checks the report of another export.
"""
import argparse
import json
import os
import re
import shutil
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from fault_matrix import (FIELD_NAMES, contact_line, field_values, parse_part, run,  # noqa: E402
                          wine_prefix)

CONTACTS = 4
EXPORT = ('"Record","First Name","Last Name"\r\n'
          + "".join(contact_line(i) + "\r\n" for i in range(1, CONTACTS + 1))).encode("cp1252")


def whole(i):
    return [[name, 1, value] for name, value in zip(FIELD_NAMES, field_values(i))]


def display(i):
    return "Dr. First%d Last%d" % (i, i)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--cli", required=True)
    ap.add_argument("--standin", required=True)
    ap.add_argument("--wine", action="store_true")
    ap.add_argument("--server-process", action="store_true")
    ap.add_argument("--part", default="1/1", help="I/N: the Ith of N interleaved parts")
    args = ap.parse_args()
    part, parts = parse_part(ap, args.part)
    prefix = wine_prefix(args.wine)
    fields = len(FIELD_NAMES)
    # (fault, the contact it interrupts): every entries.Add, and fields.add
    # at a contact's first field, in the middle, at its last, and at the
    # next contact's first.
    cases = [("exit:entries.Add@%d" % n, n) for n in range(1, CONTACTS + 1)]
    cases += [("exit:fields.add@%d" % m, (m - 1) // fields + 1)
              for m in (1, 7, fields, fields + 1, 3 * fields - 2)]
    # Each case keeps the one before it in the same part in its form (CSV
    # and JSON lines take turns by position), so the parts interleave.
    cases = list(enumerate(cases))[part - 1::parts]
    failures = 0
    work = tempfile.mkdtemp(prefix="quenlow-resume-")
    try:
        export = os.path.join(work, "export.txt")
        home = os.path.join(work, "store")
        env = dict(os.environ, ZENMOOR_STANDIN_HOME=home)
        env.pop("ZENMOOR_STANDIN_STORE", None)
        env.pop("ZENMOOR_STANDIN_FAULTS", None)

        def dump():
            out = run(prefix + [args.standin, "dump"], env, work).stdout.decode("utf-8")
            for b in json.loads(out)["books"]:
                if b["name"] == "from Organizer":
                    return [(e["display_name"], e["fields"]) for e in b["entries"]]
            return []

        for k, (fault, hit) in cases:
            form = ".csv" if k % 2 == 0 else ".jsonl"
            policy = "post" if k % 3 == 2 else "skip"
            label = "%s, %s report, in doubt: %s" % (fault, form, policy)
            report = os.path.join(work, "report" + form)
            for path in (report, export):
                if os.path.exists(path):
                    os.remove(path)
            with open(export, "wb") as f:
                f.write(EXPORT)
            shutil.rmtree(home, ignore_errors=True)
            problems = []
            first = run(prefix + [args.cli, "--no-progress", "--report", report, export],
                        dict(env, ZENMOOR_STANDIN_FAULTS=fault), work)
            if first.returncode in (0, -1):
                problems.append("the run with %s ended with %d" % (fault, first.returncode))
            before = dump()
            second = run(prefix + [args.cli, "--no-progress", "--resume", report,
                                   "--resume-in-doubt", policy, export], env, work)
            stderr = second.stderr.decode("utf-8", "replace")
            named = [int(m) for m in re.findall(r"^In doubt: line (\d+), ", stderr, re.M)]
            # Contact i starts on line 2i: the header is line 1, and each
            # contact's address holds a line break.
            doubt = [] if args.server_process and "fields.add" in fault else [2 * hit]
            if named != doubt:
                problems.append("in doubt %r, want %r" % (named, doubt))
            want_status = 3 if doubt and policy == "skip" else 0
            if second.returncode != want_status:
                problems.append("resumed run exit %d, want %d" % (second.returncode, want_status))
            after = dump()
            for i in range(1, CONTACTS + 1):
                got = [f for d, f in after if d == display(i)]
                had = [f for d, f in before if d == display(i)]
                if doubt and i == hit:
                    want = len(had) + (1 if policy == "post" else 0)
                    if len(got) != want:
                        problems.append("contact %d in doubt: %d entries, want %d"
                                        % (i, len(got), want))
                    if policy == "post" and got and got[-1] != whole(i):
                        problems.append("contact %d posted again but not whole" % i)
                elif len(got) != 1:
                    problems.append("contact %d: %d entries" % (i, len(got)))
                elif got[0] != whole(i) and not (i == hit and "fields.add" in fault):
                    problems.append("contact %d not whole" % i)
            with open(report, "rb") as f:
                last = f.read().decode("utf-8").rstrip("\n").split("\n")[-1]
            # A server process that died mid-fields left that contact's
            # outcome, "posted without some fields", in the report.
            already = hit if args.server_process and "fields.add" in fault else hit - 1
            if "summary" not in last or not re.search(r"already.posted\D+%d\D" % already, last):
                problems.append("the summary does not count the %d already posted: %s"
                                % (already, last))
            with open(export, "rb") as f:
                if f.read() != EXPORT:
                    problems.append("the export changed")
            if problems:
                failures += 1
                print("FAIL %s: %s\n%s" % (label, "; ".join(problems), stderr), file=sys.stderr)

        print("%d cases, %d failed" % (len(cases), failures))
        if part != 1:
            return 1 if failures else 0
        failures_before = failures
        # The report of another export of the same size: refused, nothing
        # posted, nothing written to it.
        other = bytearray(EXPORT)
        other[other.index(b"First2")] = ord("X")
        with open(export, "wb") as f:
            f.write(bytes(other))
        with open(report, "rb") as f:
            kept = f.read()
        count = len(dump())
        p = run(prefix + [args.cli, "--no-progress", "--resume", report, export], env, work)
        with open(report, "rb") as f:
            unchanged = f.read() == kept
        refused = (p.returncode == 1 and b"another export" in p.stderr and len(dump()) == count
                   and unchanged)
        if not refused:
            failures += 1
            print("FAIL the report of another export: exit %d, %r" % (p.returncode, p.stderr),
                  file=sys.stderr)

        # Damaged reports of a whole run: each refused with its row named,
        # nothing posted, nothing appended; a last row cut short resumes
        # with that contact in doubt. 2^32+2 is the line a 32-bit build
        # would cut to 2.
        with open(export, "wb") as f:
            f.write(EXPORT)
        shutil.rmtree(home, ignore_errors=True)
        damaged = 0
        for form in (".csv", ".jsonl"):
            report = os.path.join(work, "whole" + form)
            if os.path.exists(report):
                os.remove(report)
            run(prefix + [args.cli, "--no-progress", "--report", report, export], env, work)
            with open(report, "rb") as f:
                good = f.read()
            count = len(dump())
            last = str(2 * CONTACTS).encode()
            line = (b"%s," if form == ".csv" else b'"line":%s,')
            rows = [
                ("a line of 2^32+2", good.replace(line % last, line % b"4294967298"),
                 b"4294967298"),
                ("a line of 2^64-1", good.replace(line % last, line % b"18446744073709551615"),
                 b"18446744073709551615"),
                ("a line past the end", good.replace(line % last, line % b"99"), b"line 99"),
                ("a line out of order", good.replace(line % b"4", line % b"1"), b"after line"),
            ]
            if form == ".csv":
                rows.append(("a lost quote", good.replace(b"2,Dr. First1", b'2,"Dr. First1', 1),
                             b"never closed"))
            for name, bytes_, says in rows:
                damaged += 1
                with open(report, "wb") as f:
                    f.write(bytes_)
                p = run(prefix + [args.cli, "--no-progress", "--resume", report, export], env,
                        work)
                with open(report, "rb") as f:
                    unchanged = f.read() == bytes_
                if p.returncode != 1 or says not in p.stderr or b"row " not in p.stderr \
                        or len(dump()) != count or not unchanged:
                    failures += 1
                    print("FAIL %s report, %s: exit %d, %r" % (form, name, p.returncode, p.stderr),
                          file=sys.stderr)
            # Cut short in the last contact's outcome row.
            damaged += 1
            cut = good.rfind(line % last) + len(line % last) + 3
            with open(report, "wb") as f:
                f.write(good[:cut])
            p = run(prefix + [args.cli, "--no-progress", "--resume", report, export], env, work)
            if p.returncode != 3 or b"In doubt: line " + last + b"," not in p.stderr \
                    or len(dump()) != count:
                failures += 1
                print("FAIL %s report cut short: exit %d, %r" % (form, p.returncode, p.stderr),
                      file=sys.stderr)
        print("%d cases, %d failed" % (1 + damaged, failures - failures_before))
    finally:
        shutil.rmtree(work, ignore_errors=True)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
