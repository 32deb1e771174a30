// The export read line by line as the import will see it: the same lines
// as the real pass and line reader give, and where each starts.
#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <random>

#include "conversion/export_lines.h"
#include "conversion/line_breaks.h"
#include "conversion/line_reader.h"
#include "conversion/quote_rule.h"
#include "tests/core/quote_table.h"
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
  std::vector<size_t> columns;
};

// Fed as a reader gets the export, in blocks of `chunk` bytes; where each
// line starts is also kept in a LineStarts map and read back from it.
Walked Walk(const std::string& data, size_t chunk = SIZE_MAX, ExportLines* fed = nullptr) {
  ExportLines own;
  ExportLines& lines = fed ? *fed : own;
  Walked w;
  LineStarts map;
  auto on_line = [&](const ExportLine& line) {
    EXPECT_EQ(line.index, w.lines.size());
    w.lines.emplace_back(line.text());
    EXPECT_EQ(line.length, w.lines.back().size()) << line.index;
    w.starts.push_back(line.physical_line);
    w.columns.push_back(line.columns);
    map.Add(line.index, line.physical_line);
  };
  for (size_t at = 0; at < data.size(); at += chunk) {
    const size_t n = std::min(chunk, data.size() - at);
    lines.Feed(data.data() + at, n, on_line);
  }
  lines.End(on_line);
  for (size_t i = 0; i < w.starts.size(); ++i) EXPECT_EQ(map.Find(i), w.starts[i]) << i;
  EXPECT_EQ(map.Find(w.starts.size()), 0u) << "a line never added";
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
      // More than a byte of the map's numbers, and gaps that grow twice.
      {"a value of 300 lines, then more",
       "h\r\n\"" + std::string(300, '\n') + "\"\r\nx\r\n\"\n\"\r\ny", {1, 2, 303, 304, 306}},
      // The map's short and long forms in turn: a break after one line, four
      // breaks, a break five lines on, and three breaks.
      {"changes small and large in turn",
       "h\r\n\"\n\"\r\n\"\n\n\n\n\"\r\na\r\nb\r\nc\r\nd\r\n\"\n\"\r\n\"\n\n\n\"\r\nz",
       {1, 2, 4, 9, 10, 11, 12, 13, 15, 19}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Walk(c.data).starts, c.starts) << c.name;
  }
}

TEST(ExportLines, RememberWhereAnOpenQuoteStood) {
  ExportLines lines;
  Walk("h\r\n\"ok\",\"x\"\r\n\"fine\",\"bro" + std::string(60, 'k') + "\r\nen\r\n", 5, &lines);
  ASSERT_TRUE(lines.quote_open());
  EXPECT_EQ(lines.quote_physical_line(), 3u);
  EXPECT_EQ(lines.quote_line_start(), ("\"fine\",\"bro" + std::string(60, 'k')).substr(0, 40));

  ExportLines balanced;
  Walk("h\r\n\"a\r\nb\"\r\n", SIZE_MAX, &balanced);
  EXPECT_FALSE(balanced.quote_open());
}

// The export taken a byte at a time by the pass's and the line reader's
// rules, as a walk that sees nothing many bytes at a time would take it.
struct ByteWalk {
  std::vector<std::string> lines;
  std::vector<uint64_t> starts;
  std::vector<size_t> columns;
  std::vector<bool> ascii;
  bool quote_open = false;
  uint64_t quote_line = 0;
  std::string quote_start;
};

size_t ColumnsByTheParser(std::string_view line) {
  const char* p = line.data();
  const char* end = p + line.size();
  for (size_t columns = 1;; ++columns) {
    p = ValueEnd(p, end);
    if (p == end) return columns;
    ++p;
  }
}

ByteWalk WalkByteByByte(const std::string& data) {
  ByteWalk w;
  LineBreakRule pass;
  LineEndRule physical_ends, line_ends;
  uint64_t physical = 1, start = 0;
  std::string line, physical_start;
  bool started = false, opened_here = false;
  auto end_physical = [&] {
    if (opened_here) {
      w.quote_line = physical;
      w.quote_start = physical_start;
    }
    opened_here = false;
  };
  auto emit = [&] {
    w.lines.push_back(line);
    w.starts.push_back(start);
    w.columns.push_back(ColumnsByTheParser(line));
    w.ascii.push_back(std::none_of(line.begin(), line.end(),
                                   [](char c) { return static_cast<unsigned char>(c) >= 0x80; }));
    line.clear();
    started = false;
  };
  for (const char raw : data) {
    const uint64_t here = physical;
    if (raw == '"' && !pass.in_quotes()) opened_here = true;
    if (physical_ends.Step(raw) == LineEndRule::kEnd) {
      end_physical();
      ++physical;
    }
    if (raw == '\r' || raw == '\n') {
      physical_start.clear();
    } else if (physical_start.size() < ExportLines::kLineStart) {
      physical_start += raw;
    }
    char cleaned = raw;
    if (!pass.Step(cleaned)) continue;
    const LineEndRule::Byte kind = line_ends.Step(cleaned);
    if (kind == LineEndRule::kLfOfCrLf) continue;
    if (!started) {
      started = true;
      start = here;
    }
    if (kind == LineEndRule::kEnd) {
      emit();
    } else {
      line += cleaned;
    }
  }
  end_physical();
  if (started) emit();
  w.quote_open = pass.in_quotes();
  return w;
}

