// The line-break removal pass: copies the export byte for byte, turning
// every line break inside a quoted value into one blank so that a contact
// stays on one line. Quote state flips at every double quote.
#pragma once

#include <cstdint>

#include "conversion/file_layer.h"

namespace quenlow {

class LineBreakCleaner {
 public:
  // Cleans one block in place and hands the result to out; the state
  // carries across calls, so a CR LF may be split between two blocks.
  void Feed(char* data, size_t n, ByteSink& out);

 private:
  uint64_t in_quotes_ = 0;  // all ones inside a quoted value
  bool after_cr_ = false;   // the last byte was a CR inside quotes
};

// Streams all of source into sink in blocks.
void RemoveEmbeddedLineBreaks(ByteSource& source, ByteSink& sink);

}  // namespace quenlow
