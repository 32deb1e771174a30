#include "conversion/line_breaks.h"

#include <cstring>
#include <vector>

namespace quenlow {

void LineBreakCleaner::Feed(const char* data, size_t n, ByteSink& out) {
  const char* p = data;
  const char* end = data + n;
  while (p != end) {
    if (!in_quotes_) {
      // Outside quotes every byte is copied; only the next quote matters.
      const void* q = std::memchr(p, '"', static_cast<size_t>(end - p));
      if (q == nullptr) {
        out.WriteAll(p, static_cast<size_t>(end - p));
        return;
      }
      const char* qc = static_cast<const char*>(q) + 1;
      out.WriteAll(p, static_cast<size_t>(qc - p));
      p = qc;
      in_quotes_ = true;
      continue;
    }
    const char* s = p;
    while (s != end && *s != '"' && *s != '\r' && *s != '\n') ++s;
    if (s != p) {
      out.WriteAll(p, static_cast<size_t>(s - p));
      after_cr_ = false;
      p = s;
      if (p == end) return;
    }
    char c = *p++;
    if (c == '"') {
      out.WriteAll(&c, 1);
      in_quotes_ = false;
      after_cr_ = false;
    } else if (c == '\n' && after_cr_) {
      after_cr_ = false;  // the LF of a CR LF already written as a blank
    } else {
      out.WriteAll(" ", 1);
      after_cr_ = c == '\r';
    }
  }
}

void RemoveEmbeddedLineBreaks(ByteSource& source, ByteSink& sink) {
  std::vector<char> buffer(1 << 16);
  LineBreakCleaner cleaner;
  for (;;) {
    size_t got = source.ReadSome(buffer.data(), buffer.size());
    if (got == 0) break;
    cleaner.Feed(buffer.data(), got, sink);
  }
}

}  // namespace quenlow
