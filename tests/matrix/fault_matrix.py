#!/usr/bin/env python3
"""Fails every automation call point of a conversion run, once and from
then on, through the headless front-end; turns each member's first call
away as a busy client does, briefly (the run must be as if nothing had
happened) and past the limit (as if that call had failed); and checks
after each run: the
exit status and message the failure calls for, that every entry posted
before the failure is in the store whole, that nothing is posted twice and
that the export is byte-identical.

Usage: fault_matrix.py --cli PATH --standin PATH [--wine] [--sample K] [--part I/N]

--part I/N runs every Nth case from the Ith, so N runs side by side cover
the matrix once.
"""
import argparse
import json
import os
import random
import shutil
import subprocess
import sys
import tempfile

MEMBERS = ["session.Login", "session.RootAccount", "account.AddressBooks",
           "books.Add", "books.item", "book.AddressBookEntries", "entries.Add",
           "entry.Fields", "fields.add"]
# Members that hand back an object, so an empty reply can stand in for it.
RETURNS_OBJECT = ["session.RootAccount", "account.AddressBooks", "books.Add",
                  "books.item", "book.AddressBookEntries", "entries.Add",
                  "entry.Fields"]
FIELD_NAMES = ["Title", "First Name", "Last Name", "Organization", "Department",
               "Address", "City", "State", "ZIP Code", "Country",
               "Office Phone Number", "Phone Number", "Fax Number",
               "Home Phone Number"]
CONTACTS = 3


def contact_line(i):
    cols = [""] * 40
    cols[0] = "ID%d" % i
    values = {2: "First%d" % i, 3: "Last%d" % i, 4: "Dr.", 5: "Title%d" % i,
              6: "Org%d" % i, 7: "Street %d\r\nFlat %d" % (i, i), 8: "City%d" % i,
              9: "ST", 10: "1000%d" % i, 11: "Country%d" % i, 12: "555 %d" % i,
              13: "%d" % i, 14: "556 %d" % i, 15: "note%d" % i, 26: "557 %d" % i,
              36: "Dept%d" % i}
    for k, v in values.items():
        cols[k - 1] = v
    return ",".join('"%s"' % c for c in cols)


def field_values(i):
    phone = "555 %d x%d" % (i, i)
    return ["Title%d" % i, "First%d" % i, "Last%d" % i, "Org%d" % i, "Dept%d" % i,
            "Street %d Flat %d" % (i, i), "City%d" % i, "ST", "1000%d" % i,
            "Country%d" % i, phone, phone, "556 %d" % i, "557 %d" % i]


EXPORT = ('"Record","First Name","Last Name"\r\n'
          + "".join(contact_line(i) + "\r\n" for i in range(1, CONTACTS + 1))).encode("cp1252")


class Model:
    """What a run must do when `member` fails at call n (n == 0: every call),
    or from call n on when persistent, or comes back empty."""

    def __init__(self, member, n, persistent, empty, book_exists):
        self.member, self.n, self.persistent, self.empty = member, n, persistent, empty
        self.book_exists = book_exists
        self.counts = {}

    def fails(self, m):
        """'fail', 'empty' or None for the next call of m."""
        if m != self.member:
            return None
        c = self.counts[m] = self.counts.get(m, 0) + 1
        if self.empty:
            return "empty"
        if self.n == 0 or c == self.n or (self.persistent and c >= self.n):
            return "fail"
        return None

    def run(self):
        """Returns (exit status, message kind, [(display, fields)...] of the
        entries this run adds)."""
        if self.fails("session.Login"):
            return 2, "Unable to access Zenmoor!", []
        if self.fails("session.RootAccount"):
            return 1, "general", []
        ready = True
        if self.fails("account.AddressBooks"):
            ready = False
        else:
            r = self.fails("books.Add")
            if r == "fail" or self.book_exists:
                ready = False  # injected, or the name is taken
            elif r == "empty":
                self.book_exists = True  # made, but not handed back
                ready = False
            else:
                self.book_exists = True
        if not ready:
            if self.fails("account.AddressBooks"):
                return 2, "Unable to access or create address book!", []
            r = self.fails("books.item")
            if r or not self.book_exists:
                return 2, "Unable to access or create address book!", []
        entries = []
        refused = False  # a field refused: the run ends normally, exit 3
        for i in range(1, CONTACTS + 1):
            if self.fails("book.AddressBookEntries"):
                return 1, "general", entries
            r = self.fails("entries.Add")
            if r == "fail":
                return 1, "general", entries
            display = "Dr. First%d Last%d" % (i, i)
            if r == "empty":
                entries.append((display, []))
                return 1, "general", entries
            fields = []
            for name, value in zip(FIELD_NAMES, field_values(i)):
                if self.fails("entry.Fields"):
                    refused = True
                    continue
                if self.fails("fields.add"):
                    refused = True
                    continue
                fields.append([name, 1, value])
            entries.append((display, fields))
        return (3 if refused else 0), None, entries


