// The contact parser, the display name and the phone number.
#include <gtest/gtest.h>

#include <random>

#include "conversion/contact.h"
#include "fuzz/fuzz_support.h"
#include "tests/core/quote_table.h"

namespace quenlow {
namespace {

std::string Quoted(const std::vector<std::string>& values) {
  std::string line;
  for (size_t i = 0; i < values.size(); ++i) {
    if (i) line += ',';
    line += '"' + values[i] + '"';
  }
  return line;
}

std::vector<std::string> Columns(int n, const char* prefix = "C") {
  std::vector<std::string> v;
  for (int k = 1; k <= n; ++k) v.push_back(prefix + std::to_string(k));
  return v;
}

fieldtyp Parse(const std::string& line) {
  fieldtyp r;
  GetFields(line, r);
  return r;
}

void ExpectOnlyColumnFields(const fieldtyp& r) {
  for (int k : {0, 1}) EXPECT_EQ(r[k], "") << "field " << k;
  for (int k = 39; k < kFieldCount; ++k) EXPECT_EQ(r[k], "") << "field " << k;
}

TEST(GetFields, ColumnKFillsFieldK) {
  for (int n : {2, 10, 37, 38, 40, 60}) {
    fieldtyp r = Parse(Quoted(Columns(n)));
    for (int k = 2; k <= 38; ++k) {
      EXPECT_EQ(r[k], k <= n ? "C" + std::to_string(k) : "") << n << " columns, field " << k;
    }
    ExpectOnlyColumnFields(r);
  }
}

// Where each value starts and ends is the quote table's; here each line of
// each row's cleaned copy goes through GetFields, which must put column k
// in field k for k from 2 to 38 and nothing anywhere else. Column 1 is cut
// but kept nowhere, so each line goes once more behind an extra column.
TEST(GetFields, CutsEveryLineOfTheQuoteTable) {
  for (const auto& row : testing::QuoteTable()) {
    const std::vector<std::string> lines = testing::LinesOf(row.Cleaned());
    ASSERT_EQ(lines.size(), row.values.size()) << row.name;
    for (size_t i = 0; i < lines.size(); ++i) {
      for (const std::string before : {"", "id,"}) {
        std::vector<std::string> values = row.values[i];
        if (!before.empty()) values.insert(values.begin(), "id");
        fieldtyp r = Parse(before + lines[i]);
        for (int k = 0; k < kFieldCount; ++k) {
          const bool kept = k >= kFirstColumn && k <= kLastColumn &&
                            static_cast<size_t>(k) <= values.size();
          EXPECT_EQ(r[k], kept ? values[k - 1] : "")
              << row.name << ", line " << i << (before.empty() ? "" : " behind id")
              << ", field " << k;
        }
      }
    }
  }
}

TEST(GetFields, Column38EndsAtItsClosingQuote) {
  auto cols = Columns(38);
  cols[37] = "last";
  fieldtyp r = Parse(Quoted(cols) + ",\"39\"");
  EXPECT_EQ(r[38], "last");
  r = Parse(Quoted(cols));
  EXPECT_EQ(r[38], "last");
}

// The fixed-position walk the parser replaces, for lines it handled right:
// every value quoted, column 1 at least two characters.
fieldtyp PositionalWalk(std::string r) {
  auto find = [&](const std::string& t) -> long {
    auto p = r.find(t);
    return p == std::string::npos ? 0 : static_cast<long>(p) + 1;
  };
  auto take = [&](long n) { return n <= 0 ? std::string() : r.substr(0, static_cast<size_t>(n)); };
  auto drop = [&](long n) {
    if (n > 0) r.erase(0, std::min(r.size(), static_cast<size_t>(n)));
  };
  fieldtyp out;
  drop(3);
  drop(find("\"") + 2);
  for (int k = 2; k <= 37; ++k) {
    out.Set(k, take(find("\",\"") - 1));
    drop(find("\",\"") + 2);
  }
  out.Set(38, take(find("\"") - 1));
  return out;
}

TEST(GetFields, AgreesWithThePositionalWalkOnWellFormedLines) {
  std::mt19937 rng(7);
  const std::string alphabet = "abc XYZ,.-'\xe9\r\n\t01";
  for (int round = 0; round < 300; ++round) {
    int n = 38 + static_cast<int>(rng() % 5);
    std::vector<std::string> cols(n);
    for (int k = 0; k < n; ++k) {
      size_t len = (k == 0 ? 2 : 0) + rng() % 8;
      for (size_t i = 0; i < len; ++i) cols[k] += alphabet[rng() % alphabet.size()];
    }
    std::string line = Quoted(cols);
    fieldtyp mine = Parse(line), walk = PositionalWalk(line);
    for (int k = 0; k < kFieldCount; ++k) ASSERT_EQ(mine[k], walk[k]) << line << " field " << k;
  }
}

// Lines of every shape against the value rule: values written with the
// usual quoting (doubled quotes included), which GetFields cuts its quick
// way, the same with one byte changed, and loose quotes and commas; short
// lines, lines across many 64-byte chunks and lines longer than 4 KiB.
TEST(GetFields, AgreesWithTheValueRuleOnAnyLine) {
  std::mt19937 rng(11);
  auto pick = [&](const std::string& from) { return from[rng() % from.size()]; };
  auto make_line = [&](int shape, size_t columns, size_t longest) {
    std::string line;
    if (shape == 2) {
      size_t n = rng() % (columns * longest + 1);
      for (size_t i = 0; i < n; ++i) line += pick("\"\",,ab \xe9");
      return line;
    }
    for (size_t k = 0; k < columns; ++k) {
      if (k) line += ',';
      std::string value;
      size_t len = rng() % (longest + 1);
      for (size_t i = 0; i < len; ++i) value += pick("\"ab, \xe9");
      if (value.find_first_of("\",") == std::string::npos && rng() % 4 == 0) {
        line += value;  // unquoted
        continue;
      }
      line += '"';
      for (char c : value) line += c == '"' ? "\"\"" : std::string(1, c);
      line += '"';
    }
    if (shape == 1 && !line.empty()) line[rng() % line.size()] = pick("\",a");
    return line;
  };
  for (int round = 0; round < 3000; ++round) {
    int shape = round % 3;
    size_t columns = 1 + rng() % 45;
    size_t longest = round % 100 == 0 ? 300 : 1 + rng() % 12;
    std::string line = make_line(shape, columns, longest);
    fieldtyp r;
    GetFields(line, r);
    // The rule itself is held to the fuzzers' simple reference on the way.
    std::vector<std::string> want = testing::ValuesOf(line);
    ASSERT_EQ(want, fuzz::ReferenceColumns(line)) << "line " << line;
    for (int k = 0; k < kFieldCount; ++k) {
      std::string expected =
          k >= kFirstColumn && k <= kLastColumn && static_cast<size_t>(k) <= want.size()
              ? want[k - 1]
              : "";
      ASSERT_EQ(r[k], expected) << "shape " << shape << ", field " << k << ", line " << line;
    }
  }
}

TEST(GetFields, FieldsKeepTheirValuesWhenOthersAreSet) {
  fieldtyp r;
  GetFields("\"id\",\"Ann\",\"Lee \"\"Jr\"\"\"", r);
  r.Set(37, std::string(100, 'm'));  // enough to move the record's buffer
  r.Set(4, r[2]);
  r.Set(0, "first");
  r.Set(kFieldCount - 1, "last");
  EXPECT_EQ(r[2], "Ann");
  EXPECT_EQ(r[3], "Lee \"Jr\"");
  EXPECT_EQ(r[4], "Ann");
  EXPECT_EQ(r[37], std::string(100, 'm'));
  EXPECT_EQ(r[0], "first");
  EXPECT_EQ(r[kFieldCount - 1], "last");
  r.Clear();
  for (int k = 0; k < kFieldCount; ++k) EXPECT_EQ(r[k], "") << "field " << k;
  GetFields("a,b", r);
  EXPECT_EQ(r[2], "b");
}

TEST(Posting, DisplayNameAndPhone) {
  struct NameCase {
    std::string f4, f2, f37, f3, f38, name;
  };
  const NameCase names[] = {
      {"Dr.", "Ann", "", "Lee", "", "Dr. Ann Lee"},
      {"", "Ann", "B.", "Lee", "Jr.", " Ann B. Lee Jr."},
      {"", "", "", "", "", "  "},
      {"", "", "", "Lee", "", "  Lee"},
  };
  for (const auto& c : names) {
    fieldtyp r;
    r.Set(4, c.f4);
    r.Set(2, c.f2);
    r.Set(37, c.f37);
    r.Set(3, c.f3);
    r.Set(38, c.f38);
    EXPECT_EQ(DisplayName(r), c.name);
  }
  struct PhoneCase {
    std::string f12, f13, phone;
  };
  const PhoneCase phones[] = {
      {"555 12 34", "56", "555 12 34 x56"},
      {"555 12 34", "", "555 12 34"},
      {"", "56", " x56"},
  };
  for (const auto& c : phones) {
    fieldtyp r;
    r.Set(12, c.f12);
    r.Set(13, c.f13);
    EXPECT_EQ(PhoneNumber(r), c.phone);
  }
}

}  // namespace
}  // namespace quenlow
