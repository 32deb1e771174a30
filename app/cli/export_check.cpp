#include "app/cli/export_check.h"

#include "app/cli/text_out.h"
#include "common/utf.h"
#include "conversion/contact.h"

namespace quenlow::cli {
namespace {

constexpr size_t kShownBytes = ExportLines::kLineStart;

std::string Start(std::string_view text) {
  return std::string(text.substr(0, kShownBytes));
}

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

// Whether text read so far is UTF-8 and holds more than ASCII: the sign of
// an export saved as UTF-8 without a mark. One byte that starts no valid
// sequence, and the text is not UTF-8 at all.
class ExportSurveyor::Utf8Evidence {
 public:
  void Feed(const ExportLine& line) {
    if (!valid_) return;
    const std::string_view text = line.text;
    for (size_t i = 0; i < text.size();) {
      if (static_cast<unsigned char>(text[i]) < 0x80) {
        ++i;
        continue;
      }
      const size_t start = i;
      // A replacement character in the text is a character like any other;
      // only a piece that is no sequence stands for one without being it.
      if (utf::NextFromUtf8(text, &i) == utf::kReplacement &&
          text.substr(start, i - start) != "\xEF\xBF\xBD") {
        valid_ = false;
        return;
      }
      if (first_line_ == 0) {
        first_line_ = line.physical_line;
        first_text_ = Start(text);
      }
    }
  }
  bool multibyte_utf8() const { return valid_ && first_line_ != 0; }
  uint64_t first_line() const { return first_line_; }
  const std::string& first_text() const { return first_text_; }

 private:
  bool valid_ = true;
  uint64_t first_line_ = 0;
  std::string first_text_;
};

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

bool IsAboutWholeExport(ExportWarning::Kind kind) {
  return kind == ExportWarning::Kind::kQuoteOpen || kind == ExportWarning::Kind::kUtf8AsAnsi;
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
             "this line, but it is read in the ANSI code page, where each of them becomes two " +
             "or three other characters: " + shown + "; to read it as UTF-8, give --encoding utf-8";
  }
  return line;
}

void ExportChecker::Check(const ExportLine& line, std::vector<ExportWarning>* out) {
  if (line.index == 0) {
    header_columns_ = line.columns;
    return;
  }
  ExportWarning w{ExportWarning::Kind::kShortLine, line.physical_line, line.columns,
                  header_columns_, line.text.size(), 0, line.index, Start(line.text), encoding_};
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
                  first_mismatch_, 0, lines.quote_line_start(), encoding_};
  out->insert(out->begin(), std::move(w));
}

bool IsSkippedLine(std::string_view text) {
  return !text.empty() && text.size() < kShortestContactLine;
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

ExportSurveyor::ExportSurveyor(StringEncoding encoding)
    : checker_(encoding), utf8_(std::make_unique<Utf8Evidence>()) {
  survey_.encoding = encoding;
}

ExportSurveyor::~ExportSurveyor() = default;

void ExportSurveyor::Feed(std::string_view bytes) {
  lines_.Feed(bytes.data(), bytes.size(), [this](const ExportLine& line) { OnLine(line); });
}

void ExportSurveyor::OnLine(const ExportLine& line) {
  ++survey_.lines;
  survey_.starts.Add(line.index, line.physical_line);
  checker_.Check(line, &survey_.warnings);
  if (survey_.warnings.size() > kWarningsKept) {
    survey_.warnings.pop_back();
    ++survey_.warnings_left_out;
  }
  utf8_->Feed(line);
  if (line.index == 0) return;
  if (line.text.size() >= kShortestContactLine) {
    ++survey_.contacts;
  } else if (IsSkippedLine(line.text)) {
    ++survey_.short_skipped;
  }
}

ExportSurvey ExportSurveyor::Finish() {
  lines_.End([this](const ExportLine& line) { OnLine(line); });
  checker_.Finish(lines_, &survey_.warnings);
  // First of all: read in the wrong encoding, every other line's text is
  // off too.
  if (survey_.encoding == StringEncoding::kAnsi && utf8_->multibyte_utf8()) {
    ExportWarning w{ExportWarning::Kind::kUtf8AsAnsi, utf8_->first_line(), 0, 0, 0, 0, 0,
                    utf8_->first_text(), StringEncoding::kAnsi};
    survey_.warnings.insert(survey_.warnings.begin(), std::move(w));
  }
  return std::move(survey_);
}

ExportSurvey SurveyExport(ByteSource& file, std::optional<StringEncoding> asked) {
  ExportSource source(file);
  if (source.form() == ExportForm::kUtf16) {
    ExportSurvey survey;
    survey.form = ExportForm::kUtf16;
    return survey;
  }
  ExportSurveyor surveyor(ChooseEncoding(source.form(), asked));
  std::vector<char> buffer(1 << 16);
  while (const size_t got = source.ReadSome(buffer.data(), buffer.size())) {
    surveyor.Feed(std::string_view(buffer.data(), got));
  }
  ExportSurvey survey = surveyor.Finish();
  survey.form = source.form();
  return survey;
}

}  // namespace quenlow::cli
