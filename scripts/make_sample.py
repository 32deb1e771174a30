#!/usr/bin/env python3
"""Makes an Organizer 5 contact export the way the organizer writes one.

Every value is quoted, lines end in CR LF, text is Windows-1252, and the
awkward cases a real address list has are all there: addresses over several
lines, quotes inside values, accented names, phone extensions, records
without an id.

  make_sample.py [--count N] [--seed S] [--out PATH]
      N contacts (default 50); the committed samples/organizer-export.txt
      is `make_sample.py --out samples/organizer-export.txt`.
  make_sample.py --size-mb N --out PATH [--seed S]
      streams an export of at least N MiB for the benchmarks.

The same seed always gives the same bytes.
"""

import argparse
import os
import random
import sys

COLUMNS = [
    "Record ID", "First Name", "Last Name", "Prefix", "Title",
    "Company", "Business Address", "Business City", "Business State",
    "Business ZIP Code", "Business Country", "Business Phone",
    "Business Phone Ext", "Business Fax", "E-mail Address",
    "Mobile Phone", "Pager", "E-mail 2", "Web Page", "Birthday",
    "Anniversary", "Categories", "Spouse", "Children", "Nickname",
    "Home Phone", "Home Address", "Home City", "Home State",
    "Home ZIP Code", "Home Country", "Home Fax", "Assistant",
    "Assistant Phone", "Notes", "Department", "Middle Name", "Suffix",
    "Private", "Last Modified",
]
assert len(COLUMNS) == 40

# Names chosen to exercise Windows-1252: every one of them encodes there.
FIRST = [
    "James", "Mary", "Robert", "Patricia", "John", "Jennifer", "Michael",
    "Linda", "David", "Elizabeth", "José", "François", "Françoise",
    "Søren", "Björn", "Zoë", "Chloé", "Jürgen", "Ångström", "Renée",
    "Inés", "Noël", "Màrius", "Øystein", "Siobhán", "Œdipe", "Ægir",
    "Thérèse", "Antonín", "Raúl", "Ståle", "Anaïs",
]
LAST = [
    "Smith", "Johnson", "Williams", "Brown", "Jones", "Garcia", "Miller",
    "Davis", "Müller", "Schröder", "Núñez", "Gonçalves", "Løkke",
    "Østergaard", "Fernández", "Lefèvre", "Ström", "Weiß", "Çelik",
    "Dubois-Martin", "O'Brien", "McAllister", "van der Berg", "Nakamura",
    "Kowalski", "Andrée", "Ibáñez", "Häkkinen",
]
MIDDLE = ["", "", "", "", "A.", "Marie", "Lee", "J.", "Émile", "Ann"]
PREFIX = ["", "", "", "Dr.", "Mr.", "Ms.", "Mrs.", "Prof.", "Rev."]
SUFFIX = ["", "", "", "", "", "Jr.", "Sr.", "III", "Ph.D."]
TITLES = [
    "", "Sales Manager", "Director of Operations", "Purchasing Agent",
    "Chief Engineer", "Account Executive", "Office Manager",
    "Vice President, Finance", "Consultant", "Directeur général",
    "Geschäftsführer",
]
COMPANIES = [
    "", "Acme Widgets, Inc.", "Northwind Traders", "Café Lumière",
    "Bäckerei Schmidt GmbH", "The \"Best\" Plumbing Co.",
    "Smith & Sons", "Søndergaard A/S", "Muñoz y Asociados, S.L.",
    "Contoso Ltd.", "Fabrikam €uro Services", "Öko-Energie AG",
]
DEPARTMENTS = ["", "", "Sales", "Accounts Payable", "R&D", "Logistique", "Einkauf"]
STREETS = [
    "Main Street", "Elm Avenue", "Rue de la Paix", "Königstraße",
    "Calle Mayor", "Nørregade", "Via Roma", "Oak Lane", "Høgevej",
    "Avenue des Champs-Élysées",
]
SECOND_LINES = [
    "Suite 200", "Bâtiment B", "2. Stock", "Apt. 4B", "c/o Mrs. Ørsted",
    "Building \"C\", Floor 3", "P.O. Box 1234",
]
PLACES = [
    ("Springfield", "IL", "62701", "USA"),
    ("Paris", "", "75002", "France"),
    ("München", "BY", "80331", "Germany"),
    ("Zürich", "ZH", "8001", "Switzerland"),
    ("København", "", "1150", "Denmark"),
    ("São Paulo", "SP", "01310-100", "Brazil"),
    ("Málaga", "AN", "29015", "Spain"),
    ("Toronto", "ON", "M5H 2N2", "Canada"),
    ("Reykjavík", "", "101", "Iceland"),
    ("Portland", "OR", "97205", "USA"),
]
CATEGORIES = ["", "Business", "Personal", "Key Customer", "Suppliers", "Holiday Cards"]
NOTES = [
    "",
    "Met at the trade fair.",
    "Prefers e-mail; call only after 10 a.m.",
    "Said \"call me anytime\".\r\nFollow up in March.",
    "Pays in € only.",
    "Résumé on file.\r\nReferences checked.\r\nDo not call on Fridays.",
]


