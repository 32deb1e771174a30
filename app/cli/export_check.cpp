#include "app/cli/export_check.h"

#include "app/cli/text_out.h"
#include "conversion/contact.h"

namespace quenlow::cli {
namespace {

constexpr size_t kShownBytes = ExportLines::kLineStart;

std::string Start(std::string_view text) {
  return std::string(text.substr(0, kShownBytes));
}

}  // namespace

const char* KindName(ExportWarning::Kind kind) {
  switch (kind) {
    case ExportWarning::Kind::kQuoteOpen: return "quote-open";
    case ExportWarning::Kind::kManyColumns: return "many-columns";
    case ExportWarning::Kind::kFewColumns: return "few-columns";
    case ExportWarning::Kind::kShortLine: return "short-line";
  }
  return "";
}

std::string Describe(const ExportWarning& w) {
  // Built by appending: GCC 12 warns falsely (-Wrestrict, its bug 105651)
  // about "literal" + std::string at -O2 and above.
  std::string line = "line ";
  line += std::to_string(w.physical_line);
  line += ": ";
  std::string shown = "\"";
  shown += AnsiToUtf8(w.text);
  shown += w.text.size() >= kShownBytes ? "...\"" : "\"";
  switch (w.kind) {
    case ExportWarning::Kind::kQuoteOpen:
      return line + "a quote opened on this line is never closed, so the lines after it " +
             "were joined into one contact: " + shown +
             (w.first_mismatch != 0
                  ? "; the first line whose columns do not match the header is line " +
                        std::to_string(w.first_mismatch) + ", where a stray quote may stand"
                  : std::string());
    case ExportWarning::Kind::kManyColumns:
      return line + std::to_string(w.columns) + " columns where the header has " +
             std::to_string(w.header_columns) + ": contacts may have been merged into it: " +
             shown;
    case ExportWarning::Kind::kFewColumns:
      return line + std::to_string(w.columns) + " columns where the header has " +
             std::to_string(w.header_columns) + ": " + shown;
    case ExportWarning::Kind::kShortLine:
      return line + "skipped, too short for a contact (" + std::to_string(w.length) +
             " bytes): " + shown;
  }
  return line;
}

void ExportChecker::Check(const ExportLine& line, std::vector<ExportWarning>* out) {
  if (line.index == 0) {
    header_columns_ = line.columns;
    return;
  }
  ExportWarning w{ExportWarning::Kind::kShortLine, line.physical_line, line.columns,
                  header_columns_, line.text.size(), 0, Start(line.text)};
  if (line.text.size() < kShortestContactLine) {
    if (!line.text.empty()) out->push_back(std::move(w));
    return;
  }
  if (line.columns != header_columns_ && first_mismatch_ == 0) {
    first_mismatch_ = line.physical_line;
  }
  if (line.columns * 2 > header_columns_ * 3) {
    w.kind = ExportWarning::Kind::kManyColumns;
    out->push_back(std::move(w));
  } else if (line.columns < header_columns_) {
    w.kind = ExportWarning::Kind::kFewColumns;
    out->push_back(std::move(w));
  }
}

void ExportChecker::Finish(const ExportLines& lines, std::vector<ExportWarning>* out) const {
  if (!lines.quote_open()) return;
  ExportWarning w{ExportWarning::Kind::kQuoteOpen, lines.quote_physical_line(), 0, 0, 0,
                  first_mismatch_, lines.quote_line_start()};
  out->insert(out->begin(), std::move(w));
}

void PrintWarnings(const std::vector<ExportWarning>& warnings, std::FILE* out) {
  size_t shown = 0;
  for (const ExportWarning& w : warnings) {
    if (shown == kWarningsPrinted) {
      WriteText(out, "Warning: ... and " + std::to_string(warnings.size() - shown) +
                         " more (every one is in a report or a dry run's json)\n");
      break;
    }
    WriteText(out, "Warning: " + Describe(w) + "\n");
    ++shown;
  }
}

ExportSurvey SurveyExport(ByteSource& source) {
  ExportSurvey survey;
  ExportLines lines(source);
  ExportChecker checker;
  ExportLine line;
  while (lines.Next(&line)) {
    ++survey.lines;
    checker.Check(line, &survey.warnings);
    if (line.index == 0) continue;
    if (line.text.size() >= kShortestContactLine) {
      ++survey.contacts;
    } else {
      ++survey.short_skipped;
    }
  }
  checker.Finish(lines, &survey.warnings);
  return survey;
}

}  // namespace quenlow::cli
