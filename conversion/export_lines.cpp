#include "conversion/export_lines.h"

#include <algorithm>
#include <bit>

namespace quenlow {

namespace {

size_t CountQuotes(const char* p, const char* end) {
  size_t quotes = 0;
  for (; end - p >= 64; p += 64) quotes += std::popcount(scan::Classify(p, '"', '"').quotes);
  if (p != end) {
    quotes += std::popcount(scan::ClassifyTail(p, static_cast<size_t>(end - p), '"', '"').quotes);
  }
  return quotes;
}

}  // namespace

void ExportLines::Between(const char* p, const char* end) {
  // Bytes that are no line break leave every rule where a byte of text
  // leaves it, and only their quotes turn the pass's state.
  physical_ends_.Step(*p);
  line_ends_.Step(*p);
  if (!started_) {
    started_ = true;
    line_physical_ = physical_;
  }
  if (const size_t quotes = CountQuotes(p, end)) {
    // A quote opens here unless this run closes the only one it has.
    if (!rule_.in_quotes() || quotes >= 2) quote_opened_here_ = true;
    if (quotes % 2 != 0) rule_.set_in_quotes(!rule_.in_quotes());
  }
  rule_.SkippedBytes();
  const size_t n = static_cast<size_t>(end - p);
  if (physical_start_.size() < kLineStart) {
    physical_start_.append(p, std::min(n, kLineStart - physical_start_.size()));
  }
  line_.append(p, n);
}

void ExportLines::EndPhysicalLine() {
  if (!quote_opened_here_) return;
  quote_opened_here_ = false;
  quote_line_ = physical_;
  quote_line_start_ = physical_start_;
}

bool ExportLines::Step(char raw) {
  // Physical lines end at CR LF, CR or LF.
  const uint64_t here = physical_;
  if (physical_ends_.Step(raw) == LineEndRule::kEnd) {
    EndPhysicalLine();
    ++physical_;
  }
  physical_start_.clear();

  // What the pass makes of it.
  char cleaned = raw;
  if (!rule_.Step(cleaned)) return false;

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