def phone(rng):
    return "(%03d) %03d-%04d" % (rng.randint(200, 989), rng.randint(200, 999),
                                 rng.randint(0, 9999))


# The sample opens with these, so the cases a reader looks for are there
# whatever the seed: (first, last, nickname).
SHOWCASE = [
    ("Robert", "Müller", "Bob"),
    ("Françoise", "Lefèvre", ""),
    ("José", "Núñez", ""),
    ("Søren", "Østergaard", ""),
    ("Œdipe", "Weiß", ""),
]


def contact(rng, record_id, name=None):
    """One contact as a list of 40 unquoted values."""
    first = rng.choice(FIRST)
    last = rng.choice(LAST)
    nickname = ""
    if rng.random() < 0.12:
        nickname = rng.choice(["Bob", "Bobby", "Liz", "Jay", "Doc"])
    if name is not None:
        first, last, nickname = name
    if nickname:
        first = '%s "%s"' % (first, nickname)
    city, state, zip_code, country = rng.choice(PLACES)
    address = "%d %s" % (rng.randint(1, 9999), rng.choice(STREETS))
    roll = rng.random()
    if roll < 0.35:
        address += "\r\n" + rng.choice(SECOND_LINES)
    elif roll < 0.45:
        address += "\r\n" + rng.choice(SECOND_LINES) + "\r\n" + "Attn: Receiving"
    ext = str(rng.randint(100, 9999)) if rng.random() < 0.3 else ""
    email = ""
    if rng.random() < 0.8:
        local = "".join(ch for ch in last.lower() if ch.isascii() and ch.isalpha())
        email = "%s.%s@example.com" % (first[:1].lower() if first[:1].isascii() else "x",
                                       local or "contact")
    values = [""] * 40
    values[0] = "" if record_id is None else str(record_id)
    values[1] = first
    values[2] = last
    values[3] = rng.choice(PREFIX)
    values[4] = rng.choice(TITLES)
    values[5] = rng.choice(COMPANIES)
    values[6] = address
    values[7] = city
    values[8] = state
    values[9] = zip_code
    values[10] = country
    values[11] = phone(rng)
    values[12] = ext
    values[13] = phone(rng) if rng.random() < 0.4 else ""
    values[14] = email
    values[15] = phone(rng) if rng.random() < 0.6 else ""
    values[17] = "" if rng.random() < 0.8 else "alt.%s" % email
    values[18] = "" if rng.random() < 0.7 else "http://www.example.com/"
    values[19] = "" if rng.random() < 0.5 else "%d/%d/19%02d" % (
        rng.randint(1, 12), rng.randint(1, 28), rng.randint(40, 99))
    values[21] = rng.choice(CATEGORIES)
    values[24] = nickname
    values[25] = phone(rng) if rng.random() < 0.5 else ""
    values[34] = rng.choice(NOTES)
    values[35] = rng.choice(DEPARTMENTS)
    values[36] = rng.choice(MIDDLE)
    values[37] = rng.choice(SUFFIX)
    values[38] = "False" if rng.random() < 0.9 else "True"
    values[39] = "%d/%d/2001 %d:%02d:00 PM" % (rng.randint(1, 12), rng.randint(1, 28),
                                               rng.randint(1, 11), rng.randint(0, 59))
    return values


