// Where a quoted value starts and ends, for every reader of the export:
// the pass that takes line breaks out of values, the survey that follows
// the pass without writing, the parser that cuts a line into values, and
// the column count behind the warnings. Readers that need speed find the
// quotes many bytes at a time, but they must arrive where these rules,
// taken a byte or a value at a time, arrive; the tests hold them to it.
#pragma once

#include <cstddef>

#include "conversion/scan.h"

namespace quenlow {

// The pass, a byte at a time. Every double quote opens or closes a quoted
// value; inside one a CR or an LF becomes one blank, and so does a CR LF,
// so that a contact stays on one line. Every other byte stays as it is.
class LineBreakRule {
 public:
  // Takes the next byte of the export and makes it what the cleaned copy
  // holds instead; false when the copy holds nothing for it (the LF of a
  // CR LF inside quotes).
  bool Step(char& byte) {
    if (byte == '"') {
      in_quotes_ = !in_quotes_;
    } else if (in_quotes_ && (byte == '\r' || byte == '\n')) {
      return BreakInside(byte, true);
    }
    after_cr_ = false;
    return true;
  }

  bool in_quotes() const { return in_quotes_; }

  // For a reader that finds the quotes many bytes at a time and gives the
  // rule only the line breaks inside quotes: it says where the quotes left
  // it, whether each break it gives came right after the last byte the
  // rule saw, and when bytes went by that it did not give.
  void set_in_quotes(bool in_quotes) { in_quotes_ = in_quotes; }
  void SkippedBytes() { after_cr_ = false; }
  // A CR or LF inside quotes, made a blank; false when it is the LF of a
  // CR LF, which goes.
  bool BreakInside(char& byte, bool adjacent) {
    const bool lf_of_cr_lf = byte == '\n' && after_cr_ && adjacent;
    after_cr_ = byte == '\r';
    if (lf_of_cr_lf) return false;
    byte = ' ';
    return true;
  }

 private:
  bool in_quotes_ = false;
  bool after_cr_ = false;  // the last byte was a CR inside quotes
};

// The value at p in a line that ends at end, quoted or not. A value that
// starts with a double quote runs to a quote followed by a comma or by the
// line's end; inside it a doubled quote stands for one quote, and a quote
// followed by anything else is kept as it is; with no such closing quote
// the value runs to the line's end. Any other value runs to the next comma,
// quotes in it being ordinary characters.
//
// Hands the value's text to text(from, to) as pieces of the line which,
// laid end to end, make it; the first piece starts where the text does.
// Returns where the value stops: at the comma before the next value, or at
// end when it is the line's last.
template <class Text>
inline const char* NextValue(const char* p, const char* end, Text text) {
  if (p == end || *p != '"') {
    const char* comma = scan::Find(p, end, ',');
    text(p, comma);
    return comma;
  }
  ++p;
  for (;;) {
    const char* quote = scan::Find(p, end, '"');
    if (quote == end) {  // never closed
      text(p, end);
      return end;
    }
    const char* after = quote + 1;
    if (after == end || *after == ',') {  // the closing quote
      text(p, quote);
      return after;
    }
    // Doubled or stray, the value gets this one quote.
    text(p, after);
    p = *after == '"' ? after + 1 : after;
  }
}

// Where the value at p stops, its text unwanted.
inline const char* ValueEnd(const char* p, const char* end) {
  return NextValue(p, end, [](const char*, const char*) {});
}

}  // namespace quenlow
