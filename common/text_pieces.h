// Text that may be long. A value of the export can be as long as its line,
// tens of megabytes: such a text goes from the record to the client and to
// the writers as the pieces it is made of, with their encoding, and is
// converted a piece at a time on its way out, so that it never stands whole
// once more beside the line it came from.
#pragma once

#include <cstddef>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>

namespace quenlow {

// What the program's bytes are, as a run decides from its export: the
// system's code page as everywhere else, or UTF-8 for an export written in
// it, whose characters the code page cannot all hold.
enum class StringEncoding { kAnsi, kUtf8 };

// Past this many bytes a text is long: it goes out a piece at a time, and
// what it made large is not kept for the next contact. Below it, whole
// copies cost less than the pieces' bookkeeping, and the storage the usual
// contacts need serves contact after contact.
inline constexpr size_t kLongText = size_t{1} << 16;

// Storage that a long text made large is freed, so one long line does not
// keep its memory for the rest of the run. The one rule for it.
template <class String>
void FreeIfLarge(String& s) {
  if (s.capacity() > kLongText) String().swap(s);
}

// A text as the pieces it is made of, read one after the other, and the
// encoding of their bytes. The pieces are views: the text is valid while
// what they point into is. No character may run from one piece into the
// next (a UTF-8 sequence ends within its piece), so each converts alone.
class TextPieces {
 public:
  // The display name's five values and the blanks between them.
  static constexpr size_t kMost = 9;

  explicit TextPieces(StringEncoding encoding) : encoding_(encoding) {}
  TextPieces(StringEncoding encoding, std::string_view whole) : encoding_(encoding) {
    Add(whole);
  }
  TextPieces(StringEncoding encoding, std::span<const std::string_view> pieces)
      : encoding_(encoding) {
    for (std::string_view piece : pieces) Add(piece);
  }

  void Add(std::string_view piece) {
    if (count_ == kMost) throw std::length_error("a text of too many pieces");
    pieces_[count_++] = piece;
    size_ += piece.size();
  }

  StringEncoding encoding() const { return encoding_; }
  std::span<const std::string_view> pieces() const { return {pieces_, count_}; }
  // In bytes, all pieces together.
  size_t size() const { return size_; }
  bool is_long() const { return size_ > kLongText; }

  // The pieces joined, in storage made to measure: a long text costs its
  // size, not what doubling gives.
  void Join(std::string* out) const {
    out->clear();
    out->reserve(size_);
    for (std::string_view piece : pieces()) *out += piece;
  }

 private:
  StringEncoding encoding_;
  size_t count_ = 0;
  size_t size_ = 0;
  // Only the first count_ are ever read, so the others are left unset: a
  // text is made for every value a writer appends, and one of a single
  // value must cost no more than its view.
  union {
    std::string_view pieces_[kMost];
  };
};

}  // namespace quenlow
