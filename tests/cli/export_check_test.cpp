// Warnings that catch lost or merged contacts, on small exports.
#include <gtest/gtest.h>

#include "app/cli/export_check.h"
#include "tests/core/test_support.h"

namespace quenlow::cli {
namespace {

using testing::StringSource;
using Kind = ExportWarning::Kind;

// Four columns, quoted as the export writes them.
std::string Row(const std::string& a, const std::string& b = "b", const std::string& c = "c",
                const std::string& d = "d") {
  // Values go in verbatim, so a quote meant as text must be passed already doubled, while a single
  // one, as in B"ob, leaves the row with an odd number of quotes. No line end is added; callers
  // append it.
  return "\"" + a + "\",\"" + b + "\",\"" + c + "\",\"" + d + "\"";
}
const std::string kHeader = Row("Record ID", "First Name", "Last Name", "Company") + "\r\n";
const std::string kContact = Row("1001", "Ann", "Archer", "Acme") + "\r\n";

// The part of a warning the tables compare; its wording is checked separately through Describe.
struct Found {
  Kind kind;
  uint64_t line;
  bool operator==(const Found&) const = default;
};
// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of Found
// for a failed comparison to print kind@line.
void PrintTo(const Found& f, std::ostream* os) {
  *os << KindName(f.kind) << "@" << f.line;
}

ExportSurvey Survey(const std::string& data) {
  StringSource source(data);
  return SurveyExport(source);
}

// Keeps the survey's order, and the vectors are compared element by element, so a table's expected
// list fixes the order of warnings as well.
std::vector<Found> Warnings(const std::string& data) {
  std::vector<Found> found;
  for (const ExportWarning& w : Survey(data).warnings) found.push_back({w.kind, w.physical_line});
  return found;
}

TEST(ExportCheck, CleanExportsRaiseNothing) {
  const std::pair<const char*, std::string> cases[] = {
      {"plain", kHeader + kContact + kContact},
      {"a break inside a value", kHeader + Row("1", "Ann", "Street 1\r\nFlat 2", "Acme") + "\r\n"},
      {"blank lines", kHeader + "\r\n" + kContact + "\r\n\r\n"},
      {"commas and doubled quotes inside values", kHeader + Row("1", "A, B", "say \"\"hi\"\"", "x")},
      {"only the header", kHeader},
      {"empty", ""},
  };
  for (const auto& [name, data] : cases) EXPECT_EQ(Warnings(data), std::vector<Found>{}) << name;
}

TEST(ExportCheck, EachKindOfTroubleIsFoundWhereItIs) {
  // A comma where the line end belongs gives one line of 8 columns against the header's 4.
  const std::string merged = Row("1", "Ann", "Archer", "Acme") + "," + Row("2", "Bob", "B", "C");
  const struct {
    const char* name;
    std::string data;
    std::vector<Found> want;
  } cases[] = {
      // The quote state flips at every quote, so the last quote to leave it
      // open is on the last line; the line it disturbed first is the stray's.
      {"a stray quote: the quote comes first, then the lines it disturbed",
       kHeader + kContact + Row("1002", "B\"ob") + "\r\n" + kContact + kContact,
       {{Kind::kQuoteOpen, 5}, {Kind::kManyColumns, 3}}},
      {"merged lines", kHeader + merged + "\r\n", {{Kind::kManyColumns, 2}}},
      {"a line with fewer columns", kHeader + kContact + "\"1003\",\"Cyrus\",\"Coleridge\"\r\n",
       {{Kind::kFewColumns, 3}}},
      {"a short line that holds something", kHeader + "\"Suite 200\"\r\n" + kContact,
       {{Kind::kShortLine, 2}}},
      {"the line numbers are the export's own", kHeader + Row("1", "Ann", "Street\r\nFlat\r\n2") + "\r\nshort\r\n",
       {{Kind::kShortLine, 5}}},
  };
  for (const auto& c : cases) EXPECT_EQ(Warnings(c.data), c.want) << c.name;
}

TEST(ExportCheck, AnOpenQuoteSaysWhereItOpenedAndWhereTheTroubleStarts) {
  const std::string data = kHeader + kContact + Row("1002", "B\"ob") + "\r\n" + kContact;
  const ExportSurvey survey = Survey(data);
  ASSERT_FALSE(survey.warnings.empty());
  const std::string text = Describe(survey.warnings[0]);
  // A result of 0 from rfind with position 0 means that the text begins with these words.
  EXPECT_EQ(text.rfind("line 4: a quote opened on this line is never closed", 0), 0u) << text;
  EXPECT_NE(text.find("\"1001\",\"Ann\""), std::string::npos) << text;
  EXPECT_NE(text.find("the first line whose columns do not match the header is line 3"),
            std::string::npos)
      << text;
}

TEST(ExportCheck, CountsWhatTheImportWillDo) {
  const ExportSurvey s =
      Survey(kHeader + kContact + "\r\n" + "\"short\"\r\n" + kContact + kContact);
  // Header, contact, blank line, short line and two contacts make six; the header and the blank
  // line count in neither figure below.
  EXPECT_EQ(s.lines, 6u);
  EXPECT_EQ(s.contacts, 3u);
  EXPECT_EQ(s.short_skipped, 1u);  // the blank line is no loss
}

TEST(ExportCheck, TextsShowTheLineAsTheUserWroteIt) {
  // Windows-1252 bytes in the export come out as UTF-8.
  const ExportSurvey s = Survey(kHeader + "\"M\xfcller\"\r\n");
  ASSERT_EQ(s.warnings.size(), 1u);
  // The size is that of the export's bytes, where the u-umlaut is one: six letters and two quotes.
  // The outer pair of quotes is added by the description.
  EXPECT_EQ(Describe(s.warnings[0]),
            "line 2: skipped, too short for a contact (8 bytes): \"\"M\xc3\xbcller\"\"");
}

TEST(ExportCheck, AMarkedUtf8ExportIsShownInUtf8) {
  const std::string mark = "\xEF\xBB\xBF";
  // The same name is 9 bytes here because the u-umlaut takes two in UTF-8, and the mark does not
  // shift the line number.
  const ExportSurvey s = Survey(mark + kHeader + "\"M\xc3\xbcller\"\r\n");
  ASSERT_EQ(s.warnings.size(), 1u);
  EXPECT_EQ(Describe(s.warnings[0]),
            "line 2: skipped, too short for a contact (9 bytes): \"\"M\xc3\xbcller\"\"");
  // Cut at its byte limit inside a character, a line ends before it.
  const std::string umlauts = "\"" + std::string(38, 'a') + "\xc3\xbc\xc3\xbc\"";
  // The opening quote and 38 letters fill 39 bytes, so a cut at 40 would keep half of the first
  // umlaut; the expected text stops at 39.
  const ExportSurvey cut = Survey(mark + kHeader + kContact + umlauts + "\r\n");
  ASSERT_EQ(cut.warnings.size(), 1u);
  EXPECT_EQ(Describe(cut.warnings[0]), "line 3: 1 columns where the header has 4: \"\"" +
                                           std::string(38, 'a') + "...\"");
}

// Valid UTF-8 throughout with more than ASCII in it is read as UTF-8;
// read as ANSI only when asked, and then warned about once.
TEST(ExportCheck, Utf8WithoutAMarkIsReadAsUtf8UnlessAnsiIsAsked) {
  const std::string utf8 = kHeader + kContact + Row("1002", "J\xc3\xbcrgen") + "\r\n" +
                           Row("1003", "Zo\xc3\xab") + "\r\n";
  // With nullopt the survey picks the encoding from the bytes; a given value overrides that
  // choice.
  auto read = [](const std::string& data, std::optional<StringEncoding> asked) {
    StringSource source(data);
    return SurveyExport(source, asked);
  };
  const struct {
    const char* name;
    std::string data;
    StringEncoding read_in;
  } cases[] = {
      {"UTF-8 throughout", utf8, StringEncoding::kUtf8},
      {"a replacement character written in UTF-8 is text like any other",
       kHeader + Row("1", "\xef\xbf\xbd", "Archer", "Acme") + "\r\n", StringEncoding::kUtf8},
      {"the first non-ASCII character in the last line", kHeader + kContact + Row("9", "\xc3\xa9"),
       StringEncoding::kUtf8},
      {"one ANSI byte that starts no sequence", utf8 + Row("1004", "M\xfcller") + "\r\n",
       StringEncoding::kAnsi},
      {"a sequence cut short at the end", utf8 + "\"\xc3", StringEncoding::kAnsi},
      {"nothing beyond ASCII", kHeader + kContact, StringEncoding::kAnsi},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const ExportSurvey s = read(c.data, std::nullopt);
    EXPECT_EQ(s.encoding, c.read_in);
    // Other warnings are allowed, since the case cut short also ends inside an open quote.
    EXPECT_TRUE(s.warnings.empty() || s.warnings[0].kind != Kind::kUtf8AsAnsi);
  }
  const ExportSurvey asked = read(utf8, StringEncoding::kAnsi);
  ASSERT_FALSE(asked.warnings.empty());
  EXPECT_EQ(asked.warnings[0].kind, Kind::kUtf8AsAnsi);
  EXPECT_EQ(asked.warnings[0].physical_line, 3u);
  EXPECT_EQ(asked.warnings.size(), 1u);
  const std::string text = Describe(asked.warnings[0]);
  // The two bytes C3 BC, read as two ANSI characters and written as UTF-8, become C3 83 C2 BC, so
  // the warning shows the garbled name the user would get.
  EXPECT_NE(text.find("J\xc3\x83\xc2\xbcrgen"), std::string::npos) << text;
}

}  // namespace
}  // namespace quenlow::cli
