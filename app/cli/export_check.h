// Warnings that catch contacts an export would lose or merge: a quote left
// open (every line after it joins one contact), lines with far more columns
// than the header (what merged lines look like), lines with fewer, and
// short lines the import skips although they hold something.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include <optional>

#include "conversion/export_encoding.h"
#include "conversion/export_lines.h"
#include "conversion/file_layer.h"

namespace quenlow::cli {

struct ExportWarning {
  // kUtf8AsAnsi: the whole export is valid UTF-8 with characters beyond
  // ASCII, but is read in the ANSI code page, where each of them becomes
  // two or three others.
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

// For people, in UTF-8; the line's own bytes are read in the run's encoding.
std::string Describe(const ExportWarning& warning);
// For scripts: "quote-open", "many-columns", "few-columns", "short-line",
// "utf8-read-as-ansi".
const char* KindName(ExportWarning::Kind kind);
// Warnings about the export as a whole rather than one line of it.
bool IsAboutWholeExport(ExportWarning::Kind kind);

class ExportChecker {
 public:
  explicit ExportChecker(StringEncoding encoding = StringEncoding::kAnsi)
      : encoding_(encoding) {}
  void set_encoding(StringEncoding encoding) { encoding_ = encoding; }
  // Lines are held to the header's column count; merged lines have at least
  // half as many again.
  void Check(const ExportLine& line, std::vector<ExportWarning>* out);
  // After the last line. An open quote goes first: it is the one that
  // explains the others.
  void Finish(const ExportLines& lines, std::vector<ExportWarning>* out) const;

 private:
  StringEncoding encoding_;
  size_t header_columns_ = 0;
  uint64_t first_mismatch_ = 0;
};

// A line the import passes over that held something: the run's report
// gives each a "skipped" row, and the run and the dry run count these
// alone. A blank line is no contact lost.
bool IsSkippedLine(std::string_view text);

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
};

// A messy export has a warning on every line: past the first kWarningsKept
// they are only counted, so that memory does not grow with them.
inline constexpr size_t kWarningsKept = 1000;
// To stderr, the first kWarningsPrinted of them, the rest counted; the
// report and the json output hold every one that was kept.
inline constexpr size_t kWarningsPrinted = 20;
void PrintWarnings(const ExportSurvey& survey, std::FILE* out);

// The survey of an export, made from the bytes the pass reads as it reads
// them (after the export's mark), so the export is read once for both.
// Holds one line at a time, besides the warnings and where lines start.
class ExportSurveyor {
 public:
  explicit ExportSurveyor(StringEncoding encoding);
  ~ExportSurveyor();
  void Feed(std::string_view bytes);
  // After the last byte; the survey is handed over once.
  ExportSurvey Finish();

 private:
  class Utf8Evidence;
  void OnLine(const ExportLine& line);

  ExportSurvey survey_;
  ExportLines lines_;
  ExportChecker checker_;
  std::unique_ptr<Utf8Evidence> utf8_;
};

// Reads the whole export and surveys it, in the encoding a run would
// choose (`asked`, else by the export's mark): for a caller that reads it
// for nothing else.
ExportSurvey SurveyExport(ByteSource& source,
                          std::optional<StringEncoding> asked = std::nullopt);

}  // namespace quenlow::cli
