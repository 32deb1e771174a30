#include "conversion/line_breaks.h"

#include <bit>
#include <vector>

#include "conversion/scan.h"

namespace quenlow {

void LineBreakCleaner::Feed(char* data, size_t n, ByteSink& out) {
  // A blank takes the place of a break, so the text only ever shrinks when
  // the LF of a CR LF goes: the block is rewritten in place and handed on
  // in stretches between dropped bytes.
  char* const end = data + n;
  char* stretch = data;
  char* p = data;
  auto byte = [&](char* at) {
    char c = *at;
    if (c == '"') {
      in_quotes_ = !in_quotes_;
      after_cr_ = false;
    } else if (!in_quotes_) {
      after_cr_ = false;
    } else if (c == '\n' && after_cr_) {
      out.WriteAll(stretch, static_cast<size_t>(at - stretch));
      stretch = at + 1;
      after_cr_ = false;
    } else if (c == '\r' || c == '\n') {
      *at = ' ';
      after_cr_ = c == '\r';
    } else {
      after_cr_ = false;
    }
  };
  for (; end - p >= 8; p += 8) {
    uint64_t x = scan::Load(p);
    if (!scan::Breaks(x)) {
      // No break here: only the quote count matters, and a pending CR is
      // not followed by its LF.
      in_quotes_ ^= std::popcount(scan::Match(x, '"')) & 1;
      after_cr_ = false;
      continue;
    }
    for (int i = 0; i < 8; ++i) byte(p + i);
  }
  for (; p != end; ++p) byte(p);
  out.WriteAll(stretch, static_cast<size_t>(end - stretch));
}

void RemoveEmbeddedLineBreaks(ByteSource& source, ByteSink& sink) {
  std::vector<char> buffer(1 << 18);
  LineBreakCleaner cleaner;
  for (;;) {
    size_t got = source.ReadSome(buffer.data(), buffer.size());
    if (got == 0) break;
    cleaner.Feed(buffer.data(), got, sink);
  }
}

}  // namespace quenlow
