#include "conversion/line_reader.h"

#include "common/text_pieces.h"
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
  // A line that lies whole in the buffer is handed out as it is; one that
  // runs past it is gathered in spill_.
  bool spilled = false;
  for (;;) {
    const char* begin = buffer_.data() + pos_;
    const char* stop = buffer_.data() + end_;
    const char* p = scan::FindBreak(begin, stop);
    if (p != stop) {
      skip_lf_ = *p == '\r';
      pos_ = static_cast<size_t>(p - buffer_.data()) + 1;
      if (!spilled) return std::string_view(begin, static_cast<size_t>(p - begin));
      spill_.append(begin, p);
      return spill_;
    }
    if (!spilled) spill_.clear();
    spilled = true;
    spill_.append(begin, stop);
    pos_ = end_;
    if (!Fill()) return spill_;
  }
}

void LineReader::ReadLine(std::string* line) {
  const std::string_view got = ReadLine();
  if (!got.empty() && got.data() == spill_.data()) {
    line->swap(spill_);
    // Gathering a long line doubled its room as it grew; what it holds
    // stays for its whole contact, beside what is made from it, so it is
    // held at its size (the copy costs no more than the gathering did).
    if (line->size() > kLongText && line->capacity() - line->size() > line->size() / 8) {
      line->shrink_to_fit();
    }
  } else {
    line->assign(got);
  }
}

}  // namespace quenlow
