// The export as the import will see it, line by line, with what the user
// needs to find each line again in the export itself: the physical line
// where it starts, its columns, and where a quote was left open. It
// takes each byte as the pass and the line reader do, by their rules
// (LineBreakRule, LineEndRule), without writing anything, so a front-end
// can tell before a run what the run will read, and report afterwards
// where each contact came from.
#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <string_view>
#include <vector>

#include "conversion/line_breaks.h"
#include "conversion/line_reader.h"
#include "conversion/quote_rule.h"
#include "conversion/scan.h"

namespace quenlow {

class ExportLines;

struct ExportLine {
  uint64_t index = 0;          // line of the cleaned copy; 0 is the header
  uint64_t physical_line = 0;  // where it starts in the export, from 1
  size_t length = 0;           // its bytes as cleaned
  size_t columns = 0;          // as the parser counts them, without a cap
  bool ascii = true;           // no byte of 0x80 or above
  // As cleaned; valid until the next line. A line whose values hold line
  // breaks is cleaned only when its text is asked for: most are wanted
  // for their length and columns alone.
  std::string_view text() const;

 private:
  friend class ExportLines;
  ExportLines* lines_ = nullptr;
};

// Fed the export's bytes as a reader of it gets them, in blocks of any
// size, so that whoever reads the export for the pass can watch it in the
// same read. Holds one line at a time.
class ExportLines {
 public:
  // Hands each complete line to on_line(const ExportLine&). With `pass`,
  // the walk also gives the pass each chunk's breaks inside values from
  // its own masks (LineBreakCleaner::Chunk), so that the block is
  // classified once for both; the caller applies the pass after it.
  template <class OnLine>
  void Feed(const char* data, size_t n, OnLine on_line, LineBreakCleaner* pass = nullptr) {
    Walk(data, n, Sink{&on_line, &Call<OnLine>}, pass);
  }
  // After the last byte: the last line, which needs no end. An empty
  // export has no lines.
  template <class OnLine>
  void End(OnLine on_line) {
    Finish(Sink{&on_line, &Call<OnLine>});
  }

  // After the last line: whether a quote was still open at the end, and
  // where the quote that opened it stood.
  bool quote_open() const { return carry_.in_quotes != 0; }
  uint64_t quote_physical_line() const { return quote_line_; }
  // The first bytes (up to kLineStart) of the physical line that quote is on.
  const std::string& quote_line_start() const { return quote_line_start_; }

  static constexpr size_t kLineStart = 40;

 private:
  // The caller's callback without a template around the walk, which is
  // too large to copy into every caller.
  struct Sink {
    void* target;
    void (*call)(void*, const ExportLine&);
  };
  template <class OnLine>
  static void Call(void* target, const ExportLine& line) {
    (*static_cast<OnLine*>(target))(line);
  }

  void Walk(const char* data, size_t n, Sink sink, LineBreakCleaner* pass);
  void Finish(Sink sink);
  void Emit(std::string_view text, Sink sink);
  friend struct ExportLine;
  // The text of the line being handed on, cleaned where it is not yet.
  std::string_view Text();
  // Appends [p, end), a piece of one line whose every CR and LF lies
  // inside a value, as the pass cleans it.
  static void AppendCleaned(const char* p, const char* end, std::string& out);
  // A long line's room is given back once it has been handed on, so that
  // it is not held beside what later lines need.
  void ClearLine() {
    if (line_.capacity() > (1u << 16)) std::string().swap(line_);
    else line_.clear();
  }

