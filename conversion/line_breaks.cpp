#include "conversion/line_breaks.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "conversion/scan.h"

namespace quenlow {

void LineBreakCleaner::Feed(char* data, size_t n, ByteSink& out) {
  // Each 64-byte chunk gives masks of its quotes and line breaks; the
  // running parity of the quotes marks what lies inside a value, and only
  // a break there (rare) goes to the rule.
  Begin(data);
  uint64_t in_quotes = rule_.in_quotes() ? ~uint64_t{0} : 0;
  auto chunk_done = [&](size_t offset, const scan::ExportMasks& m) {
    const uint64_t inside = scan::PrefixXor(m.quotes) ^ in_quotes;
    // Past the tail's last byte no quote comes, so the top bit is the state
    // after the chunk either way.
    in_quotes = scan::SpreadTopBit(inside);
    if ((m.breaks & inside) != 0) Chunk(offset, m.breaks & inside);
  };
  const size_t whole = n / 64;
  scan::ExportMasks group[scan::kChunkGroup];
  for (size_t first = 0; first < whole; first += scan::kChunkGroup) {
    const size_t count = std::min(scan::kChunkGroup, whole - first);
    scan::ClassifyExportChunks(data + 64 * first, count, group);
    for (size_t k = 0; k < count; ++k) chunk_done(64 * (first + k), group[k]);
  }
  if (n % 64 != 0) chunk_done(64 * whole, scan::ClassifyExportTail(data + 64 * whole, n % 64));
  Apply(data, n, in_quotes != 0, out);
}

void LineBreakCleaner::Apply(char* data, size_t n, bool in_quotes, ByteSink& out) {
  // A blank takes the place of a break, so the text only shrinks where the
  // LF of a CR LF goes; the block is rewritten in place, closed up over
  // each dropped byte while it is still in the cache, and handed on whole:
  // the sink then copies it once rather than in hundreds of pieces.
  if (next_seen_ != n) rule_.SkippedBytes();
  rule_.set_in_quotes(in_quotes);
  for (const size_t at : blanks_) data[at] = ' ';
  char* kept = drops_.empty() ? data + n : data + drops_.front();
  for (size_t i = 0; i < drops_.size(); ++i) {
    const char* from = data + drops_[i] + 1;
    const char* to = i + 1 < drops_.size() ? data + drops_[i + 1] : data + n;
    std::memmove(kept, from, static_cast<size_t>(to - from));
    kept += to - from;
  }
  out.WriteAll(data, static_cast<size_t>(kept - data));
  blanks_.clear();
  drops_.clear();
  data_ = nullptr;
}

void RemoveEmbeddedLineBreaks(ByteSource& source, ByteSink& sink) {
  std::vector<char> buffer(kPassBlockSize);
  LineBreakCleaner cleaner;
  for (;;) {
    size_t got = source.ReadSome(buffer.data(), buffer.size());
    if (got == 0) break;
    cleaner.Feed(buffer.data(), got, sink);
  }
}

}  // namespace quenlow
