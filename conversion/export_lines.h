// The export as the import will see it, line by line, with what the user
// needs to find each line again in the export itself: the physical line
// where it starts, its columns, and where a quote was left open. It
// follows the pass and the line reader byte for byte (a line break inside
// quotes becomes one blank, a CR LF there one blank too) without writing
// anything, so a front-end can tell before a run what the run will read,
// and report afterwards where each contact came from.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "conversion/file_layer.h"

namespace quenlow {

struct ExportLine {
  uint64_t index = 0;          // line of the cleaned copy; 0 is the header
  uint64_t physical_line = 0;  // where it starts in the export, from 1
  std::string_view text;       // as cleaned; valid until the next call
  size_t columns = 0;          // as the parser counts them, without a cap
};

class ExportLines {
 public:
  explicit ExportLines(ByteSource& source) : source_(source), buffer_(1 << 16) {}

  // The next line, or false at the end. An empty export has no lines.
  bool Next(ExportLine* out);

  // After the last line: whether a quote was still open at the end, and
  // where the quote that opened it stood.
  bool quote_open() const { return in_quotes_; }
  uint64_t quote_physical_line() const { return quote_line_; }
  // The first bytes (up to kLineStart) of the physical line that quote is on.
  const std::string& quote_line_start() const { return quote_line_start_; }

  static constexpr size_t kLineStart = 40;

 private:
  bool Fill();

  ByteSource& source_;
  std::vector<char> buffer_;
  size_t pos_ = 0, end_ = 0;
  bool exhausted_ = false;

  std::string line_;
  uint64_t next_index_ = 0;
  uint64_t physical_ = 1;   // the physical line of the next raw byte
  bool raw_after_cr_ = false;
  bool in_quotes_ = false;
  bool dropped_cr_ = false;  // the last raw byte was a CR inside quotes
  bool skip_lf_ = false;     // the cleaned text's last byte ended a line with CR

  std::string physical_start_;  // the first bytes of the current physical line
  uint64_t quote_line_ = 0;
  std::string quote_line_start_;
  bool quote_line_growing_ = false;  // its line is still being read
};

// Columns as the parser splits a line: a value in quotes runs to a quote
// that is followed by a comma or the line's end.
size_t CountColumns(std::string_view line);

}  // namespace quenlow
