// Warnings that catch contacts an export would lose or merge: a quote left
// open (every line after it joins one contact), lines with far more columns
// than the header (what merged lines look like), lines with fewer, and
// short lines the import skips although they hold something.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "conversion/export_lines.h"
#include "conversion/file_layer.h"

namespace quenlow::cli {

struct ExportWarning {
  enum class Kind { kQuoteOpen, kManyColumns, kFewColumns, kShortLine };
  Kind kind;
  uint64_t physical_line = 0;
  size_t columns = 0;         // the line's (column warnings)
  size_t header_columns = 0;  // the header's (column warnings)
  size_t length = 0;          // the line's bytes (short lines)
  // An open quote: the first line whose columns did not match the header,
  // which is usually where a stray quote turned everything after it; 0 if none.
  uint64_t first_mismatch = 0;
  std::string text;           // the start of the line, as the export holds it
};

// For people, in UTF-8; the line's own bytes are read in the ANSI code page.
std::string Describe(const ExportWarning& warning);
// For scripts: "quote-open", "many-columns", "few-columns", "short-line".
const char* KindName(ExportWarning::Kind kind);

class ExportChecker {
 public:
  // Lines are held to the header's column count; merged lines have at least
  // half as many again.
  void Check(const ExportLine& line, std::vector<ExportWarning>* out);
  // After the last line. An open quote goes first: it is the one that
  // explains the others.
  void Finish(const ExportLines& lines, std::vector<ExportWarning>* out) const;

 private:
  size_t header_columns_ = 0;
  uint64_t first_mismatch_ = 0;
};

struct ExportSurvey {
  uint64_t lines = 0;           // of the cleaned copy, the header included
  uint64_t contacts = 0;        // lines the import posts
  uint64_t short_skipped = 0;   // lines after the header too short to post, empty or not
  std::vector<ExportWarning> warnings;
};

// To stderr, the first kWarningsPrinted of them; a messy export has
// hundreds, and the report and the json output keep every one.
inline constexpr size_t kWarningsPrinted = 20;
void PrintWarnings(const std::vector<ExportWarning>& warnings, std::FILE* out);

// Reads the whole export once, holding one line at a time.
ExportSurvey SurveyExport(ByteSource& source);

}  // namespace quenlow::cli
