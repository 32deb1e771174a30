// The quote rule on its own: every row of the table a byte and a value at a
// time, the simple references the fuzzers judge by held to the same rows,
// and the pass, which finds quotes 64 bytes at a time, against the rule
// taken byte by byte.
#include <gtest/gtest.h>

#include <random>

#include "conversion/line_breaks.h"
#include "conversion/quote_rule.h"
#include "fuzz/fuzz_support.h"
#include "tests/core/quote_table.h"
#include "tests/core/test_support.h"

namespace quenlow {
namespace {

using testing::LinesOf;
using testing::QuoteTable;
using testing::ValuesOf;

std::string ByTheRule(const std::string& raw) {
  LineBreakRule rule;
  std::string cleaned;
  for (char byte : raw) {
    if (rule.Step(byte)) cleaned += byte;
  }
  return cleaned;
}

TEST(QuoteRule, EveryRowAByteAndAValueAtATime) {
  for (const auto& row : QuoteTable()) {
    EXPECT_EQ(ByTheRule(row.raw), row.Cleaned()) << row.name;
    std::vector<std::vector<std::string>> values;
    for (const std::string& line : LinesOf(row.Cleaned())) values.push_back(ValuesOf(line));
    EXPECT_EQ(values, row.values) << row.name;
  }
}

TEST(QuoteRule, TheFuzzReferencesFollowEveryRow) {
  for (const auto& row : QuoteTable()) {
    EXPECT_EQ(fuzz::ReferencePass(row.raw), row.Cleaned()) << row.name;
    std::vector<std::vector<std::string>> values;
    for (const std::string& line : fuzz::ReferenceLines(row.Cleaned())) {
      values.push_back(fuzz::ReferenceColumns(line));
    }
    EXPECT_EQ(values, row.values) << row.name;
  }
}

// Quotes and breaks now dense, now sparse, so that they fall on both sides
// of the 64-byte chunks and of the blocks the pass is fed in.
TEST(QuoteRule, ThePassCleansAsTheRuleDoesInBlocksOfAnySize) {
  std::mt19937 random(19);
  const char dense[] = {'"', '\r', '\n', 'a', ','};
  for (int round = 0; round < 2000; ++round) {
    std::string raw;
    const size_t size = random() % 300;
    const unsigned quiet = random() % 4 == 0 ? 40 : 1;  // plain bytes between special ones
    for (size_t i = 0; i < size; ++i) {
      raw += random() % quiet == 0 ? dense[random() % sizeof dense] : 'x';
    }
    const size_t chunk = round % 5 == 0 ? SIZE_MAX : 1 + random() % 130;
    testing::StringSource source(raw, chunk);
    testing::StringSink sink;
    RemoveEmbeddedLineBreaks(source, sink);
    ASSERT_EQ(sink.data, ByTheRule(raw)) << ::testing::PrintToString(raw) << " in blocks of "
                                         << chunk;
  }
}

}  // namespace
}  // namespace quenlow
