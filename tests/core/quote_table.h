// Where a quoted value starts and ends, as one table of small exports and
// what each gives: the cleaned copy the pass writes, and the values of each
// of its lines as the parser cuts them. Every reader of the export is held
// to these same rows by its own tests: the rule itself (quote_rule_test),
// the pass (text_io_test), the parser on both its ways (parser_test), and
// the survey with its column count (export_lines_test).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "conversion/quote_rule.h"

namespace quenlow::testing {

struct QuoteRow {
  const char* name;
  std::string raw;                      // the export's bytes
  std::optional<std::string> cleaned;   // what the pass makes of them; unset: the same bytes
  std::vector<std::vector<std::string>> values;  // each line of the cleaned copy, cut
  const std::string& Cleaned() const { return cleaned ? *cleaned : raw; }
};

inline const std::vector<QuoteRow>& QuoteTable() {
  using V = std::vector<std::string>;
  const std::string long_x(70, 'x');  // a value across the scan's 64-byte chunks
  static const std::vector<QuoteRow> rows = {
      // Values, quoted or not, on one line.
      {"no export, no lines", "", {}, {}},
      {"an empty line is one empty value", "\r\n", {}, {V{""}}},
      {"no quotes, no commas", "just some text", {}, {V{"just some text"}}},
      {"unquoted values", "id,Ann,Lee,,Dr.", {}, {V{"id", "Ann", "Lee", "", "Dr."}}},
      {"quoted values", "\"1\",\"John\",\"Smith\"", {}, {V{"1", "John", "Smith"}}},
      {"one-character and empty quoted values", "\"x\",\"\",\"J\"", {}, {V{"x", "", "J"}}},
      {"quoted and unquoted mixed", "\"1\",Ann,\"Lee\"", {}, {V{"1", "Ann", "Lee"}}},
      {"a comma inside quotes does not split", "\"Smith, John\",x", {},
       {V{"Smith, John", "x"}}},
      {"a trailing comma gives an empty value", "\"a\",b,", {}, {V{"a", "b", ""}}},
      {"a doubled quote is one", "\"\",\"say \"\"hi\"\"\"", {}, {V{"", "say \"hi\""}}},
      {"doubled quotes around a comma do not split it", "\"\",\"a\"\",\"\"b\",\"c\"", {},
       {V{"", "a\",\"b", "c"}}},
      {"a stray quote is kept", "\"\",\"O\"Brien\",\"x\"", {}, {V{"", "O\"Brien", "x"}}},
      {"a stray quote before a comma inside the value", "\"a\"b,c\",d", {},
       {V{"a\"b,c", "d"}}},
      // Only a comma or the line's end after it closes a value: a blank
      // there leaves it open to the end of the line.
      {"a blank after the closing quote", "\"a\" ,b,c", {}, {V{"a\" ,b,c"}}},
      {"doubled and stray quotes in one value", "\"say \"\"hi\"\" to O\"Neil\",x", {},
       {V{"say \"hi\" to O\"Neil", "x"}}},
      {"a quote inside an unquoted value is a character", "a,b\"c,d", {},
       {V{"a", "b\"c", "d"}}},
      {"an unterminated value runs to the end", "\"\",\"abc,def", {}, {V{"", "abc,def"}}},
      {"a doubled quote just before the end, never closed", "\"a\"\"", {}, {V{"a\""}}},
      {"a lone quote at the end", "a,\"", {}, {V{"a", ""}}},
      {"non-ASCII bytes are kept", "\"\",\"J\xfcrgen\",M\xfcller", {},
       {V{"", "J\xfcrgen", "M\xfcller"}}},
      {"a doubled quote across chunk edges",
       "\"" + long_x + "\"\"" + long_x + "\"," + long_x, {},
       {V{long_x + "\"" + long_x, long_x}}},

      // Line breaks, inside quotes and out.
      {"CR LF inside a value is one blank", "\"A\",\"B\r\nC\"\r\n\"D\"\r\n",
       "\"A\",\"B C\"\r\n\"D\"\r\n", {V{"A", "B C"}, V{"D"}}},
      {"address lines", "\"12 High St\r\nFlat 3\"", "\"12 High St Flat 3\"",
       {V{"12 High St Flat 3"}}},
      {"a lone CR inside", "\"a\rb\"", "\"a b\"", {V{"a b"}}},
      {"a lone LF inside", "\"a\nb\"", "\"a b\"", {V{"a b"}}},
      {"LF CR inside is two breaks", "\"a\n\rb\"", "\"a  b\"", {V{"a  b"}}},
      {"a CR and an LF apart inside are two breaks", "\"a\rb\nc\"", "\"a b c\"", {V{"a b c"}}},
      {"CR CR LF inside is two breaks", "\"a\r\r\nb\"", "\"a  b\"", {V{"a  b"}}},
      {"CR LF LF inside is two breaks", "\"a\r\n\nb\"", "\"a  b\"", {V{"a  b"}}},
      {"a break right after the opening quote", "\"\r\n\",x", "\" \",x", {V{" ", "x"}}},
      {"a break right before the closing quote", "\"a\r\n\"\r\n", "\"a \"\r\n", {V{"a "}}},
      {"CR, closing quote, LF outside", "\"a\r\"\n", "\"a \"\n", {V{"a "}}},
      {"breaks outside quotes end lines", "x\ry\nz\r\n", {}, {V{"x"}, V{"y"}, V{"z"}}},
      {"empty quoted values on two lines", "\"\"\r\n\"\"", {}, {V{""}, V{""}}},
      {"trailing commas before the line ends", "\"a\",\r\nb,", {}, {V{"a", ""}, V{"b", ""}}},
      {"a doubled quote keeps the value open", "\"say \"\"hi\"\"\r\nthere\"\r\n",
       "\"say \"\"hi\"\" there\"\r\n", {V{"say \"hi\" there"}}},
      // The pass flips at every quote, the parser's character in an
      // unquoted value too, so the next line joins this one.
      {"a quote in an unquoted value opens for the pass", "a,b\"c\r\nd,e\r\n",
       "a,b\"c d,e ", {V{"a", "b\"c d", "e "}}},
      {"an unbalanced quote joins the rest", "\"a\r\nb\r\nc", "\"a b c", {V{"a b c"}}},
  };
  return rows;
}

// The lines of a cleaned copy: each ends at CR LF, CR or LF, the last
// needs no end.
inline std::vector<std::string> LinesOf(std::string_view text) {
  std::vector<std::string> lines;
  size_t start = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\r' && text[i] != '\n') continue;
    lines.emplace_back(text.substr(start, i - start));
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
    start = i + 1;
  }
  if (start < text.size()) lines.emplace_back(text.substr(start));
  return lines;
}

// Every value of a line, by the value rule.
inline std::vector<std::string> ValuesOf(std::string_view line) {
  std::vector<std::string> values;
  const char* p = line.data();
  const char* const end = p + line.size();
  for (;;) {
    std::string& value = values.emplace_back();
    p = NextValue(p, end, [&](const char* from, const char* to) { value.append(from, to); });
    if (p == end) return values;
    ++p;  // the comma
  }
}

}  // namespace quenlow::testing
