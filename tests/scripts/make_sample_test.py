#!/usr/bin/env python3
"""The benchmark exports hold what the header says, value for value.

A line one field too long still reads without a warning, every value one
column off, so the benchmarks would measure the wrong data silently. Each
export is cleaned of the line breaks inside its values, as a run does, and
every contact line then has to split into the header's columns with each
value in its own column.

  make_sample_test.py --make-sample PATH
"""

import argparse
import csv
import re
import subprocess
import sys
import tempfile
import unittest
from pathlib import Path

MAKE_SAMPLE = None


def remove_embedded_breaks(data):
    """CR and LF inside a quoted value dropped, as the line-break pass does."""
    out = bytearray()
    quoted = False
    for byte in data:
        if byte == 0x22:
            quoted = not quoted
        elif quoted and byte in (0x0D, 0x0A):
            continue
        out.append(byte)
    return bytes(out)


def contact_lines(path):
    data = remove_embedded_breaks(Path(path).read_bytes())
    text = data.decode("cp1252")
    assert text.endswith("\r\n"), "the export ends without a line end"
    return text[:-2].split("\r\n")


def split(line):
    rows = list(csv.reader([line]))
    assert len(rows) == 1
    return rows[0]


# What each column holds in every contact, checked by its title, so a line
# whose values slid one column over fails even where the count is right.
COLUMN_SHAPES = {
    "Record ID": re.compile(r"(\d+)?$"),
    "Business Phone": re.compile(r"\(\d{3}\) \d{3}-\d{4}$"),
    "Private": re.compile(r"(True|False)$"),
    "Last Modified": re.compile(r"\d{1,2}/\d{1,2}/2001 \d{1,2}:\d{2}:00 PM$"),
}


class GeneratedExportsHaveTheHeadersColumns(unittest.TestCase):
    # Both ways the generator writes: a sample built contact by contact,
    # and the benchmarks' stream drawn from a pool, with more than one seed.
    CASES = [
        (["--count", "300"], "sample"),
        (["--count", "300", "--seed", "11"], "sample, seed 11"),
        (["--size-mb", "1"], "stream"),
        (["--size-mb", "1", "--seed", "11"], "stream, seed 11"),
    ]

    def generate(self, args, into):
        out = Path(into) / "export.txt"
        subprocess.run([sys.executable, MAKE_SAMPLE, *args, "--out", str(out)], check=True)
        return out

    def test_every_contact_line_splits_into_the_header_columns(self):
        for args, name in self.CASES:
            with self.subTest(name), tempfile.TemporaryDirectory() as tmp:
                path = self.generate(args, tmp)
                raw_lines = Path(path).read_bytes().count(b"\r\n")
                lines = contact_lines(path)
                header = split(lines[0])
                self.assertEqual(len(header), 40)
                contacts = lines[1:]
                self.assertGreater(len(contacts), 100)
                # Multi-line contacts are in the export, so the count below
                # covers lines the pass has joined.
                self.assertGreater(raw_lines, len(lines))
                for n, line in enumerate(contacts, start=2):
                    values = split(line)
                    self.assertEqual(len(values), len(header), "line %d: %r" % (n, line[:80]))
                    for title, shape in COLUMN_SHAPES.items():
                        value = values[header.index(title)]
                        self.assertRegex(value, shape, "line %d, %s" % (n, title))

    def test_stream_gives_every_record_its_own_id_or_none(self):
        with tempfile.TemporaryDirectory() as tmp:
            contacts = contact_lines(self.generate(["--size-mb", "1"], tmp))[1:]
            ids = [split(line)[0] for line in contacts]
            given = [i for i in ids if i]
            self.assertEqual(len(given), len(set(given)))
            self.assertTrue(any(i == "" for i in ids))


class BadRequestsFailWithAMessage(unittest.TestCase):
    # (arguments, where the output goes, exit status, what stderr says)
    CASES = [
        (["--size-mb", "0", "--out", "{tmp}/x"], None, 2, "--size-mb must be at least 1"),
        (["--size-mb", "-3", "--out", "{tmp}/x"], None, 2, "--size-mb must be at least 1"),
        (["--count", "-1"], None, 2, "--count must not be negative"),
        (["--size-mb", "1"], None, 2, "--size-mb needs --out"),
        (["--size-mb", "1", "--out", "/dev/full"], None, 1, "cannot write /dev/full"),
        (["--count", "50"], "/dev/full", 1, "cannot write standard output"),
        (["--count", "2", "--out", "{tmp}"], None, 1, "cannot write"),
        (["--count", "2", "--out", "{tmp}/missing/x"], None, 1, "cannot write"),
    ]

    def test_each_ends_with_its_status_and_no_traceback(self):
        for args, stdout, status, said in self.CASES:
            with self.subTest(" ".join(args)), tempfile.TemporaryDirectory() as tmp:
                argv = [a.format(tmp=tmp) for a in args]
                with open(stdout or "/dev/null", "wb") as out:
                    done = subprocess.run([sys.executable, MAKE_SAMPLE, *argv], stdout=out,
                                          stderr=subprocess.PIPE, text=True)
                self.assertEqual(done.returncode, status, done.stderr)
                self.assertIn(said, done.stderr)
                self.assertNotIn("Traceback", done.stderr)
                self.assertFalse(Path(tmp, "x").exists(), "a refused run left a file")

    def test_a_reader_that_stops_early_ends_it_quietly(self):
        gen = subprocess.Popen([sys.executable, MAKE_SAMPLE, "--count", "100000"],
                               stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        gen.stdout.read(100)
        gen.stdout.close()
        _, err = gen.communicate(timeout=60)
        self.assertEqual(gen.returncode, 1)
        self.assertNotIn(b"Traceback", err)


def main():
    global MAKE_SAMPLE
    parser = argparse.ArgumentParser()
    parser.add_argument("--make-sample", required=True)
    args, rest = parser.parse_known_args()
    MAKE_SAMPLE = args.make_sample
    unittest.main(argv=[sys.argv[0], *rest])


if __name__ == "__main__":
    main()
