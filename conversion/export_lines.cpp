#include "conversion/export_lines.h"

#include <algorithm>
#include <bit>
#include <cstddef>

namespace quenlow {

namespace {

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

namespace {

inline int Last(uint64_t x) { return 63 - std::countl_zero(x); }
// Bits 0..b.
inline uint64_t Through(int b) { return (uint64_t{2} << b) - 1; }

// Appends to out the bytes from p up to the next CR or LF, until out holds
// kLineStart; true while the line may go on past end.
bool TakeLineStart(const char* p, const char* end, std::string& out) {
  const size_t room = ExportLines::kLineStart - out.size();
  const char* stop = end - p > static_cast<std::ptrdiff_t>(room) ? p + room : end;
  const char* brk = scan::FindBreak(p, stop);
  out.append(p, brk);
  return brk == end && out.size() < ExportLines::kLineStart;
}

}  // namespace

#if !defined(QUENLOW_SCALAR_SCAN) && defined(__GNUC__) && \
    (defined(__i386__) || defined(__x86_64__))
#define QUENLOW_WALK_CHOOSES 1
#else
#define QUENLOW_WALK_CHOOSES 0
#endif

// The instruction build's parity of the quotes comes from a carry-less
// multiply, in the 64-bit builds alone (the 32-bit ones have no register
// to move the mask through in one piece), and with GCC alone: clang asks
// for the instruction set of the function a builtin is written in, before
// inlining, and the walk's lambdas have none of their own.
#if QUENLOW_WALK_CHOOSES && defined(__x86_64__) && !defined(__clang__)
#define QUENLOW_WALK_CLMUL 1
#define QUENLOW_WALK_TARGET "popcnt,pclmul"
#else
#define QUENLOW_WALK_CLMUL 0
#define QUENLOW_WALK_TARGET "popcnt"
#endif

namespace {

struct CountPortably {
  static size_t Ones(uint64_t x) { return quenlow::Ones(x); }
  static uint64_t PrefixXor(uint64_t x) { return scan::PrefixXor(x); }
};

#if QUENLOW_WALK_CHOOSES
// Inlined into code built for the instructions, these are those
// instructions.
struct CountByInstruction {
  static size_t Ones(uint64_t x) { return static_cast<size_t>(__builtin_popcountll(x)); }
#if QUENLOW_WALK_CLMUL
  // x times all ones without carries: bit i is the XOR of bits 0..i. One
  // instruction for the six shifts and XORs, which are the longest chain
  // in a chunk's work.
  // The compiler's own builtin, not the intrinsic: like the bit count's,
  // it becomes the instruction once inlined into the walk built for it,
  // through the lambdas on the way.
  [[gnu::always_inline]] static uint64_t PrefixXor(uint64_t x) {
    using V = long long __attribute__((vector_size(16)));
    const V product = __builtin_ia32_pclmulqdq128(V{static_cast<long long>(x), 0}, V{-1, -1}, 0);
    return static_cast<uint64_t>(product[0]);
  }
#else
  static uint64_t PrefixXor(uint64_t x) { return scan::PrefixXor(x); }
#endif
};

// The walk counts bits several times in a chunk that holds a line break,
// and takes the parity of every chunk's quotes; the instructions for them
// are not in the oldest processors a build must run on, so the walk is
// built twice and one is chosen, once.
bool HasCountInstruction() {
  static const bool has = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("popcnt") != 0 &&
           (!QUENLOW_WALK_CLMUL || __builtin_cpu_supports("pclmul") != 0);
  }();
  return has;
}
#endif

}  // namespace

template <class Count>
inline void ExportLines::WalkWith(const char* data, size_t n, Sink sink,
                                  LineBreakCleaner* pass) {
  // Each 64-byte chunk gives masks of its quotes, line breaks, commas and
  // bytes past ASCII. From them, as the pass and the line reader would
  // take each byte (LineBreakRule, LineEndRule): the quote parity marks
  // what lies inside a value; a break outside one ends a cleaned line
  // (the LF of a CR LF goes with it), one inside becomes a blank or goes;
  // every raw CR, LF or CR LF ends a physical line. The columns come from
  // the commas outside quotes wherever every quote stands where the
  // parser's rules put one (CountColumns); a line where one does not is
  // counted by the parser's own walk. Most chunks hold no break at all
  // and take the short way.
  if (n == 0) return;
  const char* const end = data + n;
  block_start_ = data;
  block_end_ = end;
  pass_ = pass;
  if (pass != nullptr) pass->Begin(data);
  seg_ = data;
  if (skip_lf_) {
    skip_lf_ = false;
    if (*data == '\n') ++seg_;
  }
  if (quote_start_open_) quote_start_open_ = TakeLineStart(data, end, quote_line_start_);
  if (physical_start_open_) physical_start_open_ = TakeLineStart(data, end, physical_start_);
  last_break_ = nullptr;
  quote_break_ = nullptr;
  quote_here_ = false;

  // In locals, which the block's bytes cannot be taken to change.
  Carry c = carry_;
  Tally t = tally_;
  // Inlined whole into the walk, which the builtins above need.
  auto chunk_done = [&](const char* chunk, size_t size,
                        const scan::ExportMasks& m) __attribute__((always_inline)) {
    const int last = size >= 64 ? 63 : static_cast<int>(size) - 1;
    if (m.breaks != 0) {
      BreaksWith<Count>(chunk, size, m, c, t, sink);
      return;
    }
    const uint64_t inside = Count::PrefixXor(m.quotes) ^ c.in_quotes;
    const uint64_t open = m.quotes & inside, close = m.quotes & ~inside;
    const uint64_t after_sep = (m.commas << 1) | c.after_sep;
    const uint64_t after_close = (close << 1) | c.after_close;
    t.irregular |= ((open & ~(after_sep | after_close)) | (after_close & ~(m.commas | open))) &
                   Through(last);
    t.high |= m.high;
    t.commas += Count::Ones(m.commas & ~inside);
    if (open != 0) {
      quote_break_ = last_break_;
      quote_line_ = c.physical;
      quote_here_ = true;
    }
    c.in_quotes = scan::SpreadTopBit(inside);
    c.after_cr = 0;
    c.after_sep = (m.commas >> last) & 1;
    c.after_close = (close >> last) & 1;
  };
  const size_t whole = n / 64;
  scan::ExportMasks group[scan::kChunkGroup];
  for (size_t first = 0; first < whole; first += scan::kChunkGroup) {
    const size_t count = std::min(scan::kChunkGroup, whole - first);
    scan::ClassifyExportChunks(data + 64 * first, count, group);
    for (size_t k = 0; k < count; ++k) chunk_done(data + 64 * (first + k), 64, group[k]);
  }
  if (n % 64 != 0) {
    const char* tail = data + 64 * whole;
    chunk_done(tail, n % 64, scan::ClassifyExportTail(tail, n % 64));
  }
  carry_ = c;
  tally_ = t;
  if (seg_ < end) {
    // What stays of the block once it is walked is this line's start.
    if (tally_.raw_breaks != 0) AppendCleaned(seg_, end, line_);
    else line_.append(seg_, end);
    tally_.raw_breaks = 0;
    tally_.raw_dropped = 0;
    building_ = true;
  }

  if (quote_here_) {
    if (quote_break_ != nullptr) {
      quote_line_start_.clear();
      quote_start_open_ = TakeLineStart(quote_break_ + 1, end, quote_line_start_);
    } else {
      quote_line_start_ = physical_start_;
      quote_start_open_ = physical_start_open_;
    }
  }
  if (last_break_ != nullptr) {
    physical_start_.clear();
    physical_start_open_ = TakeLineStart(last_break_ + 1, end, physical_start_);
  }
}

template <class Count>
inline void ExportLines::BreaksWith(const char* chunk, size_t size, const scan::ExportMasks& m,
                                    Carry& c, Tally& t, Sink sink) {
  auto Ones = [](uint64_t x) { return Count::Ones(x); };
  const int last = size >= 64 ? 63 : static_cast<int>(size) - 1;
  const uint64_t cr = m.cr;
  const uint64_t lf = m.breaks & ~cr;
  const uint64_t inside = Count::PrefixXor(m.quotes) ^ c.in_quotes;
  const uint64_t cr_before = (cr << 1) | c.after_cr;
  const uint64_t physical_ends = cr | (lf & ~cr_before);
  const uint64_t outside_breaks = m.breaks & ~inside;
  const uint64_t line_ends = outside_breaks & ~(lf & cr_before);
  const uint64_t inside_breaks = m.breaks & inside;
  const uint64_t dropped = lf & inside & cr_before;  // the LF of a CR LF inside quotes
  const uint64_t open = m.quotes & inside, close = m.quotes & ~inside;
  const uint64_t separators = m.commas | outside_breaks;
  const uint64_t after_sep = (separators << 1) | c.after_sep;
  const uint64_t after_close = (close << 1) | c.after_close;
  const uint64_t irregular = ((open & ~(after_sep | after_close)) |
                              (after_close & ~(m.commas | open | outside_breaks))) &
                             Through(last);
  const uint64_t commas = m.commas & ~inside;
  if (pass_ != nullptr && inside_breaks != 0) {
    pass_->Chunk(static_cast<size_t>(chunk - block_start_), inside_breaks);
  }

  if (open != 0) {
    const uint64_t before = m.breaks & ((uint64_t{1} << Last(open)) - 1);
    quote_break_ = before != 0 ? chunk + Last(before) : last_break_;
    quote_line_ = c.physical + Ones(physical_ends & ((uint64_t{1} << Last(open)) - 1));
    quote_here_ = true;
  }
  last_break_ = chunk + Last(m.breaks);

  // A break inside a value is an event of its own only in a line that
  // began in an earlier block, which is being copied; in any other the
  // line's bytes stay where they are, and only the count of dropped bytes
  // tells its length.
  uint64_t rest = ~uint64_t{0};  // the bits not yet given to a line
  // What the chunk's bits under `bits` add to the line they belong to.
  auto count = [&](uint64_t bits) {
    t.commas += Ones(commas & bits);
    t.irregular |= irregular & bits;
    t.high |= m.high & bits;
    if (!building_) {
      t.raw_breaks |= inside_breaks & bits;
      t.raw_dropped += Ones(dropped & bits);
    }
  };
  uint64_t events = line_ends | (building_ ? inside_breaks : 0);
  for (; events != 0; events &= events - 1) {
    const int b = std::countr_zero(events);
    const char* at = chunk + b;
    if ((inside_breaks >> b) & 1) {
      line_.append(seg_, at);
      if (!((dropped >> b) & 1)) line_ += ' ';
      seg_ = at + 1;
      continue;
    }
    count(rest & ((uint64_t{1} << b) - 1));
    rest = ~Through(b);
    tally_ = t;
    if (building_) {
      line_.append(seg_, at);
      Emit(line_, sink);
    } else {
      Emit(std::string_view(seg_, static_cast<size_t>(at - seg_)), sink);
    }
    t = Tally{};
    line_physical_ = c.physical + Ones(physical_ends & Through(b));
    seg_ = at + 1;
    if (*at == '\r') {
      if (seg_ == block_end_) skip_lf_ = true;
      else if (*seg_ == '\n') ++seg_;
    }
    // The rest of the chunk's breaks inside values are the next line's.
    events &= ~inside_breaks;
  }
  count(rest);

  c.physical += Ones(physical_ends);
  c.in_quotes = scan::SpreadTopBit(inside);
  c.after_cr = (cr >> last) & 1;
  c.after_sep = (separators >> last) & 1;
  c.after_close = (close >> last) & 1;
}

#if QUENLOW_WALK_CHOOSES
__attribute__((target(QUENLOW_WALK_TARGET))) void ExportLines::WalkCountingByInstruction(
    const char* data, size_t n, Sink sink, LineBreakCleaner* pass) {
  WalkWith<CountByInstruction>(data, n, sink, pass);
}
#else
void ExportLines::WalkCountingByInstruction(const char* data, size_t n, Sink sink,
                                            LineBreakCleaner* pass) {
  WalkWith<CountPortably>(data, n, sink, pass);
}
#endif

void ExportLines::Walk(const char* data, size_t n, Sink sink, LineBreakCleaner* pass) {
#if QUENLOW_WALK_CHOOSES
  if (HasCountInstruction()) return WalkCountingByInstruction(data, n, sink, pass);
#endif
  WalkWith<CountPortably>(data, n, sink, pass);
}

void ExportLines::Finish(Sink sink) {
  // A line with no end still counts when it holds anything.
  if (building_) Emit(line_, sink);
}

void ExportLines::Emit(std::string_view text, Sink sink) {
  out_.index = next_index_++;
  out_.physical_line = line_physical_;
  out_.lines_ = this;
  text_ = text;
  text_raw_ = tally_.raw_breaks != 0;
  out_.length = text.size() - tally_.raw_dropped;
  out_.columns = tally_.irregular != 0 ? CountColumns(Text()) : tally_.commas + 1;
  out_.ascii = tally_.high == 0;
  sink.call(sink.target, out_);
  ClearLine();
  building_ = false;
  tally_ = Tally{};
}

std::string_view ExportLines::Text() {
  if (text_raw_) {
    // Only a line that lies whole in the block is handed on raw, so line_
    // holds nothing of it.
    AppendCleaned(text_.data(), text_.data() + text_.size(), line_);
    text_ = line_;
    text_raw_ = false;
  }
  return text_;
}

void ExportLines::AppendCleaned(const char* p, const char* end, std::string& out) {
  // The pass's rule (LineBreakRule) for a piece with no quote left to
  // count: each CR or LF is a blank, but the LF of a CR LF, which goes.
  bool after_cr = false;
  while (p < end) {
    const char* brk = scan::FindBreak(p, end);
    out.append(p, brk);
    if (brk == end) break;
    if (!(*brk == '\n' && after_cr && brk == p)) out += ' ';
    after_cr = *brk == '\r';
    p = brk + 1;
  }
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

void LineStarts::AddChange(uint64_t index, uint64_t physical_line) {
  // A cleaned line spans one physical line or more, so the gap only grows.
  const uint64_t gap = physical_line - 1 - index;
  {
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
