// The line-break pass and the line reader, each fed in every chunk size
// that puts a buffer edge next to a quote, CR or LF.
#include <gtest/gtest.h>

#include "conversion/line_breaks.h"
#include "conversion/line_reader.h"
#include "tests/core/quote_table.h"
#include "tests/core/test_support.h"

namespace quenlow {
namespace {

using testing::StringSink;
using testing::StringSource;

constexpr size_t kChunks[] = {1, 2, 3, 5, SIZE_MAX};

std::string Clean(const std::string& in, size_t chunk) {
  StringSource source(in, chunk);
  StringSink sink;
  RemoveEmbeddedLineBreaks(source, sink);
  return sink.data;
}

struct PassCase {
  const char* name;
  std::string in;
  std::string out;
};

// What a break inside quotes becomes, and where quotes open and close, is
// the quote table's; here the pass is fed each of its rows in blocks small
// enough to split every CR LF and quote from what follows.
TEST(LineBreakPass, CleansEveryRowOfTheQuoteTable) {
  for (const auto& row : testing::QuoteTable()) {
    for (size_t chunk : kChunks) {
      EXPECT_EQ(Clean(row.raw, chunk), row.Cleaned()) << row.name << " chunk " << chunk;
    }
  }
}

TEST(LineBreakPass, EveryOtherByteIsCopiedUnchanged) {
  std::string all;
  for (int b = 0; b < 256; ++b) {
    if (b != '"' && b != '\r' && b != '\n') all.push_back(static_cast<char>(b));
  }
  std::string outside = all + "\r\n";
  std::string inside = "\"" + all + "\"";
  for (size_t chunk : kChunks) {
    EXPECT_EQ(Clean(outside, chunk), outside);
    EXPECT_EQ(Clean(inside, chunk), inside);
  }
}

// The pass looks at 64 bytes at a time; breaks and quotes at every
// position around those edges, in blocks that split them too.
TEST(LineBreakPass, BreaksAndQuotesAroundEveryChunkEdge) {
  for (size_t k = 0; k <= 140; ++k) {
    const std::string pad(k, 'x');
    const PassCase cases[] = {
        {"crlf k bytes into a value", "\"" + pad + "\r\ny\"\r\n", "\"" + pad + " y\"\r\n"},
        {"cr k bytes into a value", "\"" + pad + "\ry\"\r", "\"" + pad + " y\"\r"},
        {"value opening after k bytes", pad + "\"a\r\nb\"\n", pad + "\"a b\"\n"},
        {"break outside after k bytes", "\"a\"" + pad + "\r\n\"b\nc\"", "\"a\"" + pad + "\r\n\"b c\""},
    };
    for (const auto& c : cases) {
      for (size_t chunk : {size_t{63}, size_t{64}, size_t{65}, SIZE_MAX}) {
        EXPECT_EQ(Clean(c.in, chunk), c.out) << c.name << ", k " << k << ", chunk " << chunk;
      }
    }
  }
}

// Runs of quotes, CRs and LFs in every order, far more of them than any
// export holds, so that each verdict the masks give many at a time (a CR
// LF split across chunks or blocks, a CR CR LF, an LF CR) is held to the
// rule's, a byte at a time.
TEST(LineBreakPass, AgreesWithTheRuleOnDenseBreaksAndQuotes) {
  const char alphabet[] = {'"', '\r', '\n', 'a', ','};
  uint32_t seed = 4242;
  auto next = [&seed] {
    seed = seed * 1664525u + 1013904223u;
    return seed >> 16;
  };
  for (int round = 0; round < 40; ++round) {
    std::string raw(3000 + next() % 3000, 'a');
    for (char& b : raw) b = alphabet[next() % (round % 2 == 0 ? 3 : 5)];
    LineBreakRule rule;
    std::string want;
    for (char b : raw) {
      if (rule.Step(b)) want += b;
    }
    for (size_t chunk : {size_t{1}, size_t{63}, size_t{64}, size_t{65}, size_t{1000}, SIZE_MAX}) {
      ASSERT_EQ(Clean(raw, chunk), want) << "round " << round << ", chunk " << chunk;
    }
  }
}

std::vector<std::string> Lines(const std::string& in, size_t chunk, size_t buffer) {
  StringSource source(in, chunk);
  LineReader reader(source, buffer);
  std::vector<std::string> lines;
  std::string line;
  while (!reader.AtEnd()) {
    reader.ReadLine(&line);
    lines.push_back(line);
  }
  return lines;
}

struct ReaderCase {
  const char* name;
  std::string in;
  std::vector<std::string> lines;
};

TEST(LineReader, EndsLinesAtEveryKindOfBreak) {
  using V = std::vector<std::string>;
  const ReaderCase cases[] = {
      {"crlf", "a\r\nb\r\n", V{"a", "b"}},
      {"last line unterminated", "a\r\nb", V{"a", "b"}},
      {"lone cr", "a\rb\r", V{"a", "b"}},
      {"lone lf", "a\nb\n", V{"a", "b"}},
      {"lf cr is two breaks", "a\n\rb", V{"a", "", "b"}},
      {"cr cr lf", "a\r\r\nb", V{"a", "", "b"}},
      {"empty lines", "\r\n\r\n", V{"", ""}},
      {"empty input", "", V{}},
      {"only cr", "\r", V{""}},
      {"0x1a and nul are ordinary",
       std::string("a\x1a" "b\r\n\0c\r\nd", 10), V{"a\x1a" "b", std::string("\0c", 2), "d"}},
  };
  for (const auto& c : cases) {
    for (size_t chunk : kChunks) {
      for (size_t buffer : {size_t{1}, size_t{2}, size_t{4}, LineReader::kBufferSize}) {
        EXPECT_EQ(Lines(c.in, chunk, buffer), c.lines)
            << c.name << " chunk " << chunk << " buffer " << buffer;
      }
    }
  }
}

TEST(LineReader, ReadingAtTheEndGivesAnEmptyLine) {
  StringSource source("x");
  LineReader reader(source);
  std::string line = "stale";
  reader.ReadLine(&line);
  EXPECT_EQ(line, "x");
  EXPECT_TRUE(reader.AtEnd());
  reader.ReadLine(&line);
  EXPECT_EQ(line, "");
}

TEST(LineReader, LongLineSpansManyBuffers) {
  std::string big(100000, 'q');
  auto lines = Lines(big + "\r\nz", 4096, 64);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], big);
  EXPECT_EQ(lines[1], "z");
}

}  // namespace
}  // namespace quenlow
