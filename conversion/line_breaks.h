// The line-break removal pass: copies the export byte for byte, turning
// every line break inside a quoted value into one blank so that a contact
// stays on one line, by the rule in quote_rule.h.
#pragma once

#include <bit>
#include <cstdint>
#include <vector>

#include "conversion/file.h"
#include "conversion/quote_rule.h"

namespace quenlow {

class LineBreakCleaner {
 public:
  // Cleans one block in place and hands the result to out; the state
  // carries across calls, so a CR LF may be split between two blocks.
  void Feed(char* data, size_t n, ByteSink& out);

  // The same for a walk of the block that classifies its chunks itself
  // (the export's survey), so that the block is classified once for both:
  // Chunk for each chunk with a line break inside a value, in order, then
  // Apply once the walk is done with the block's bytes as the export holds
  // them.
  void Chunk(size_t offset, uint64_t breaks_inside) {
    for (; breaks_inside != 0; breaks_inside &= breaks_inside - 1) {
      const size_t at = offset + static_cast<size_t>(std::countr_zero(breaks_inside));
      const bool adjacent = at == next_seen_;
      next_seen_ = at + 1;
      char byte = data_[at];
      if (rule_.BreakInside(byte, adjacent)) {
        blanks_.push_back(at);
      } else {
        drops_.push_back(at);
      }
    }
  }
  // `data` is the block the walk is given; `in_quotes` whether a value is
  // open after its last byte.
  void Begin(const char* data) {
    data_ = data;
    next_seen_ = 0;
  }
  void Apply(char* data, size_t n, bool in_quotes, ByteSink& out);

 private:
  LineBreakRule rule_;
  // Of the block being walked: where its breaks inside values become a
  // blank and where one goes (the LF of a CR LF), kept until the walk is
  // done, which reads the block as the export holds it to the end.
  const char* data_ = nullptr;
  size_t next_seen_ = 0;  // just past the last byte the rule saw
  std::vector<size_t> blanks_;
  std::vector<size_t> drops_;
};

// The pass's blocks: big enough that system calls are rare, small enough
// to stay in the cache between the scan and the write.
inline constexpr size_t kPassBlockSize = size_t{1} << 18;

// Streams all of source into sink in blocks of kPassBlockSize.
void RemoveEmbeddedLineBreaks(ByteSource& source, ByteSink& sink);

}  // namespace quenlow
