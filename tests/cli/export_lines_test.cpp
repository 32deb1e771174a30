// The export read line by line as the import will see it: the same lines
// as the real pass and line reader give, and where each starts.
#include <gtest/gtest.h>

#include <random>

#include "conversion/export_lines.h"
#include "conversion/line_breaks.h"
#include "conversion/line_reader.h"
#include "tests/core/test_support.h"

namespace quenlow {
namespace {

using testing::StringSink;
using testing::StringSource;

std::vector<std::string> ThroughThePass(const std::string& data) {
  StringSource source(data);
  StringSink cleaned;
  RemoveEmbeddedLineBreaks(source, cleaned);
  StringSource again(cleaned.data);
  LineReader reader(again);
  std::vector<std::string> lines;
  while (!reader.AtEnd()) lines.emplace_back(reader.ReadLine());
  return lines;
}

struct Walked {
  std::vector<std::string> lines;
  std::vector<uint64_t> starts;
};

Walked Walk(const std::string& data, size_t chunk = SIZE_MAX) {
  StringSource source(data, chunk);
  ExportLines lines(source);
  Walked w;
  ExportLine line;
  while (lines.Next(&line)) {
    EXPECT_EQ(line.index, w.lines.size());
    w.lines.emplace_back(line.text);
    w.starts.push_back(line.physical_line);
  }
  return w;
}

TEST(ExportLines, GiveTheLinesThePassAndTheReaderGive) {
  // Quotes, both line ends and commas in every order, in chunks of every
  // size, against the real pass and reader.
  std::mt19937 random(7);
  const char alphabet[] = {'"', '\r', '\n', ',', 'a', 'b'};
  for (int round = 0; round < 3000; ++round) {
    std::string data;
    const size_t size = random() % 40;
    for (size_t i = 0; i < size; ++i) data += alphabet[random() % sizeof alphabet];
    const size_t chunk = 1 + random() % 7;
    ASSERT_EQ(Walk(data, chunk).lines, ThroughThePass(data))
        << ::testing::PrintToString(data) << " in chunks of " << chunk;
  }
}

TEST(ExportLines, KnowWhereEachLineStartsInTheExport) {
  struct Case {
    const char* name;
    std::string data;
    std::vector<uint64_t> starts;
  };
  const Case cases[] = {
      {"CR LF lines", "h\r\na\r\nb\r\n", {1, 2, 3}},
      {"LF and CR alone", "h\na\rb", {1, 2, 3}},
      {"a value spread over three lines", "h\r\n\"a\r\nb\r\nc\",x\r\nd\r\n", {1, 2, 5}},
      {"a lone LF inside quotes", "h\r\n\"a\nb\"\r\nc", {1, 2, 4}},
      {"empty lines count", "h\r\n\r\n\r\nc\r\n", {1, 2, 3, 4}},
      {"an open quote takes the rest", "h\r\n\"a\r\nb\r\nc\r\n", {1, 2}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Walk(c.data).starts, c.starts) << c.name;
  }
}

TEST(ExportLines, RememberWhereAnOpenQuoteStood) {
  StringSource source("h\r\n\"ok\",\"x\"\r\n\"fine\",\"bro" + std::string(60, 'k') + "\r\nen\r\n");
  ExportLines lines(source);
  ExportLine line;
  while (lines.Next(&line)) {
  }
  ASSERT_TRUE(lines.quote_open());
  EXPECT_EQ(lines.quote_physical_line(), 3u);
  EXPECT_EQ(lines.quote_line_start(), ("\"fine\",\"bro" + std::string(60, 'k')).substr(0, 40));

  StringSource closed("h\r\n\"a\r\nb\"\r\n");
  ExportLines balanced(closed);
  while (balanced.Next(&line)) {
  }
  EXPECT_FALSE(balanced.quote_open());
}

TEST(ExportLines, CountColumnsAsTheParserSplitsThem) {
  const std::pair<std::string, size_t> cases[] = {
      {"", 1},
      {"a", 1},
      {"a,b,", 3},
      {"\"a,b\",c", 2},
      {"\"a\"\"b\",c", 2},         // a doubled quote
      {"\"a\"b,c\",d", 2},         // a stray quote stays inside the value
      {"\"open,never,closed", 1},  // the value runs to the end
      {"x\"y,z", 2},               // a quote inside an unquoted value is a character
  };
  for (const auto& [line, columns] : cases) EXPECT_EQ(CountColumns(line), columns) << line;
}

}  // namespace
}  // namespace quenlow
