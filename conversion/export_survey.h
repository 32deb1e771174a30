// What an export holds, told from the one read the pass makes of it: the
// lines the import will read, where each starts in the export, warnings
// about contacts it would lose or merge, whether its text is UTF-8, and
// whether it is an export at all. The run refuses an export whose shape
// would post nonsense; a front-end shows the warnings.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "conversion/export_encoding.h"
#include "conversion/export_lines.h"
#include "conversion/file.h"
#include "conversion/line_breaks.h"

namespace quenlow {

struct ExportWarning {
  // kUtf8AsAnsi: the whole export is valid UTF-8 with characters beyond
  // ASCII, but is read in the ANSI code page (because the user asked for
  // it), where each of them becomes two or three others.
  enum class Kind { kQuoteOpen, kManyColumns, kFewColumns, kShortLine, kUtf8AsAnsi };
  Kind kind;
  uint64_t physical_line = 0;
  size_t columns = 0;         // the line's (column warnings)
  size_t header_columns = 0;  // the header's (column warnings)
  size_t length = 0;          // the line's bytes (short lines)
  // An open quote: the first line whose columns did not match the header,
  // which is usually where a stray quote turned everything after it; 0 if none.
  uint64_t first_mismatch = 0;
  uint64_t line_index = 0;    // the cleaned copy's line it is about (line-bound kinds)
  std::string text;           // the start of the line, as the export holds it
  StringEncoding encoding = StringEncoding::kAnsi;  // what `text` is read in
};

// Warnings about the export as a whole rather than one line of it.
bool IsAboutWholeExport(ExportWarning::Kind kind);

class ExportChecker {
 public:
  // Lines are held to the header's column count; merged lines have at least
  // half as many again.
  void Check(const ExportLine& line, std::vector<ExportWarning>* out);
  // After the last line. An open quote goes first: it is the one that
  // explains the others.
  void Finish(const ExportLines& lines, std::vector<ExportWarning>* out) const;
  size_t header_columns() const { return header_columns_; }
  uint64_t first_mismatch() const { return first_mismatch_; }

  static bool ManyColumns(size_t columns, size_t header_columns) {
    return columns * 2 > header_columns * 3;
  }

 private:
  size_t header_columns_ = 0;
  uint64_t first_mismatch_ = 0;
};

// A line the import passes over that held something: the run's report
// gives each a "skipped" row, and the run and the dry run count these
// alone. A blank line is no contact lost.
bool IsSkippedLine(size_t length);
inline bool IsSkippedLine(std::string_view text) { return IsSkippedLine(text.size()); }

// A messy export has a warning on every line: past the first kWarningsKept
// they are only counted, so that memory does not grow with them.
inline constexpr size_t kWarningsKept = 1000;

// Why a run will not read an export: what it holds would arrive as
// nonsense, or not at all. The line is the export's own, from 1, where the
// trouble starts.
struct ExportShape {
  enum class Problem {
    kNone,
    kQuoteOpen,          // a quote left open merges every contact after it
    kMerged,             // a line with far more columns than the header
    kNoContacts,         // empty, or the header alone
    kNotCommaDelimited,  // no contact line has a second column
  };
  Problem problem = Problem::kNone;
  uint64_t line = 0;
  // kMerged: the first line of far more columns, its columns and the header's.
  uint64_t merged_line = 0;
  size_t columns = 0, header_columns = 0;
  char delimiter = 0;  // kNotCommaDelimited: ';' or '\t' when the line shows one
};

struct ExportSurvey {
  ExportForm form = ExportForm::kPlain;  // kUtf16: not read at all
  StringEncoding encoding = StringEncoding::kAnsi;
  uint64_t lines = 0;           // of the cleaned copy, the header included
  uint64_t contacts = 0;        // lines the import posts
  uint64_t short_skipped = 0;   // lines after the header that IsSkippedLine
  std::vector<ExportWarning> warnings;  // the first kWarningsKept line-bound ones
  uint64_t warnings_left_out = 0;       // and how many more there were
  uint64_t warning_count() const { return warnings.size() + warnings_left_out; }
  LineStarts starts;            // where each line of the cleaned copy starts
  ExportShape shape;
  // The whole export is valid UTF-8 and holds characters beyond ASCII; the
  // first of them is on this line (0: not so).
  uint64_t utf8_line = 0;
  std::string utf8_text;  // the start of that line
};

// The survey of an export, made from the bytes the pass reads as it reads
// them (after the export's mark), so the export is read once for both.
// Holds one line at a time, besides the warnings and where lines start.
class ExportSurveyor {
 public:
  ExportSurveyor();
  ~ExportSurveyor();
  void Feed(std::string_view bytes);
  // Feed, with the pass over the same block in the same walk: the block is
  // cleaned in place and handed to `out` once the survey has seen it.
  void FeedAndClean(char* data, size_t n, LineBreakCleaner& pass, ByteSink& out);
  // After the last byte; the survey is handed over once. Its texts are
  // read in the encoding the run chooses from it (ReadIn).
  ExportSurvey Finish(ExportForm form);

 private:
  class Utf8Evidence;
  void OnLine(const ExportLine& line);

  ExportSurvey survey_;
  ExportLines lines_;
  ExportChecker checker_;
  std::unique_ptr<Utf8Evidence> utf8_;
  uint64_t first_contact_ = 0;   // physical line of the first contact line
  std::string first_contact_text_;
  bool split_ = false;           // some contact line has a second column
  // Of the contact lines, by their number of columns: how many have it and
  // where the first of them starts. An export has few such numbers.
  struct ColumnCount {
    uint64_t lines = 0;
    uint64_t first = 0;
  };
  std::map<size_t, ColumnCount> column_counts_;
  // The last one counted: nearly every line has the columns of the one
  // before.
  size_t last_columns_ = 0;
  ColumnCount* last_count_ = nullptr;
};

// The pass over all of source into sink, surveyed as it goes: each block is
// read once and classified once for both.
void CleanAndSurvey(ByteSource& source, ByteSink& sink, ExportSurveyor& surveyor);

// The encoding a run reads the surveyed export in (ChooseEncoding).
StringEncoding ChooseEncoding(const ExportSurvey& survey,
                              std::optional<StringEncoding> asked = std::nullopt);
// The survey's texts are in `encoding` from now on; read in ANSI, an export
// that is UTF-8 throughout gets a warning before all others.
void ReadIn(ExportSurvey& survey, StringEncoding encoding);

// Reads the whole export and surveys it, in the encoding a run would
// choose: for a caller that reads it for nothing else.
ExportSurvey SurveyExport(ByteSource& source,
                          std::optional<StringEncoding> asked = std::nullopt);

}  // namespace quenlow
