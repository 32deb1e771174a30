// The line-break removal pass: copies the export byte for byte, turning
// every line break inside a quoted value into one blank so that a contact
// stays on one line, by the rule in quote_rule.h.
#pragma once

#include "conversion/file.h"
#include "conversion/quote_rule.h"

namespace quenlow {

class LineBreakCleaner {
 public:
  // Cleans one block in place and hands the result to out; the state
  // carries across calls, so a CR LF may be split between two blocks.
  void Feed(char* data, size_t n, ByteSink& out);

 private:
  LineBreakRule rule_;
};

// Streams all of source into sink in blocks.
void RemoveEmbeddedLineBreaks(ByteSource& source, ByteSink& sink);

}  // namespace quenlow