def calls_per_run(member):
    return {"session.Login": 1, "session.RootAccount": 1, "account.AddressBooks": 2,
            "books.Add": 1, "books.item": 1, "book.AddressBookEntries": CONTACTS,
            "entries.Add": CONTACTS, "entry.Fields": 14 * CONTACTS,
            "fields.add": 14 * CONTACTS}[member] + 1


class Result:
    def __init__(self, returncode, stdout, stderr):
        self.returncode, self.stdout, self.stderr = returncode, stdout, stderr


def run(cmd, env, work, timeout=120):
    """Runs cmd with its output in files rather than pipes: a server
    process the program started (a COM local server outlives its client for
    a moment) inherits the handles, and would hold a pipe open long after
    the program itself has ended. A run that does not end in time counts as
    hung (exit -1)."""
    with tempfile.TemporaryFile(dir=work) as out, tempfile.TemporaryFile(dir=work) as err:
        try:
            code = subprocess.run(cmd, env=env, stdout=out, stderr=err, timeout=timeout).returncode
        except subprocess.TimeoutExpired:
            code = -1
        out.seek(0)
        err.seek(0)
        return Result(code, out.read(), err.read())


def parse_part(ap, text):
    """--part I/N as (I, N): the Ith of N interleaved parts of a matrix."""
    try:
        part, parts = (int(x) for x in text.split("/"))
        if not 1 <= part <= parts:
            raise ValueError
    except ValueError:
        ap.error("--part takes I/N with 1 <= I <= N")
    return part, parts


