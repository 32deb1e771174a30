#include "conversion/contact.h"

#include <bit>
#include <cstdint>
#include <cstring>

#include "conversion/quote_rule.h"
#include "conversion/scan.h"

namespace quenlow {

namespace {

// Lines up to this many 64-byte chunks can take the quick way.
constexpr size_t kMaskChunks = 64;

// The first bit at or after `from` set in the mask array of `chunks`
// words; SIZE_MAX when there is none.
inline size_t NextBit(const uint64_t* masks, size_t chunks, size_t from) {
  size_t c = from / 64;
  if (c >= chunks) return SIZE_MAX;
  uint64_t word = masks[c] & (~uint64_t{0} << (from % 64));
  while (word == 0) {
    if (++c == chunks) return SIZE_MAX;
    word = masks[c];
  }
  return 64 * c + static_cast<size_t>(std::countr_zero(word));
}

// The quick way, for lines written with the usual quoting, as nearly all
// export lines are: every quote opens a value at its start, closes it just
// before its comma (or the line's end), or is one of a doubled pair inside
// it. There the quote parity alone tells the separating commas from those
// inside values, and a value is its text between them, less the enclosing
// quotes and with each doubled quote made one. Hands each column to
// put(column, begin, end) as positions in text, and says false, having
// changed and handed nothing, for any other line.
template <class Put>
bool SplitPlainLine(char* text, size_t n, Put put) {
  if (n > kMaskChunks * 64) return false;
  const size_t chunks = (n + 63) / 64;
  uint64_t separators[kMaskChunks];
  uint64_t openers[kMaskChunks];
  uint64_t closers[kMaskChunks];
  uint64_t pairs[kMaskChunks];  // the first quote of each doubled pair
  uint64_t inside_before = 0;  // all ones when a chunk starts inside quotes
  uint64_t opener_may_follow = 1;  // bit 0: the line's start, a separator or a closer
  uint64_t misplaced = 0;
  for (size_t c = 0; c < chunks; ++c) {
    size_t size = n - 64 * c;
    scan::Masks m = size >= 64 ? scan::Classify(text + 64 * c, ',', ',')
                               : scan::ClassifyTail(text + 64 * c, size, ',', ',');
    uint64_t inside = scan::PrefixXor(m.quotes) ^ inside_before;
    inside_before = scan::SpreadTopBit(inside);
    separators[c] = m.others & ~inside;
    openers[c] = m.quotes & inside;
    closers[c] = m.quotes & ~inside;
    uint64_t after = separators[c] | closers[c];
    misplaced |= openers[c] & ~((after << 1) | opener_may_follow);
    opener_may_follow = after >> 63;
  }
  if (inside_before != 0) return false;  // a quote left open
  uint64_t any_pairs = 0;
  for (size_t c = 0; c < chunks; ++c) {
    uint64_t next_separators = c + 1 < chunks ? separators[c + 1] << 63 : 0;
    uint64_t next_openers = c + 1 < chunks ? openers[c + 1] << 63 : 0;
    pairs[c] = closers[c] & ((openers[c] >> 1) | next_openers);
    uint64_t ends = closers[c] & ((separators[c] >> 1) | next_separators);
    if (c + 1 == chunks) ends |= closers[c] & (uint64_t{1} << ((n - 1) % 64));
    misplaced |= closers[c] & ~(pairs[c] | ends);
    any_pairs |= pairs[c];
  }
  if (misplaced != 0) return false;

  // Doubled quotes stand only inside quoted values, so the first one not
  // yet met lies in the value it falls short of the end of: one compare a
  // value, where most have none.
  size_t next_pair = any_pairs != 0 ? NextBit(pairs, chunks, 0) : SIZE_MAX;
  auto value = [&](int column, size_t begin, size_t end) {
    // Quoted or not varies from line to line; a jump on it would often be
    // mispredicted, so the quotes are stepped over by arithmetic.
    size_t quoted = (end - begin >= 2) & (text[begin] == '"');
    begin += quoted;
    end -= quoted;
    if (next_pair < end) {
      next_pair = NextBit(pairs, chunks, end);
      // Inside the quotes every quote is the first of a pair.
      char* out = const_cast<char*>(scan::Find(text + begin, text + end, '"')) + 1;
      for (const char* p = out + 1; p < text + end;) {
        char ch = *p++;
        *out++ = ch;
        if (ch == '"') ++p;
      }
      end = static_cast<size_t>(out - text);
    }
    put(column, begin, end);
  };
  size_t begin = 0;
  int column = 1;
  for (size_t c = 0; c < chunks; ++c) {
    for (uint64_t sep = separators[c]; sep != 0; sep &= sep - 1) {
      size_t end = 64 * c + static_cast<size_t>(std::countr_zero(sep));
      value(column, begin, end);
      if (++column > kLastColumn) return true;
      begin = end + 1;
    }
  }
  value(column, begin, n);
  return true;
}

// Any line, value by value (NextValue). A quoted value with doubled or
// stray quotes comes in pieces, each moved down to follow the one before
// it: the value is never longer than its own text, so the writing never
// overtakes the reading. Kept out of GetFields, where the registers it
// needs would cost the usual lines their share.
template <class Put>
[[gnu::noinline]] void SplitAnyLine(char* text, size_t n, Put put) {
  const char* p = text;
  const char* const end = text + n;
  for (int column = 1; column <= kLastColumn; ++column) {
    char* begin = nullptr;
    char* out = nullptr;
    p = NextValue(p, end, [&](const char* from, const char* to) {
      char* piece = const_cast<char*>(from);
      if (begin == nullptr) {
        begin = out = piece;
      } else if (out != piece) {
        std::memmove(out, piece, static_cast<size_t>(to - from));
      }
      out += to - from;
    });
    put(column, static_cast<size_t>(begin - text), static_cast<size_t>(out - text));
    if (p == end) return;
    ++p;  // the comma
  }
}

}  // namespace

void GetFields(std::string_view line, fieldtyp& record) {
  // The values are cut from the record's own copy of the line; a line read
  // into the record's buffer (ClearForLine) is that copy already, so a long
  // line is held once.
  size_t base = 0;
  if (line.data() != record.text_.data() || line.size() != record.text_.size()) {
    base = record.text_.size();
    record.text_.append(line);
  }
  char* text = record.text_.data() + base;
  auto put = [&](int column, size_t begin, size_t end) {
    // Column 1 and the columns past 38 are read only to find their ends.
    if (column >= kFirstColumn) record.spans_[column] = {base + begin, end - begin};
  };
  record.Touch(kFirstColumn, kLastColumn);
  if (!SplitPlainLine(text, line.size(), put)) SplitAnyLine(text, line.size(), put);
}

TextPieces DisplayNamePieces(const fieldtyp& r, StringEncoding encoding) {
  TextPieces name(encoding);
  name.Add(r[kPrefix]);
  name.Add(" ");
  name.Add(r[kFirstName]);
  name.Add(" ");
  if (!r[kMiddleName].empty()) {
    name.Add(r[kMiddleName]);
    name.Add(" ");
  }
  name.Add(r[kLastName]);
  if (!r[kSuffix].empty()) {
    name.Add(" ");
    name.Add(r[kSuffix]);
  }
  return name;
}

TextPieces PhoneNumberPieces(const fieldtyp& r, StringEncoding encoding) {
  TextPieces phone(encoding);
  phone.Add(r[kBusinessPhone]);
  if (!r[kBusinessPhoneExt].empty()) {
    phone.Add(" x");
    phone.Add(r[kBusinessPhoneExt]);
  }
  return phone;
}

// Joining does not look at the bytes, so any encoding serves.
void DisplayName(const fieldtyp& r, std::string* out) {
  DisplayNamePieces(r, StringEncoding::kAnsi).Join(out);
}

void PhoneNumber(const fieldtyp& r, std::string* out) {
  PhoneNumberPieces(r, StringEncoding::kAnsi).Join(out);
}

std::string DisplayName(const fieldtyp& r) {
  std::string name;
  DisplayName(r, &name);
  return name;
}

std::string PhoneNumber(const fieldtyp& r) {
  std::string phone;
  PhoneNumber(r, &phone);
  return phone;
}

}  // namespace quenlow
