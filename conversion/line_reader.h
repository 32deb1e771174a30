// Reads text a line at a time from a ByteSource through a block buffer,
// holding only the current line. A line ends at CR LF, a lone CR or a lone
// LF; the last line needs no end; every other byte, 0x1A and NUL included,
// belongs to the line.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "conversion/file_layer.h"

namespace quenlow {

class LineReader {
 public:
  static constexpr size_t kBufferSize = 1 << 16;
  explicit LineReader(ByteSource& source, size_t buffer_size = kBufferSize);

  // True when no byte is left to read.
  bool AtEnd();
  // Replaces *line with the next line; at the end it yields an empty line.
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