def wine_prefix(wine):
    """What runs the Windows programs: the Wine the environment scripts
    chose in QUENLOW_WINE (32-bit for an i686 build), or none."""
    return [os.environ.get("QUENLOW_WINE") or "wine"] if wine else []


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--cli", required=True)
    ap.add_argument("--standin", required=True)
    ap.add_argument("--wine", action="store_true",
                    help="run the Windows programs under wine ($QUENLOW_WINE if set)")
    ap.add_argument("--sample", type=int, default=0, help="run only K random cases")
    ap.add_argument("--part", default="1/1", help="I/N: the Ith of N interleaved parts")
    args = ap.parse_args()
    part, parts = parse_part(ap, args.part)
    prefix = wine_prefix(args.wine)

    cases = []
    for member in MEMBERS:
        for book_exists in (False, True):
            cases.append((member, 0, False, False, book_exists, None))
            for n in range(1, calls_per_run(member) + 1):
                cases.append((member, n, False, False, book_exists, None))
                cases.append((member, n, True, False, book_exists, None))
    for member in RETURNS_OBJECT:
        for book_exists in (False, True):
            cases.append((member, 0, False, True, book_exists, None))
    # A few busy rows, not one per call point: which call is turned away
    # matters no more than which fails, and the rows above cover that.
    for member in MEMBERS:
        book_exists = member == "books.item"  # only then is it called
        for busy in ("brief", "past the limit"):
            cases.append((member, 1, False, False, book_exists, busy))
    if args.sample:
        cases = random.Random(1).sample(cases, min(args.sample, len(cases)))
    # Interleaved, so each part gets a share of every member's rows, and of
    # the slower ones that make the book first.
    cases = cases[part - 1::parts]

    failures = 0
    work = tempfile.mkdtemp(prefix="quenlow-matrix-")
    try:
        export = os.path.join(work, "export.txt")
        home = os.path.join(work, "store")
        env = dict(os.environ, ZENMOOR_STANDIN_HOME=home)
        env.pop("ZENMOOR_STANDIN_STORE", None)
        for member, n, persistent, empty, book_exists, busy in cases:
            options = []
            if busy:
                # Past the limit: a limit of nothing, so the run does not
                # wait out a real one, and the one attempt it makes is all
                # the server turns away (it cannot tell a call made again
                # from the next one).
                name = "busy:%s@%d=%d" % (member, n, 2 if busy == "brief" else 1)
                if busy != "brief":
                    options = ["--busy-timeout", "0"]
            else:
                name = "%s%s%s%s" % ("empty:" if empty else "", member,
                                     "@%d" % n if n else "", "+" if persistent else "")
            label = "%s %s(%s book)" % (name, " ".join(options) + " " if options else "",
                                        "existing" if book_exists else "new")
            with open(export, "wb") as f:
                f.write(EXPORT)
            shutil.rmtree(home, ignore_errors=True)
            env.pop("ZENMOOR_STANDIN_FAULTS", None)
            before = []
            if book_exists:
                # An earlier, clean run made the book and its entries.
                if run(prefix + [args.cli, export], env, work).returncode != 0:
                    raise RuntimeError("the clean run before %s failed" % label)
                before = Model("", 0, False, False, False).run()[2]
            run_env = dict(env, ZENMOOR_STANDIN_FAULTS=name)
            p = run(prefix + [args.cli] + options + [export], run_env, work)
            # Turned away briefly, a call is carried out as if nothing had
            # happened; past the limit, it has failed.
            model = (Model("", 0, False, False, book_exists) if busy == "brief"
                     else Model(member, n, persistent, empty, book_exists))
            status, message, added = model.run()
            problems = []
            stderr = p.stderr.decode("utf-8", "replace")
            if p.returncode == -1:
                problems.append("the run did not end (hung)")
            elif p.returncode != status:
                problems.append("exit %d, want %d" % (p.returncode, status))
            if message == "general":
                if "Quenlow: " not in stderr or "Error: " in stderr:
                    problems.append("no general error box")
            elif message:
                if "Error: " + message not in stderr:
                    problems.append("missing error %r" % message)
            elif "Error: " in stderr or "Quenlow: " in stderr:
                problems.append("unexpected message")
            if "ERROR: LeakSanitizer" in stderr or "AddressSanitizer" in stderr:
                problems.append("sanitizer report")
            with open(export, "rb") as f:
                if f.read() != EXPORT:
                    problems.append("the export changed")
            dump = run(prefix + [args.standin, "dump"], env, work)
            try:
                books = json.loads(dump.stdout.decode("utf-8"))["books"]
            except ValueError:
                books = None
                problems.append("dump unreadable: %r" % dump.stdout[:200])
            if books is not None:
                want_entries = before + added
                got = []
                for b in books:
                    if b["name"] == "from Organizer":
                        got = [(e["display_name"], e["fields"]) for e in b["entries"]]
                if len([b for b in books if b["name"] == "from Organizer"]) > 1:
                    problems.append("the book was created twice")
                if want_entries and not any(b["name"] == "from Organizer" for b in books):
                    problems.append("no book")
                if got != [(d, f) for d, f in want_entries]:
                    problems.append("entries differ: got %d, want %d" % (len(got), len(want_entries)))
            if problems:
                failures += 1
                print("FAIL %s: %s\n%s" % (label, "; ".join(problems), stderr), file=sys.stderr)
        print("%d cases, %d failed" % (len(cases), failures))
    finally:
        shutil.rmtree(work, ignore_errors=True)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
