// Reading an earlier run's report back: whose export it is, which contacts
// it shows as posted and which are in doubt, whatever an ended run or a
// careless hand left in it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/cli/report_history.h"
#include "tests/core/test_support.h"

namespace quenlow::cli {
namespace {

using quenlow::testing::StringSource;

// 64 characters is the length of a SHA-256 in hex. WhatIsNoReportIsRefused drops one of them, and
// the export row with the remaining 63 no longer counts as naming an export.
const std::string kHex(64, 'a');
// The header and the export row are rows 1 and 2 of a CSV report, so whatever a case appends
// starts at row 3. The row numbers in the expected messages depend on this: adding a row here
// would shift them all.
const std::string kCsvStart = "line,display_name,outcome,failed_fields,errors,warnings\n"
                              ",e.txt,export,,\"12 bytes, SHA-256 " + kHex + "\",\n";
// JSON Lines has no header, so the export object is row 1 and the first appended object is row 2,
// one less than in a CSV report.
const std::string kJsonStart =
    "{\"outcome\":\"export\",\"export\":\"e.txt\",\"size\":12,\"sha256\":\"" + kHex + "\"}\n";

// Turns the line-by-line answers of Posted into a list that can be compared whole. The list comes
// out ascending, so the expected lists must be written in that order too.
std::vector<uint64_t> PostedOf(const ReportHistory& h) {
  std::vector<uint64_t> out;
  for (uint64_t line = 0; line <= 41; ++line) {
    if (h.Posted(line)) out.push_back(line);
  }
  return out;
}

// Keeps the line numbers and drops the names that InDoubt pairs with them; the names are checked
// separately at the end of the first test.
std::vector<uint64_t> InDoubtOf(const ReportHistory& h) {
  std::vector<uint64_t> out;
  for (const auto& entry : h.InDoubt()) out.push_back(entry.first);
  return out;
}

const ExportFacts kExport{{12, kHex}, 40};

TEST(ReportHistory, RowsTellWhatWasPostedAndWhatIsInDoubt) {
  // cut_row_ending is the text that ends a row cut short, and is empty when the report ends on a
  // whole row. A cut inside a CSV quote needs the quote closed first: 3,"B, Jr takes a quote and a
  // line feed, which gives the short row that the mended case accepts before a resume row.
  // Elsewhere, JSON included, a line feed alone is expected. A cut row can put its line in doubt
  // once the number is complete: 3 followed by a comma does, while a bare 1 might have been the
  // start of 12 and names no line.
  const struct {
    const char* name;
    std::string report;
    std::vector<uint64_t> posted, in_doubt;
    size_t notes;
    std::string cut_row_ending;
  } rows[] = {
      {"no contact yet", kCsvStart, {}, {}, 0, ""},
      {"whole, partly and not posted",
       kCsvStart + "2,A,posting,,,\n2,A,posted,,,\n3,B,posting,,,\n"
                   "3,B,posted without some fields,Title,\"Title: no, \"\"never\"\"\",\n"
                   "5,C,posting,,,\n5,C,not posted,,refused,\n6,,skipped,,short,\n",
       {2, 3}, {}, 0, ""},
      {"ended between a contact's two rows",
       kCsvStart + "2,A,posting,,,\n2,A,posted,,,\n4,B,posting,,,\n", {2}, {4}, 0, ""},
      {"an error text over two lines",
       kCsvStart + "2,A,posting,,,\n2,A,not posted,,\"one\nposted\",\n3,B,posting,,,\n", {}, {3},
       0, ""},
      {"in doubt, left by a resumed run and named again",
       kCsvStart + "4,B,posting,,,\n,e.txt,resume,,x,\n4,B,in doubt,,x,\n", {}, {4}, 0, ""},
      {"in doubt, then posted again by a resumed run",
       kCsvStart + "4,B,posting,,,\n4,B,in doubt,,x,\n,,summary,,s,\n,e.txt,resume,,x,\n"
                   "4,B,in doubt,,x,\n2,A,posting,,,\n2,A,posted,,,\n4,B,posting,,,\n4,B,posted,,,\n"
                   ",,summary,,s,\n",
       {2, 4}, {}, 0, ""},
      {"cut short in the posting row, its line whole",
       kCsvStart + "2,A,posting,,,\n2,A,posted,,,\n3,\"B, Jr", {2}, {3}, 1, "\"\n"},
      {"cut short in the line number", kCsvStart + "2,A,posting,,,\n2,A,posted,,,\n1", {2}, {},
       1, "\n"},
      {"cut short in the outcome row", kCsvStart + "3,B,posting,,,\n3,B,pos", {}, {3}, 1, "\n"},
      {"cut short in a short line's row", kCsvStart + "3,,skip", {}, {}, 1, "\n"},
      {"a cut-short row mended by the resumed run after it",
       kCsvStart + "2,A,posting,,,\n2,A,posted,,,\n3,\"B, Jr\"\n,e.txt,resume,,x,\n"
                   "3,\"B, Jr\",in doubt,,x,\n3,B,posting,,,\n3,B,posted,,,\n",
       {2, 3}, {}, 0, ""},
      {"the export's last line", kCsvStart + "40,Z,posting,,,\n40,Z,posted,,,\n", {40}, {}, 0, ""},
      {"CRLF line ends",
       "line,display_name,outcome,failed_fields,errors,warnings\r\n,e.txt,export,,\"12 bytes, "
       "SHA-256 " + kHex + "\",\r\n2,A,posting,,,\r\n2,A,posted,,,\r\n",
       {2}, {}, 0, ""},
      {"a UTF-8 byte-order mark added by an editor",
       "\xEF\xBB\xBF" + kCsvStart + "2,A,posting,,,\n2,A,posted,,,\n", {2}, {}, 0, ""},
      {"JSON Lines",
       kJsonStart + "{\"line\":2,\"display_name\":\"A\",\"outcome\":\"posting\"}\n"
                    "{\"line\":2,\"display_name\":\"A\",\"outcome\":\"posted\"}\n"
                    "{\"line\":3,\"display_name\":\"B\",\"outcome\":\"posting\"}\n"
                    "{\"line\":3,\"display_name\":\"B\",\"outcome\":\"posted without some fields\","
                    "\"failed_fields\":[]}\n"
                    "{\"line\":4,\"display_name\":\"C\",\"outcome\":\"posting\"}\n"
                    "{\"outcome\":\"resume\",\"export\":\"e.txt\"}\n"
                    "{\"line\":6,\"display_name\":\"D\",\"outc",
       {2, 3}, {4, 6}, 1, "\n"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    StringSource source(row.report, 7);
    ReportHistory history;
    std::string error;
    // A failed ASSERT leaves the whole test, so the cases after it are not tried. The checks below
    // it mean nothing unless the report was read.
    ASSERT_TRUE(history.Read(source, kExport, &error)) << error;
    // The fingerprint has to come out the same from the CSV text "12 bytes, SHA-256 ..." and from
    // the JSON size and sha256 members.
    EXPECT_EQ(history.fingerprint(), kExport.fingerprint);
    EXPECT_EQ(PostedOf(history), row.posted);
    EXPECT_EQ(InDoubtOf(history), row.in_doubt);
    // Just the number of notes is compared, so their wording can change without touching this
    // table.
    EXPECT_EQ(history.notes().size(), row.notes);
    EXPECT_EQ(history.cut_row_ending(), row.cut_row_ending);
  }
  // Names come back as the run had them, quotes and the guard against
  // formulas undone.
  StringSource named(kCsvStart + "9,\"Dr. \"\"Bob\"\", Jr\",posting,,,\n"
                                 "10,'=HYPERLINK(1),posting,,,\n", 5);
  ReportHistory history;
  std::string error;
  ASSERT_FALSE(history.Read(named, kExport, &error));  // two postings, one outcome missing
  StringSource named_ok(kCsvStart + "9,\"Dr. \"\"Bob\"\", Jr\",posting,,,\n"
                                    "9,\"Dr. \"\"Bob\"\", Jr\",in doubt,,x,\n10,'=HYPERLINK(1),posting,,,\n", 5);
  ReportHistory history_ok;
  ASSERT_TRUE(history_ok.Read(named_ok, kExport, &error)) << error;
  EXPECT_EQ(history_ok.InDoubt().at(9), "Dr. \"Bob\", Jr");
  // The report holds '=HYPERLINK(1) and the apostrophe in front must be gone, or the name would
  // not match the one in the export.
  EXPECT_EQ(history_ok.InDoubt().at(10), "=HYPERLINK(1)");
}

// Damage in the middle of a report makes Read fail, unlike a cut at its very end. The text 3,B,pos
// shows the difference: as the last bytes it gives a note in the test above, but with a line end
// and another row after it the report is refused.
TEST(ReportHistory, ADamagedReportIsRefusedWithTheRowNamed) {
  const std::string posted2 = kCsvStart + "2,A,posting,,,\n2,A,posted,,,\n";
  // The large numbers catch narrowing and wrap-around: 4294967298 cut to 32 bits would become 2, a
  // line the report does have, and 18446744073709551615 plus one would become 0. The text in says
  // is a part of the message; where it is no more than "row 5 ", the row is fixed but the reason
  // given is not.
  const struct {
    const char* name;
    std::string report;
    const char* says;
  } rows[] = {
      {"a line that fits no number", posted2 + "99999999999999999999999,B,posting,,,\n",
       "row 5 has a line number that is no number"},
      {"a line of 2^64-1", posted2 + "18446744073709551615,B,posting,,,\n",
       "row 5 names line 18446744073709551615, past the export's last line (40)"},
      {"a line of 2^32+2", posted2 + "4294967298,B,posting,,,\n", "row 5 names line 4294967298"},
      {"a line one past the export's end", posted2 + "41,B,posting,,,\n", "row 5 names line 41"},
      {"a line that is no number", posted2 + "x7,B,posting,,,\n", "row 5 has a line number"},
      {"line 0", posted2 + "0,B,posting,,,\n", "row 5 has a line number"},
      {"a negative line", posted2 + "-3,B,posting,,,\n", "row 5 has a line number"},
      {"a row with no line", posted2 + ",B,posted,,,\n", "row 5 has a line number"},
      {"lines out of order", posted2 + "1,B,posting,,,\n1,B,posted,,,\n",
       "row 5 names line 1 after line 2"},
      {"one line twice in a run", posted2 + "2,A,posting,,,\n2,A,posted,,,\n",
       "row 5 names line 2 after line 2"},
      {"an outcome with no posting row", posted2 + "3,B,posted,,,\n",
       "row 5 gives line 3 an outcome"},
      {"an outcome for another line", kCsvStart + "2,A,posting,,,\n3,A,posted,,,\n",
       "row 4 gives line 3 an outcome"},
      {"a resumed run posting what was posted",
       posted2 + ",e.txt,resume,,x,\n2,A,posting,,,\n2,A,posted,,,\n", "row 6 posts line 2 again"},
      {"two postings in a row", kCsvStart + "2,A,posting,,,\n3,B,posting,,,\n",
       "row 4 follows line 2's posting row"},
      {"in doubt named by a resume, never sent", posted2 + ",e.txt,resume,,x,\n3,B,in doubt,,x,\n",
       "row 6 gives line 3 an outcome"},
      {"a lost quote in a name",
       posted2 + "3,\"B, Jr,posting,,,\n3,B,posted,,,\n4,C,posting,,,\n4,C,posted,,,\n",
       "row 5 opens a quote that is never closed"},
      {"a lost quote before other quoted names",
       posted2 + "3,\"B,posting,,,\n3,\"B\",posted,,,\n4,\"C, D\",posting,,,\n4,C,posted,,,\n",
       "row 5 "},
      {"a stray quote inside a field", posted2 + "3,B\"\"x,posting,,,\n3,B,posted,,,\n",
       "row 5 does not parse"},
      {"too few columns", posted2 + "3,B,posting\n3,B,posted,,,\n", "row 5 does not parse"},
      {"a blank row", posted2 + "\n3,B,posting,,,\n", "row 5 does not parse"},
      {"an outcome no run writes", posted2 + "3,B,shipped,,,\n", "row 5 has an outcome no run"},
      {"a row after the summary", posted2 + ",,summary,,s,\n3,B,posting,,,\n",
       "row 6 follows the summary"},
      {"two summaries", posted2 + ",,summary,,s,\n,,summary,,s,\n", "row 6 is a second summary"},
      {"a second export row", posted2 + ",e.txt,export,,x,\n", "row 5 names the export a second"},
      {"a summary with a line", posted2 + "3,,summary,,s,\n", "row 5 names a line"},
      {"a damaged row that is not the last", posted2 + "3,B,pos\n3,B,posting,,,\n",
       "row 5 does not parse"},
      {"a row longer than the export allows",
       posted2 + "3," + std::string((1 << 20) + 100, 'A') + ",posting,,,\n",
       "row 5 is longer than any row"},
      {"JSON: a line as text",
       kJsonStart + "{\"line\":\"5\",\"display_name\":\"A\",\"outcome\":\"posting\"}\n",
       "row 2 does not parse"},
      {"JSON: a line that fits no number",
       kJsonStart + "{\"line\":18446744073709551616,\"outcome\":\"posting\"}\n",
       "row 2 does not parse"},
      {"JSON: a fraction", kJsonStart + "{\"line\":2.5,\"outcome\":\"posting\"}\n",
       "row 2 does not parse"},
      {"JSON: past the end", kJsonStart + "{\"line\":41,\"outcome\":\"posting\"}\n",
       "row 2 names line 41"},
      {"JSON: not an object", kJsonStart + "[1,2]\n{\"outcome\":\"summary\"}\n",
       "row 2 does not parse"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    StringSource source(row.report, 7);
    ReportHistory history;
    std::string error;
    // EXPECT rather than ASSERT, so one report wrongly accepted does not keep the remaining cases
    // from running.
    EXPECT_FALSE(history.Read(source, kExport, &error));
    EXPECT_NE(error.find(row.says), std::string::npos) << error;
  }
}

// Read succeeds here because a report of a different export is not a damaged one. The caller has
// to compare fingerprint() with its own export before it relies on Posted or InDoubt.
TEST(ReportHistory, AnotherExportsReportStopsAtItsFirstRows) {
  // Its rows are never judged against this export's lines: the caller
  // names the other export instead.
  StringSource source(kCsvStart + "900,A,posting,,,\n", 7);
  ReportHistory history;
  std::string error;
  const ExportFacts other{{13, kHex}, 3};
  ASSERT_TRUE(history.Read(source, other, &error)) << error;
  // This is the fingerprint written in the report, not the one handed to Read.
  EXPECT_EQ(history.fingerprint(), kExport.fingerprint);
  EXPECT_FALSE(history.Posted(900));
}

TEST(ReportHistory, WhatIsNoReportIsRefused) {
  std::string utf16;
  // Puts a NUL after each byte, which turns this ASCII text into little-endian UTF-16 and matches
  // the FF FE mark that one case sets in front of it.
  for (char c : kCsvStart) utf16 += {c, '\0'};
  // bytes is a std::string because the UTF-16 cases hold NULs, at which a plain C string would
  // end. The messages separate a file that stops too early, even right after a whole header, from
  // one whose next row is there but names no export.
  const struct {
    const char* name;
    std::string bytes;
    const char* says;
  } rows[] = {
      {"an empty file", "", "empty"},
      {"one byte", "l", "ends before its first rows"},
      {"the header alone", "line,display_name,outcome,failed_fields,errors,warnings\n",
       "ends before its first rows"},
      {"an export", "\"Record\",\"First Name\",\"Last Name\"\r\n\"1\",\"Ann\",\"Archer\"\r\n",
       "first row is not the header"},
      {"a report of an older kind, with no export row",
       "line,display_name,outcome,failed_fields,errors,warnings\n2,A,posted,,,\n",
       "no row that names its export"},
      {"a damaged export row",
       "line,display_name,outcome,failed_fields,errors,warnings\n,e.txt,export,,\"12 bytes, "
       "SHA-256 " + kHex.substr(1) + "\",\n",
       "no row that names its export"},
      {"garbage", "\x01\x02\x03\xff garbage\n", "first row is not the header"},
      {"UTF-16 with its mark", "\xFF\xFE" + utf16, "UTF-16"},
      {"UTF-16 without a mark", utf16, "NUL"},
      {"JSON without the export", "{\"line\":2,\"outcome\":\"posted\"}\n",
       "no row that names its export"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    StringSource source(row.bytes);
    ReportHistory history;
    std::string error;
    EXPECT_FALSE(history.Read(source, kExport, &error));
    EXPECT_NE(error.find(row.says), std::string::npos) << error;
  }
}

}  // namespace
}  // namespace quenlow::cli
