#include "conversion/line_reader.h"

#include "conversion/scan.h"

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

std::string_view LineReader::ReadLine() {
  if (AtEnd()) return {};
  const char* begin = buffer_.data() + pos_;
  const char* stop = buffer_.data() + end_;
  const char* p = scan::FindBreak(begin, stop);
  if (p != stop) {
    skip_lf_ = *p == '\r';
    pos_ = static_cast<size_t>(p - buffer_.data()) + 1;
    return std::string_view(begin, static_cast<size_t>(p - begin));
  }
  // The line runs past the buffer: gather it.
  spill_.assign(begin, stop);
  pos_ = end_;
  while (Fill()) {
    begin = buffer_.data();
    stop = begin + end_;
    p = scan::FindBreak(begin, stop);
    spill_.append(begin, p);
    if (p != stop) {
      skip_lf_ = *p == '\r';
      pos_ = static_cast<size_t>(p - begin) + 1;
      break;
    }
    pos_ = end_;
  }
  return spill_;
}

void LineReader::ReadLine(std::string* line) { line->assign(ReadLine()); }

}  // namespace quenlow
