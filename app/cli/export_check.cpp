/*
 * Turns an export survey's warnings into text for people and fixed names for scripts. Describe has
 * Shown convert the start of the warned line to UTF-8, and PrintWarnings writes those descriptions
 * up to its limit, then one line counting the rest. No state is kept between calls.
 */
#include "app/cli/export_check.h"

#include "app/cli/text_out.h"
#include "conversion/user_texts.h"

namespace quenlow::cli {
namespace {

constexpr size_t kShownBytes = ExportLines::kLineStart;

// The start of a line for people. A UTF-8 character cut by the byte limit
// is left out rather than shown as a replacement character.
std::string Shown(const ExportWarning& w) {
  std::string_view text = w.text;
  if (w.encoding == StringEncoding::kUtf8 && text.size() >= kShownBytes) {
    // Steps back over continuation bytes to the lead byte: a text ending in E2 82 has a lead that
    // needs 3 bytes and only 2 there, so both are dropped.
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
  // The stored length is tested, since Shown may have trimmed its result below the limit.
  return cli_text::ExportWarningText(w, Shown(w), w.text.size() >= kShownBytes);
}

void PrintWarnings(const ExportSurvey& survey, std::FILE* out) {
  size_t shown = 0;
  for (const ExportWarning& w : survey.warnings) {
    if (shown == kWarningsPrinted) break;
    WriteForPeople(out, cli_text::kWarningPrefix + Describe(w) + "\n");
    ++shown;
  }
  if (survey.warning_count() > shown) {
    WriteText(out, cli_text::MoreWarningsLine(survey.warning_count() - shown, kWarningsKept));
  }
}

}  // namespace quenlow::cli
