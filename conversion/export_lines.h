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

#include "conversion/line_reader.h"
#include "conversion/quote_rule.h"
#include "conversion/scan.h"

namespace quenlow {

struct ExportLine {
  uint64_t index = 0;          // line of the cleaned copy; 0 is the header
  uint64_t physical_line = 0;  // where it starts in the export, from 1
  std::string_view text;       // as cleaned; valid until the next call
  size_t columns = 0;          // as the parser counts them, without a cap
};

// Fed the export's bytes as a reader of it gets them, in blocks of any
// size, so that whoever reads the export for the pass can watch it in the
// same read. Holds one line at a time.
class ExportLines {
 public:
  // Hands each complete line to on_line(const ExportLine&). Only line
  // breaks are taken a byte at a time; the bytes between them go in whole,
  // their quotes counted many at a time.
  template <class OnLine>
  void Feed(const char* data, size_t n, OnLine on_line) {
    const char* p = data;
    const char* const end = data + n;
    while (p != end) {
      const char* brk = scan::FindBreak(p, end);
      if (brk != p) Between(p, brk);
      if (brk == end) break;
      if (Step(*brk)) {
        on_line(Emit());
        ClearLine();
      }
      p = brk + 1;
    }
  }
  // After the last byte: the last line, which needs no end. An empty
  // export has no lines.
  template <class OnLine>
  void End(OnLine on_line) {
    EndPhysicalLine();
    if (started_) on_line(Emit());
    ClearLine();
  }

  // After the last line: whether a quote was still open at the end, and
  // where the quote that opened it stood.
  bool quote_open() const { return rule_.in_quotes(); }
  uint64_t quote_physical_line() const { return quote_line_; }
  // The first bytes (up to kLineStart) of the physical line that quote is on.
  const std::string& quote_line_start() const { return quote_line_start_; }

  static constexpr size_t kLineStart = 40;

 private:
  // A long line's room is given back once it has been handed on, so that
  // it is not held beside what later lines need.
  void ClearLine() {
    if (line_.capacity() > (1u << 16)) std::string().swap(line_);
    else line_.clear();
  }
  // Takes one raw CR or LF; true when it ended a line.
  bool Step(char raw);
  // Takes the bytes [p, end), none of them a CR or an LF.
  void Between(const char* p, const char* end);
  // The quote that opened last stood on the physical line ending here.
  void EndPhysicalLine();
  const ExportLine& Emit();

  std::string line_;
  ExportLine out_;
  bool started_ = false;
  uint64_t line_physical_ = 0;  // where the line being read started
  uint64_t next_index_ = 0;
  uint64_t physical_ = 1;   // the physical line of the next raw byte
  LineEndRule physical_ends_;  // of the raw bytes
  LineBreakRule rule_;         // what the pass makes of each raw byte
  LineEndRule line_ends_;      // of what the pass makes of them

  std::string physical_start_;  // the first bytes of the current physical line
  uint64_t quote_line_ = 0;
  std::string quote_line_start_;
  bool quote_opened_here_ = false;  // on the current physical line
};

// Where each line of the cleaned copy starts in the export, kept from the
// one read of it for as long as a run needs it. Only the lines after which
// the two counts part (a value with line breaks in it) take room: half a
// byte for the usual few lines and few breaks, a few bytes for the rest.
// It is the one thing a run keeps that grows with the export, so it is
// kept small.
class LineStarts {
 public:
  // Lines are added in order, each once.
  void Add(uint64_t index, uint64_t physical_line);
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
};

// Columns as the parser splits a line (NextValue).
size_t CountColumns(std::string_view line);

}  // namespace quenlow
