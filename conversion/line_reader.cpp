#include "conversion/line_reader.h"

namespace quenlow {

LineReader::LineReader(ByteSource& source, size_t buffer_size)
    : source_(source), buffer_(buffer_size ? buffer_size : 1) {}

bool LineReader::Fill() {
  if (exhausted_) return false;
  pos_ = 0;
  end_ = source_.ReadSome(buffer_.data(), buffer_.size());
  if (end_ == 0) exhausted_ = true;
  return end_ != 0;
}

bool LineReader::AtEnd() {
  for (;;) {
    if (pos_ < end_) {
      // The LF of a CR LF belongs to the line already read.
      if (skip_lf_) {
        skip_lf_ = false;
        if (buffer_[pos_] == '\n') {
          ++pos_;
          continue;
        }
      }
      return false;
    }
    if (!Fill()) return true;
  }
}

void LineReader::ReadLine(std::string* line) {
  line->clear();
  if (AtEnd()) return;
  for (;;) {
    const char* begin = buffer_.data() + pos_;
    const char* stop = buffer_.data() + end_;
    const char* p = begin;
    while (p != stop && *p != '\r' && *p != '\n') ++p;
    line->append(begin, p);
    if (p != stop) {
      skip_lf_ = *p == '\r';
      pos_ = static_cast<size_t>(p - buffer_.data()) + 1;
      return;
    }
    pos_ = end_;
    if (!Fill()) return;
  }
}

}  // namespace quenlow