// Exports long enough to cross many 64-byte chunks, cut into blocks of
// every size, against the byte-at-a-time walk: each line's text, start,
// columns and ASCII-ness, and where an open quote stood.
TEST(ExportLines, AgreeWithAWalkByteByByte) {
  std::mt19937 random(11);
  const std::string alphabets[] = {
      std::string("\"\r\n,ab\xC3\xA9", 9),
      // Mostly text and commas with a rare quote or break: long lines and
      // quoted values that span chunks and blocks.
      std::string("aaaaaaaaaaaa,,,,\"\r\n\xE9", 19),
      std::string("\"\",\",\"a\n\r\n", 10),
  };
  for (int round = 0; round < 4000; ++round) {
    const std::string& alphabet = alphabets[round % 3];
    std::string data;
    const size_t size = random() % 400;
    for (size_t i = 0; i < size; ++i) data += alphabet[random() % alphabet.size()];
    const size_t blocks[] = {1, 3, 63, 64, 65, 1 + random() % 200, SIZE_MAX};
    const size_t block = blocks[random() % std::size(blocks)];
    const ByteWalk want = WalkByteByByte(data);

    // Every other round the pass walks with the survey, as a run has it,
    // and every third one asks only the lines' lengths, which a line with
    // breaks in its values tells without being cleaned.
    const bool with_pass = round % 2 == 0;
    const bool lengths_only = round % 3 == 0;
    ExportLines lines;
    LineBreakCleaner pass;
    StringSink cleaned;
    ByteWalk got;
    std::vector<size_t> lengths;
    auto on_line = [&](const ExportLine& line) {
      lengths.push_back(line.length);
      if (!lengths_only) got.lines.emplace_back(line.text());
      got.starts.push_back(line.physical_line);
      got.columns.push_back(line.columns);
      got.ascii.push_back(line.ascii);
    };
    std::string blocks_of = data;  // the pass cleans its block in place
    for (size_t at = 0; at < data.size(); at += block) {
      const size_t n = std::min(block, data.size() - at);
      lines.Feed(blocks_of.data() + at, n, on_line, with_pass ? &pass : nullptr);
      if (with_pass) pass.Apply(blocks_of.data() + at, n, lines.quote_open(), cleaned);
    }
    lines.End(on_line);
    const std::string where = ::testing::PrintToString(data) + " in blocks of " +
                              std::to_string(block) + (with_pass ? ", with the pass" : "");
    if (with_pass) {
      StringSource source(data);
      StringSink alone;
      RemoveEmbeddedLineBreaks(source, alone);
      ASSERT_EQ(cleaned.data, alone.data) << where;
    }
    ASSERT_EQ(lengths.size(), want.lines.size()) << where;
    for (size_t i = 0; i < lengths.size(); ++i) {
      ASSERT_EQ(lengths[i], want.lines[i].size()) << where << ", line " << i;
    }
    if (lengths_only) got.lines = want.lines;
    ASSERT_EQ(got.lines, want.lines) << where;
    ASSERT_EQ(got.starts, want.starts) << where;
    ASSERT_EQ(got.columns, want.columns) << where;
    ASSERT_EQ(got.ascii, want.ascii) << where;
    ASSERT_EQ(lines.quote_open(), want.quote_open) << where;
    if (want.quote_open) {
      ASSERT_EQ(lines.quote_physical_line(), want.quote_line) << where;
      ASSERT_EQ(lines.quote_line_start(), want.quote_start) << where;
    }
  }
}

// The quote table's exports, read as the import will read them: the lines
// of the cleaned copy, each with its columns as the parser cuts them.
TEST(ExportLines, ReadEveryRowOfTheQuoteTable) {
  for (const auto& row : testing::QuoteTable()) {
    std::vector<size_t> columns;
    for (const auto& values : row.values) columns.push_back(values.size());
    for (size_t chunk : {size_t{1}, size_t{2}, SIZE_MAX}) {
      const Walked w = Walk(row.raw, chunk);
      EXPECT_EQ(w.lines, testing::LinesOf(row.Cleaned())) << row.name << ", chunk " << chunk;
      EXPECT_EQ(w.columns, columns) << row.name << ", chunk " << chunk;
    }
  }
}

TEST(ExportLines, CountColumnsAsTheParserSplitsThem) {
  for (const auto& row : testing::QuoteTable()) {
    const std::vector<std::string> lines = testing::LinesOf(row.Cleaned());
    ASSERT_EQ(lines.size(), row.values.size()) << row.name;
    for (size_t i = 0; i < lines.size(); ++i) {
      EXPECT_EQ(CountColumns(lines[i]), row.values[i].size()) << row.name << ", line " << i;
    }
  }
}

// Columns are found many bytes at a time where the quotes allow it; every
// line, whatever its quotes and wherever they fall against the 64-byte
// chunks, must still get the count the parser's own walk gives.
TEST(ExportLines, CountColumnsAgreesWithTheParserWhereverTheQuotesFall) {
  const std::vector<std::string> pieces = {
      "\"a\"", "\"\"", "\"a\"\"b\"", "a\"b", "\"a\"b", "\"x,y\"", "plain", "", "\"open",
      "\"\"\"", "\"a,\"\"\",b\""};
  for (size_t pad : {0, 1, 57, 62, 63, 64, 65, 127}) {
    for (const auto& a : pieces) {
      for (const auto& b : pieces) {
        for (const auto& c : pieces) {
          const std::string line = std::string(pad, 'p') + "," + a + "," + b + c + "," + c;
          ASSERT_EQ(CountColumns(line), ColumnsByTheParser(line)) << line;
          const std::string quoted = "\"" + std::string(pad, 'q') + "\"," + a + "," + b + "," + c;
          ASSERT_EQ(CountColumns(quoted), ColumnsByTheParser(quoted)) << quoted;
        }
      }
    }
  }
}

}  // namespace
}  // namespace quenlow