def line(values):
    quoted = ('"%s"' % v.replace('"', '""') for v in values)
    return (",".join(quoted) + "\r\n").encode("cp1252")


def header():
    return line(COLUMNS)


def record_id(rng, n):
    # The organizer leaves the id empty for records it never synced.
    return None if rng.random() < 0.1 else 1000 + n


def write_sample(out, count, seed):
    rng = random.Random(seed)
    out.write(header())
    for n in range(count):
        name = SHOWCASE[n] if n < len(SHOWCASE) else None
        out.write(line(contact(rng, record_id(rng, n), name)))


def write_big(out, size_mb, seed):
    """Streams at least size_mb MiB.

    Building each line from scratch in Python manages only a few MB/s, so a
    pool of contacts is made once and the stream draws from it, with a fresh
    record id per line so no two records look alike to an importer that
    keys on it."""
    rng = random.Random(seed)
    target = size_mb * 1024 * 1024
    pool = []
    for n in range(4096):
        body = line(contact(rng, 0))
        # Everything after the id's closing quote and its comma; each line
        # puts its own `"id",` in front, so the comma must not stay here too.
        id_end = body.index(b'",') + 2
        pool.append(body[id_end:])
    written = out.write(header())
    chunk = []
    chunk_bytes = 0
    n = 0
    pool_size = len(pool)
    while written < target:
        rest = pool[n % pool_size]
        start = b'"",' if n % 10 == 7 else b'"%d",' % (1000 + n)
        chunk.append(start)
        chunk.append(rest)
        chunk_bytes += len(start) + len(rest)
        n += 1
        if chunk_bytes >= (1 << 22) or written + chunk_bytes >= target:
            written += out.write(b"".join(chunk))
            chunk.clear()
            chunk_bytes = 0
    return n


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--count", type=int, default=50, help="contacts in a sample")
    parser.add_argument("--seed", type=int, default=5, help="random seed")
    parser.add_argument("--size-mb", type=int, help="stream an export of this many MiB")
    parser.add_argument("--out", help="output file (default: standard output)")
    args = parser.parse_args(argv)
    if args.size_mb is not None and not args.out:
        parser.error("--size-mb needs --out")
    # A header alone would pass for an export to whatever reads it next.
    if args.size_mb is not None and args.size_mb < 1:
        parser.error("--size-mb must be at least 1")
    if args.count < 0:
        parser.error("--count must not be negative")
    def write(out):
        if args.size_mb is not None:
            write_big(out, args.size_mb, args.seed)
        else:
            write_sample(out, args.count, args.seed)

    try:
        if args.out:
            with open(args.out, "wb") as out:
                write(out)
        else:
            write(sys.stdout.buffer)
            sys.stdout.buffer.flush()
    except BrokenPipeError:
        # The reader stopped early (`| head`); what it took is all it wanted.
        # Standard output goes to the null device so the interpreter's own
        # flush at exit has nowhere left to fail.
        os.dup2(os.open(os.devnull, os.O_WRONLY), 1)
        return 1
    except OSError as e:
        # A cut-off export read later would look like a smaller one, so a
        # file this run made is not left behind half written.
        if args.out and os.path.isfile(args.out):
            os.remove(args.out)
        print("make_sample.py: cannot write %s: %s" % (args.out or "standard output",
                                                      e.strerror or e), file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
