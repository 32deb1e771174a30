#include "app/cli/export_check.h"

#include "app/cli/text_out.h"

namespace quenlow::cli {
namespace {

constexpr size_t kShownBytes = ExportLines::kLineStart;

// The start of a line for people. A UTF-8 character cut by the byte limit
// is left out rather than shown as a replacement character.
std::string Shown(const ExportWarning& w) {
  std::string_view text = w.text;
  if (w.encoding == StringEncoding::kUtf8 && text.size() >= kShownBytes) {
    size_t lead = text.size();
    while (lead > 0 && (static_cast<unsigned char>(text[lead - 1]) & 0xC0) == 0x80) --lead;
    if (lead > 0) {
      const auto b = static_cast<unsigned char>(text[lead - 1]);
      const size_t length = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC0 ? 2 : 1;
      if (text.size() - (lead - 1) < length) text = text.substr(0, lead - 1);
    }
  }
  return ToUtf8(w.encoding, text);
}

}  // namespace

const char* KindName(ExportWarning::Kind kind) {
  switch (kind) {
    case ExportWarning::Kind::kQuoteOpen: return "quote-open";
    case ExportWarning::Kind::kManyColumns: return "many-columns";
    case ExportWarning::Kind::kFewColumns: return "few-columns";
    case ExportWarning::Kind::kShortLine: return "short-line";
    case ExportWarning::Kind::kUtf8AsAnsi: return "utf8-read-as-ansi";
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
  shown += Shown(w);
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
    case ExportWarning::Kind::kUtf8AsAnsi:
      return line + "the export is valid UTF-8 with characters beyond ASCII, the first on " +
             "this line, but --encoding ansi reads it in the ANSI code page, where each of them " +
             "becomes two or three other characters: " + shown +
             "; without --encoding it is read as UTF-8";
  }
  return line;
}

void PrintWarnings(const ExportSurvey& survey, std::FILE* out) {
  size_t shown = 0;
  for (const ExportWarning& w : survey.warnings) {
    if (shown == kWarningsPrinted) break;
    WriteForPeople(out, "Warning: " + Describe(w) + "\n");
    ++shown;
  }
  if (survey.warning_count() > shown) {
    WriteText(out, "Warning: ... and " + std::to_string(survey.warning_count() - shown) +
                       " more (the first " + std::to_string(kWarningsKept) +
                       " are in a report or a dry run's json)\n");
  }
}

}  // namespace quenlow::cli
