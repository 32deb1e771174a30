#include "conversion/export_lines.h"

namespace quenlow {

bool ExportLines::Fill() {
  if (exhausted_) return false;
  pos_ = 0;
  end_ = source_.ReadSome(buffer_.data(), buffer_.size());
  if (end_ == 0) exhausted_ = true;
  return end_ != 0;
}

bool ExportLines::Next(ExportLine* out) {
  line_.clear();
  bool started = false;
  for (;;) {
    if (pos_ == end_ && !Fill()) break;
    const char raw = buffer_[pos_++];

    // Where the raw byte stands: physical lines end at CR LF, CR or LF.
    const uint64_t here = physical_;
    if (raw == '\r' || (raw == '\n' && !raw_after_cr_)) ++physical_;
    raw_after_cr_ = raw == '\r';
    if (here != quote_line_ || !quote_line_growing_) quote_line_growing_ = false;
    if (raw == '\r' || raw == '\n') {
      physical_start_.clear();
    } else if (physical_start_.size() < kLineStart) {
      physical_start_ += raw;
      if (quote_line_growing_) quote_line_start_ = physical_start_;
    }

    // What the pass makes of it.
    char cleaned = raw;
    if (raw == '"') {
      in_quotes_ = !in_quotes_;
      dropped_cr_ = false;
      if (in_quotes_) {
        quote_line_ = here;
        quote_line_start_ = physical_start_;
        quote_line_growing_ = true;
      }
    } else if (in_quotes_ && (raw == '\r' || raw == '\n')) {
      const bool drop = raw == '\n' && dropped_cr_;
      dropped_cr_ = raw == '\r';
      if (drop) continue;
      cleaned = ' ';
    } else {
      dropped_cr_ = false;
    }

    // What the line reader makes of that.
    if (skip_lf_) {
      skip_lf_ = false;
      if (cleaned == '\n') continue;
    }
    if (!started) {
      started = true;
      out->physical_line = here;
    }
    if (cleaned == '\r' || cleaned == '\n') {
      skip_lf_ = cleaned == '\r';
      break;
    }
    line_ += cleaned;
  }
  if (!started) return false;
  out->index = next_index_++;
  out->text = line_;
  out->columns = CountColumns(line_);
  return true;
}

size_t CountColumns(std::string_view line) {
  size_t columns = 1;
  size_t p = 0;
  const size_t end = line.size();
  for (;;) {
    if (p != end && line[p] == '"') {
      ++p;
      for (;;) {
        size_t q = line.find('"', p);
        if (q == std::string_view::npos) return columns;  // runs to the end
        p = q + 1;
        if (p == end || line[p] == ',') break;
        if (line[p] == '"') ++p;  // a doubled quote; a stray one is kept
      }
    } else {
      p = line.find(',', p);
      if (p == std::string_view::npos) return columns;
    }
    if (p == end) return columns;
    ++p;  // the comma
    ++columns;
  }
}

}  // namespace quenlow
