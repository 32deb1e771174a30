// Reads text a line at a time from a ByteSource through a block buffer,
// holding only the current line. A line ends at CR LF, a lone CR or a lone
// LF; the last line needs no end; every other byte, 0x1A and NUL included,
// belongs to the line.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "conversion/file.h"

namespace quenlow {

// Where lines end, a byte at a time, for a reader that must follow
// LineReader without its buffers.
class LineEndRule {
 public:
  enum Byte {
    kText,       // belongs to the line
    kEnd,        // ends the line
    kLfOfCrLf,   // belongs to the line end before it
  };
  Byte Step(char byte) {
    const bool after_cr = after_cr_;
    after_cr_ = byte == '\r';
    if (byte == '\r') return kEnd;
    if (byte == '\n') return after_cr ? kLfOfCrLf : kEnd;
    return kText;
  }

 private:
  bool after_cr_ = false;  // the last byte was a CR
};

class LineReader {
 public:
  static constexpr size_t kBufferSize = 1 << 16;
  explicit LineReader(ByteSource& source, size_t buffer_size = kBufferSize);

  // True when no byte is left to read.
  bool AtEnd();
  // Replaces *line with the next line; at the end it yields an empty line.
  // A line that ran past the buffer is handed over, not copied: *line's
  // storage is taken in exchange.
  void ReadLine(std::string* line);
  // The same without a copy where the line lies whole in the buffer; the
  // view lasts until the next read.
  std::string_view ReadLine();

 private:
  bool Fill();

  ByteSource& source_;
  std::vector<char> buffer_;
  std::string spill_;  // a line that spans buffer refills
  size_t pos_ = 0;
  size_t end_ = 0;
  bool exhausted_ = false;
  bool skip_lf_ = false;  // the previous line ended at a CR
};

}  // namespace quenlow
