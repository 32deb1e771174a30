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

void PutVarint(std::deque<char>& out, uint64_t v) {
  while (v >= 0x80) {
    out.push_back(static_cast<char>(v | 0x80));
    v >>= 7;
  }
  out.push_back(static_cast<char>(v));
}

uint64_t GetVarint(const std::deque<char>& in, size_t* pos) {
  uint64_t v = 0;
  for (int shift = 0; *pos < in.size(); shift += 7) {
    const auto b = static_cast<unsigned char>(in[(*pos)++]);
    v |= static_cast<uint64_t>(b & 0x7F) << shift;
    if (b < 0x80) break;
  }
  return v;
}

constexpr unsigned kMostLines = 4;
constexpr unsigned kMostGrowth = 3;
constexpr unsigned kWide = 15;

}  // namespace

void LineStarts::Add(uint64_t index, uint64_t physical_line) {
  // A cleaned line spans one physical line or more, so the gap only grows.
  const uint64_t gap = physical_line - 1 - index;
  if (gap != last_gap_) {
    const uint64_t lines = index - last_index_;
    const uint64_t growth = gap - last_gap_;
    unsigned code = kWide;
    if (lines <= kMostLines && growth <= kMostGrowth) {
      code = static_cast<unsigned>((lines - 1) * kMostGrowth + (growth - 1));
    } else {
      PutVarint(wide_, lines);
      PutVarint(wide_, growth);
    }
    if (changes_ % 2 == 0) {
      codes_.push_back(static_cast<char>(code));
    } else {
      codes_.back() = static_cast<char>(codes_.back() | (code << 4));
    }
    ++changes_;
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
  while (cursor_.change < changes_) {
    const auto byte = static_cast<unsigned char>(codes_[cursor_.change / 2]);
    const unsigned code = cursor_.change % 2 == 0 ? byte & 0xF : byte >> 4;
    uint64_t lines, growth;
    size_t wide_pos = cursor_.wide_pos;
    if (code == kWide) {
      lines = GetVarint(wide_, &wide_pos);
      growth = GetVarint(wide_, &wide_pos);
    } else {
      lines = code / kMostGrowth + 1;
      growth = code % kMostGrowth + 1;
    }
    if (cursor_.at + lines > index) break;
    cursor_.at += lines;
    cursor_.gap += growth;
    cursor_.wide_pos = wide_pos;
    ++cursor_.change;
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
