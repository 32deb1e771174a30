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

// Feeds report texts to ReportHistory::Read and compares what it then answers: the export's size
// and hash, the posted lines, the lines in doubt, the rows it ignored and the text that mends a
// cut-off end. Both report formats start from a fixed opening that names the same export, so one
// expected print serves each readable case. Texts that do not name an export have to be refused
// with a message that gives the reason.
const std::string kHex(64, 'a');
const std::string kCsvStart = "line,display_name,outcome,failed_fields,errors,warnings\n"
                              ",e.txt,export,,\"12 bytes, SHA-256 " + kHex + "\",\n";
const std::string kJsonStart =
    "{\"outcome\":\"export\",\"export\":\"e.txt\",\"size\":12,\"sha256\":\"" + kHex + "\"}\n";

std::vector<uint64_t> PostedOf(const ReportHistory& h) {
  std::vector<uint64_t> out;
  for (uint64_t line = 0; line < 40; ++line) {
    if (h.Posted(line)) out.push_back(line);
  }
  return out;
}

// Takes the line numbers in the order the history gives them. The cases below expect one at most,
// so they do not depend on that order.
std::vector<uint64_t> InDoubtOf(const ReportHistory& h) {
  std::vector<uint64_t> out;
  for (const auto& entry : h.InDoubt()) out.push_back(entry.first);
  return out;
}

TEST(ReportHistory, RowsTellWhatWasPostedAndWhatIsInDoubt) {
  const struct {
    const char* name;
    std::string report;
    std::vector<uint64_t> posted, in_doubt;
    size_t ignored;
    std::string mend;
  } rows[] = {
      {"no contact yet", kCsvStart, {}, {}, 0, ""},
      {"whole, partly and not posted",
       kCsvStart + "2,A,posting,,,\n2,A,posted,,,\n3,B,posting,,,\n"
                   "3,B,posted without some fields,Title,\"Title: no, \"\"never\"\"\",\n"
                   "5,C,posting,,,\n5,C,not posted,,refused,\n",
       {2, 3}, {}, 0, ""},
      {"ended between a contact's two rows",
       kCsvStart + "2,A,posting,,,\n2,A,posted,,,\n4,B,posting,,,\n", {2}, {4}, 0, ""},
      {"an error text over two lines",
       kCsvStart + "2,A,posting,,,\n2,A,not posted,,\"one\nposted\",\n3,B,posting,,,\n", {}, {3},
       0, ""},
      {"in doubt, left by a resumed run and named again",
       kCsvStart + "4,B,posting,,,\n,e.txt,resume,,x,\n4,B,in doubt,,x,\n", {}, {4}, 0, ""},
      {"in doubt, then posted again",
       kCsvStart + "4,B,posting,,,\n4,B,in doubt,,x,\n4,B,posting,,,\n4,B,posted,,,\n", {4}, {},
       0, ""},
      {"cut short in the posting row: not yet sent",
       kCsvStart + "2,A,posting,,,\n2,A,posted,,,\n3,\"B, Jr", {2}, {}, 1, "\"\n"},
      {"cut short in the outcome row: in doubt",
       kCsvStart + "3,B,posting,,,\n3,B,pos", {}, {3}, 1, "\n"},
      {"rows a hand made up are left out",
       kCsvStart + "x,A,posted,,,\n2,A,posted\n0,Z,posted,,,\n7,Q,shipped,,,\n\n", {}, {}, 5, ""},
      {"CRLF line ends", "line,display_name,outcome,failed_fields,errors,warnings\r\n,e.txt,export,,\"12 bytes, SHA-256 " + kHex + "\",\r\n2,A,posting,,,\r\n2,A,posted,,,\r\n",
       {2}, {}, 0, ""},
      {"a UTF-8 byte-order mark added by an editor", "\xEF\xBB\xBF" + kCsvStart + "2,A,posted,,,\n",
       {2}, {}, 0, ""},
      {"JSON Lines",
       kJsonStart + "{\"line\":2,\"display_name\":\"A\",\"outcome\":\"posting\"}\n"
                    "{\"line\":2,\"display_name\":\"A\",\"outcome\":\"posted\"}\n"
                    "{\"line\":3,\"display_name\":\"B\",\"outcome\":\"posting\"}\n"
                    "{\"line\":3,\"display_name\":\"B\",\"outcome\":\"posted without some fields\","
                    "\"failed_fields\":[]}\n"
                    "{\"line\":4,\"display_name\":\"C\",\"outcome\":\"posting\"}\n"
                    "{\"outcome\":\"summary\",\"posted\":2}\n{\"line\":\"5\",\"outcome\":\"posted\"}\n"
                    "{\"line\":6,\"display_name\":\"D\",\"outc",
       {2, 3}, {4}, 2, "\n"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    StringSource source(row.report, 7);
    ReportHistory history;
    std::string error;
    ASSERT_TRUE(history.Read(source, &error)) << error;
    // The CSV and the JSON opening both have to give this same size and hash.
    EXPECT_EQ(history.print(), (ExportPrint{12, kHex}));
    EXPECT_EQ(PostedOf(history), row.posted);
    EXPECT_EQ(InDoubtOf(history), row.in_doubt);
    EXPECT_EQ(history.ignored().size(), row.ignored);
    EXPECT_EQ(history.mend(), row.mend);
  }
  // A quoted name with a comma and doubled quotes has to come back as plain text, since the name
  // is kept along with the line in doubt.
  StringSource named(kCsvStart + "9,\"Dr. \"\"Bob\"\", Jr\",posting,,,\n", 5);
  ReportHistory history;
  std::string error;
  ASSERT_TRUE(history.Read(named, &error));
  EXPECT_EQ(history.InDoubt().at(9), "Dr. \"Bob\", Jr");
}

TEST(ReportHistory, WhatIsNoReportIsRefused) {
  std::string utf16;
  // Each character is followed by a zero byte, which makes little-endian UTF-16 of the ASCII text.
  // The braces append exactly two chars; a C string would end at the zero.
  for (char c : kCsvStart) utf16 += {c, '\0'};
  // `says` is just a fragment of the message. A lone "l" is still the start of a right header, so
  // it counts as cut short, not as a wrong first row. The damaged export row has a hash of 63
  // digits instead of 64.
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
    EXPECT_FALSE(history.Read(source, &error));
    EXPECT_NE(error.find(row.says), std::string::npos) << error;
  }
}

}  // namespace
}  // namespace quenlow::cli
