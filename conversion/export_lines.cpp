#include "conversion/export_lines.h"

namespace quenlow {

bool ExportLines::Step(char raw) {
  // Where the raw byte stands: physical lines end at CR LF, CR or LF.
  const uint64_t here = physical_;
  if (physical_ends_.Step(raw) == LineEndRule::kEnd) ++physical_;
  if (here != quote_line_ || !quote_line_growing_) quote_line_growing_ = false;
  if (raw == '\r' || raw == '\n') {
    physical_start_.clear();
  } else if (physical_start_.size() < kLineStart) {
    physical_start_ += raw;
    if (quote_line_growing_) quote_line_start_ = physical_start_;
  }

  // What the pass makes of it.
  char cleaned = raw;
  if (!rule_.Step(cleaned)) return false;
  if (raw == '"' && rule_.in_quotes()) {
    quote_line_ = here;
    quote_line_start_ = physical_start_;
    quote_line_growing_ = true;
  }

  // What the line reader makes of that.
  const LineEndRule::Byte kind = line_ends_.Step(cleaned);
  if (kind == LineEndRule::kLfOfCrLf) return false;
  if (!started_) {
    started_ = true;
    line_physical_ = here;
  }
  if (kind == LineEndRule::kEnd) return true;
  line_ += cleaned;
  return false;
}

const ExportLine& ExportLines::Emit() {
  out_.index = next_index_++;
  out_.physical_line = line_physical_;
  out_.text = line_;
  out_.columns = CountColumns(line_);
  started_ = false;
  return out_;
}

namespace {

void PutVarint(std::string& out, uint64_t v) {
  while (v >= 0x80) {
    out.push_back(static_cast<char>(v | 0x80));
    v >>= 7;
  }
  out.push_back(static_cast<char>(v));
}

uint64_t GetVarint(std::string_view in, size_t* pos) {
  uint64_t v = 0;
  for (int shift = 0; *pos < in.size(); shift += 7) {
    const auto b = static_cast<unsigned char>(in[(*pos)++]);
    v |= static_cast<uint64_t>(b & 0x7F) << shift;
    if (b < 0x80) break;
  }
  return v;
}

}  // namespace

void LineStarts::Add(uint64_t index, uint64_t physical_line) {
  // A cleaned line spans one physical line or more, so the gap only grows.
  const uint64_t gap = physical_line - 1 - index;
  if (gap != last_gap_) {
    PutVarint(bytes_, index - last_index_);
    PutVarint(bytes_, gap - last_gap_);
    last_index_ = index;
    last_gap_ = gap;
  }
  lines_ = index + 1;
}

uint64_t LineStarts::Find(uint64_t index) const {
  if (index >= lines_) return 0;
  // Asked in order, as a run's rows are: the walk goes on from where the
  // last one stopped, so the whole run walks the map once.
  if (index < cursor_.at) cursor_ = Cursor{};
  for (;;) {
    size_t pos = cursor_.pos;
    if (pos >= bytes_.size()) break;
    const uint64_t next_at = cursor_.at + GetVarint(bytes_, &pos);
    if (next_at > index) break;
    cursor_.gap += GetVarint(bytes_, &pos);
    cursor_.at = next_at;
    cursor_.pos = pos;
  }
  return index + 1 + cursor_.gap;
}

size_t CountColumns(std::string_view line) {
  const char* p = line.data();
  const char* const end = p + line.size();
  for (size_t columns = 1;; ++columns) {
    p = ValueEnd(p, end);
    if (p == end) return columns;
    ++p;  // the comma
  }
}

}  // namespace quenlow
