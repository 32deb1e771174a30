// The columns a run leaves behind: every column but the ones an entry gets
// something of, counted by the contact lines holding a value in it.
#include <gtest/gtest.h>

#include "conversion/carried_columns.h"
#include "conversion/contact.h"
#include "conversion/user_texts.h"

namespace quenlow {
namespace {

// Feeds a header line and then contact lines to ColumnsLeftBehind and checks which columns it
// reports and how many values each lost. Left flattens the result to text such as "1:ID=2
// 39:Notes=1", so one string comparison covers order, names and counts; nothing left behind gives
// an empty string. The remaining tests pin the set of carried columns, the limit on separately
// counted columns and the encoding of header names.
std::string Left(const ColumnsLeftBehind& left) {
  std::string out;
  for (const LeftColumn& c : left.Result()) {
    out += (out.empty() ? "" : " ") + std::to_string(c.column) + ":" + c.name + "=" +
           std::to_string(c.values);
  }
  return out;
}

TEST(CarriedColumns, TheFieldsTheNameThePhoneAndTheEmailAreCarriedNothingElse) {
  std::vector<int> carried;
  // Columns count from 1. The whole list is compared, so a column that starts or stops being
  // carried fails here.
  for (int column = 1; column <= kFieldCount; ++column) {
    if (IsCarriedOver(column)) carried.push_back(column);
  }
  // Names, prefix, title, company, the business address, phone, extension,
  // fax, e-mail; home phone; department, middle name, suffix.
  EXPECT_EQ(carried, (std::vector<int>{2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 26, 36,
                                       37, 38}));
}

TEST(CarriedColumns, CountsTheValuesOfEveryOtherColumn) {
  // In the second row, "ID" and 38 commas put "Notes" in column 39 and "Web Page" in 40. Notes
  // counts 1, not 2, because its second value is only spaces.
  const struct {
    const char* name;
    std::string header;
    std::vector<std::string> lines;
    std::string left;
  } cases[] = {
      {"carried columns and empty values are no loss",
       "\"ID\",\"First Name\",\"Last Name\"", {"\"\",\"Ann\",\"Archer\"", "\"\",\"Bob\",\"\""},
       ""},
      {"column 1 and the columns past 38 count by line",
       std::string("\"ID\"") + std::string(38, ',') + "\"Notes\",\"Web Page\"",
       {"\"7\"" + std::string(38, ',') + "\"call\",\"\"",
        "\"8\"" + std::string(38, ',') + "\"  \",\"x.example\""},
       "1:ID=2 39:Notes=1 40:Web Page=1"},
      {"a quoted comma or quote stays in its value",
       std::string("\"ID\"") + std::string(15, ',') + "\"Mobile\",\"Pager\"",
       {std::string(15, ',') + "\"a, \"\"b\"\"\",\"\""},
       "16:Mobile=1"},
      {"values past the header have no name", "\"ID\"", {",,,,,,,,,,,,,,,,,,,,,,,,,,,,,,,,,,,,,,,\"x\""},
       "40:=1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new counter for each row, since counts add up over Contact calls.
    ColumnsLeftBehind left(StringEncoding::kAnsi);
    left.Header(c.header);
    for (const std::string& line : c.lines) left.Contact(line);
    EXPECT_EQ(Left(left), c.left);
  }
}

TEST(CarriedColumns, AHugeLineIsCountedWithoutAColumnEach) {
  ColumnsLeftBehind left(StringEncoding::kAnsi);
  left.Header("\"ID\"");
  std::string line;
  // The final comma leaves an empty last field, which adds nothing: 200000 values, not 200001.
  for (int i = 0; i < 200000; ++i) line += "x,";
  left.Contact(line);
  const auto result = left.Result();
  ASSERT_FALSE(result.empty());
  // Column 0 is no real column: this last entry pools the values past the first kMostColumns.
  EXPECT_EQ(result.back().column, 0u);
  EXPECT_EQ(result.back().values, 200000u - ColumnsLeftBehind::kMostColumns);
  // An upper bound only, because carried columns get no entry; the 1 is the pooled entry.
  EXPECT_LE(result.size(), ColumnsLeftBehind::kMostColumns + 1);
}

TEST(CarriedColumns, HeaderNamesArriveInUtf8) {
  ColumnsLeftBehind left(StringEncoding::kAnsi);
  // The byte FC is U+00FC in Windows-1252, which UTF-8 spells C3 BC.
  left.Header("\"Notiz \xFC\"");  // Windows-1252
  left.Contact("\"x\",\"\",\"\",\"\",\"\",\"\",\"\",\"\"");
  ASSERT_EQ(left.Result().size(), 1u);
  EXPECT_EQ(left.Result()[0].name, "Notiz \xC3\xBC");
  EXPECT_EQ(DescribeColumnsLeft(left.Result()),
            "Not carried over: 1 column holding 1 value that no entry gets:\n"
            "  \"Notiz \xC3\xBC\" (column 1): 1 value\n");
}

}  // namespace
}  // namespace quenlow