  // Of the raw bytes, carried from one 64-byte chunk to the next.
  struct Carry {
    uint64_t in_quotes = 0;    // all ones inside a quoted value
    uint64_t after_cr = 0;     // bit 0: the last byte was a CR
    uint64_t after_sep = 1;    // bit 0: the last byte was a comma or a line end, or none came
    uint64_t after_close = 0;  // bit 0: the last byte was a closing quote
    uint64_t physical = 1;     // the physical line of the next raw byte
  };
  // Of the line being read, so far.
  struct Tally {
    size_t commas = 0;        // outside quotes
    uint64_t irregular = 0;   // nonzero: a quote where the parser's rules put none
    uint64_t high = 0;        // nonzero: a byte past ASCII
    // Of the line's bytes still where the caller holds them: nonzero when
    // they hold a break inside a value, and how many of those the pass
    // drops (the LF of a CR LF).
    uint64_t raw_breaks = 0;
    size_t raw_dropped = 0;
  };
  // The walk, built once for each way of counting bits (Count::Ones), and
  // once more for processors with an instruction for it.
  template <class Count>
  [[gnu::always_inline]] void WalkWith(const char* data, size_t n, Sink sink,
                                       LineBreakCleaner* pass);
  void WalkCountingByInstruction(const char* data, size_t n, Sink sink, LineBreakCleaner* pass);
  // A chunk with a line break in it.
  template <class Count>
  [[gnu::always_inline]] void BreaksWith(const char* chunk, size_t size,
                                         const scan::ExportMasks& m, Carry& c, Tally& t,
                                         Sink sink);

  Carry carry_;
  Tally tally_;

  // The line being read. Its bytes are looked at where the caller holds
  // them; only a line that runs past a block is copied (cleaned) into
  // line_, and one whose value holds a line break when its text is asked.
  std::string line_;
  std::string_view text_;       // of the line being handed on
  bool text_raw_ = false;       // text_ is as the export holds it, breaks and all
  bool building_ = false;       // line_ holds the line's start
  bool skip_lf_ = false;        // the last line ended at a CR at a block's end
  uint64_t line_physical_ = 1;  // where the line being read starts
  uint64_t next_index_ = 0;
  ExportLine out_;
  // Within the block being walked.
  const char* seg_ = nullptr;        // the line's first byte not yet taken
  const char* block_start_ = nullptr;
  const char* block_end_ = nullptr;
  LineBreakCleaner* pass_ = nullptr;
  const char* last_break_ = nullptr;
  const char* quote_break_ = nullptr;  // the last break before the last opening quote
  bool quote_here_ = false;            // an opening quote in this block

  // The first bytes of the physical line a block ends in, and of the last
  // one a quote opened on; "open" while that line may go on in the next block.
  std::string physical_start_;
  bool physical_start_open_ = true;
  uint64_t quote_line_ = 0;
  std::string quote_line_start_;
  bool quote_start_open_ = false;
};

inline std::string_view ExportLine::text() const { return lines_->Text(); }

// Where each line of the cleaned copy starts in the export, kept from the
// one read of it for as long as a run needs it. Only the lines after which
// the two counts part (a value with line breaks in it) take room: half a
// byte for the usual few lines and few breaks, a few bytes for the rest.
// It is the one thing a run keeps that grows with the export, so it is
// kept small.
class LineStarts {
 public:
  // Lines are added in order, each once.
  void Add(uint64_t index, uint64_t physical_line) {
    // Most lines leave the gap as it was and take no room.
    if (physical_line - 1 - index != last_gap_) AddChange(index, physical_line);
    lines_ = index + 1;
  }
  // The physical line `index` starts on; 0 for a line never added.
  uint64_t Find(uint64_t index) const;
  // The bytes the map holds.
  size_t size() const { return codes_.size() + wide_.size(); }

 private:
  // Each change is one four-bit code in codes_, two to a byte: the lines
  // since the previous change (1 to 4) and the growth of the gap between
  // physical and cleaned line numbers there (1 to 3). A change outside
  // those goes as the code kWide and two varints in wide_. Both grow in
  // blocks, never copied whole, so growing never holds the map twice.
  std::deque<char> codes_;
  std::deque<char> wide_;
  uint64_t changes_ = 0;
  uint64_t lines_ = 0;      // lines added
  uint64_t last_index_ = 0;
  uint64_t last_gap_ = 0;   // physical_line - 1 - index at the last change
  struct Cursor {
    uint64_t change = 0;  // the next change's code
    size_t wide_pos = 0;  // its varints, if it has any
    uint64_t at = 0, gap = 0;
  };
  mutable Cursor cursor_;

  void AddChange(uint64_t index, uint64_t physical_line);
};

// Columns as the parser splits a line (NextValue).
size_t CountColumns(std::string_view line);

}  // namespace quenlow
