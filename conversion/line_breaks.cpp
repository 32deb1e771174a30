#include "conversion/line_breaks.h"

#include <vector>

#include "conversion/scan.h"

namespace quenlow {

void LineBreakCleaner::Feed(char* data, size_t n, ByteSink& out) {
  // Only the quote state at each line break matters, and that is the
  // parity of the quotes before it: count them between breaks, handle the
  // break, go on. A blank takes the place of a break inside quotes, so the
  // text only shrinks where the LF of a CR LF goes; the block is rewritten
  // in place and handed on in stretches between dropped bytes.
  char* const end = data + n;
  char* stretch = data;
  char* p = data;
  while (p != end) {
    char* brk = const_cast<char*>(scan::FindBreak(p, end));
    if (brk != p) after_cr_ = false;  // a CR's LF must follow it at once
    in_quotes_ ^= scan::CountQuotes(p, brk) & 1;
    if (brk == end) break;
    if (in_quotes_) {
      if (*brk == '\n' && after_cr_) {
        out.WriteAll(stretch, static_cast<size_t>(brk - stretch));
        stretch = brk + 1;
        after_cr_ = false;
      } else {
        after_cr_ = *brk == '\r';
        *brk = ' ';
      }
    } else {
      after_cr_ = false;
    }
    p = brk + 1;
  }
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
