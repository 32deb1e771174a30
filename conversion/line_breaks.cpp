#include "conversion/line_breaks.h"

#include <algorithm>
#include <cstdint>
#include <vector>

#include "conversion/scan.h"

namespace quenlow {

void LineBreakCleaner::Feed(char* data, size_t n, ByteSink& out) {
  // Each 64-byte chunk gives masks of its quotes and line breaks; the
  // running parity of the quotes marks what lies inside a value, and only
  // a break there (rare) goes to the rule. A blank takes the place of such
  // a break, so the text only shrinks where the LF of a CR LF goes; the
  // block is rewritten in place and handed on in stretches between dropped
  // bytes.
  char* const end = data + n;
  char* stretch = data;
  // Worked on in a copy of its own, which the block's bytes and the sink
  // cannot be taken to change, so that it stays in registers.
  LineBreakRule rule = rule_;
  uint64_t in_quotes = rule.in_quotes() ? ~uint64_t{0} : 0;
  char* next_seen = data;  // just past the last byte the rule saw
  auto chunk_done = [&](char* chunk, const scan::ExportMasks& m) {
    uint64_t inside = scan::PrefixXor(m.quotes) ^ in_quotes;
    // Past the tail's last byte no quote comes, so the top bit is the state
    // after the chunk either way.
    in_quotes = scan::SpreadTopBit(inside);
    for (uint64_t breaks = m.breaks & inside; breaks != 0; breaks &= breaks - 1) {
      char* brk = chunk + std::countr_zero(breaks);
      const bool adjacent = brk == next_seen;
      next_seen = brk + 1;
      if (!rule.BreakInside(*brk, adjacent)) {
        out.WriteAll(stretch, static_cast<size_t>(brk - stretch));
        stretch = brk + 1;
      }
    }
  };
  const size_t whole = n / 64;
  scan::ExportMasks group[scan::kChunkGroup];
  for (size_t first = 0; first < whole; first += scan::kChunkGroup) {
    const size_t count = std::min(scan::kChunkGroup, whole - first);
    scan::ClassifyExportChunks(data + 64 * first, count, group);
    for (size_t k = 0; k < count; ++k) chunk_done(data + 64 * (first + k), group[k]);
  }
  if (n % 64 != 0) {
    char* tail = data + 64 * whole;
    chunk_done(tail, scan::ClassifyExportTail(tail, n % 64));
  }
  if (next_seen != end) rule.SkippedBytes();
  rule.set_in_quotes(in_quotes != 0);
  rule_ = rule;
  out.WriteAll(stretch, static_cast<size_t>(end - stretch));
}

void RemoveEmbeddedLineBreaks(ByteSource& source, ByteSink& sink) {
  // Blocks big enough that system calls are rare, small enough to stay in
  // the cache between the scan and the write.
  std::vector<char> buffer(1 << 18);
  LineBreakCleaner cleaner;
  for (;;) {
    size_t got = source.ReadSome(buffer.data(), buffer.size());
    if (got == 0) break;
    cleaner.Feed(buffer.data(), got, sink);
  }
}

}  // namespace quenlow
