#include "conversion/export_lines.h"

#include <algorithm>

namespace quenlow {

namespace {

// Of the quotes in [p, end): whether there are any, two or more, and an
// odd number of them; only that matters to the pass's state.
struct Quotes {
  bool any = false, several = false, odd = false;
};
Quotes CountQuotes(const char* p, const char* end) {
  uint64_t all = 0;  // the masks xored: its bits' parity is the quotes'
  Quotes q;
  auto take = [&](uint64_t m) {
    if (m == 0) return;
    q.several |= q.any || (m & (m - 1)) != 0;
    q.any = true;
    all ^= m;
  };
  for (; end - p >= 64; p += 64) take(scan::Classify(p, '"', '"').quotes);
  if (p != end) take(scan::ClassifyTail(p, static_cast<size_t>(end - p), '"', '"').quotes);
  q.odd = (scan::PrefixXor(all) >> 63) != 0;
  return q;
}

// Bits set in x, without an instruction the oldest processors lack.
inline size_t Ones(uint64_t x) {
  x = x - ((x >> 1) & 0x5555555555555555ull);
  x = (x & 0x3333333333333333ull) + ((x >> 2) & 0x3333333333333333ull);
  x = (x + (x >> 4)) & 0x0F0F0F0F0F0F0F0Full;
  return static_cast<size_t>((x * 0x0101010101010101ull) >> 56);
}

// The columns of a line whose every quote stands where the parser's rules
// put one: an opening quote at a value's start, a closing one before a
// comma or the line's end, or two together inside a value. Then the
// values split at the commas outside quotes, found 64 bytes at a time;
// false for any other line, which the parser's own walk counts.
bool CountRegularColumns(std::string_view line, size_t* columns) {
  const char* p = line.data();
  const size_t n = line.size();
  uint64_t in_quotes = 0;     // all ones when a quote is open at the chunk's start
  uint64_t before_comma = 1;  // bit 0: the byte before the chunk is a comma, or the line starts
  uint64_t before_close = 0;  // bit 0: the byte before the chunk is a closing quote
  size_t commas = 0;
  for (size_t at = 0; at < n; at += 64) {
    const size_t size = n - at;
    const scan::Masks m = size >= 64 ? scan::Classify(p + at, ',', ',')
                                     : scan::ClassifyTail(p + at, size, ',', ',');
    const uint64_t keep = size >= 64 ? ~uint64_t{0} : ~uint64_t{0} >> (64 - size);
    const uint64_t inside = scan::PrefixXor(m.quotes) ^ in_quotes;
    const uint64_t open = m.quotes & inside, close = m.quotes & ~inside;
    const uint64_t after_comma = (m.others << 1) | before_comma;
    const uint64_t after_close = ((close << 1) | before_close) & keep;
    if ((open & ~(after_comma | after_close)) != 0) return false;
    if ((after_close & ~(m.others | open)) != 0) return false;
    commas += Ones(m.others & ~inside);
    in_quotes = scan::SpreadTopBit(inside);
    before_comma = m.others >> 63;
    before_close = close >> 63;
  }
  *columns = commas + 1;
  return true;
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
  const Quotes quotes = CountQuotes(p, end);
  if (quotes.any) {
    // A quote opens here unless this run closes the only one it has.
    if (!rule_.in_quotes() || quotes.several) quote_opened_here_ = true;
    if (quotes.odd) rule_.set_in_quotes(!rule_.in_quotes());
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
  size_t columns = 0;
  if (CountRegularColumns(line, &columns)) return columns;
  const char* p = line.data();
  const char* const end = p + line.size();
  for (size_t columns = 1;; ++columns) {
    p = ValueEnd(p, end);
    if (p == end) return columns;
    ++p;  // the comma
  }
}

}  // namespace quenlow
