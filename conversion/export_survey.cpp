#include "conversion/export_survey.h"

#include <algorithm>
#include <cstring>

#include "common/utf.h"
#include "conversion/contact.h"
#include "conversion/scan.h"

namespace quenlow {
namespace {

constexpr size_t kShownBytes = ExportLines::kLineStart;
constexpr uint64_t kHighBits = 0x8080808080808080ull;

std::string Start(std::string_view text) { return std::string(text.substr(0, kShownBytes)); }

}  // namespace

// Whether text read so far is UTF-8 and holds more than ASCII: the sign of
// an export saved as UTF-8 without a mark. One byte that starts no valid
// sequence, and the text is not UTF-8 at all.
class ExportSurveyor::Utf8Evidence {
 public:
  void Feed(const ExportLine& line) {
    if (!valid_ || line.ascii) return;
    const std::string_view text = line.text();
    for (size_t i = 0; i < text.size();) {
      // Most of an export is ASCII: eight bytes at a time past it.
      while (text.size() - i >= 8 && (scan::Load(text.data() + i) & kHighBits) == 0) {
        i += 8;
      }
      if (i == text.size()) break;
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
  std::string& first_text() { return first_text_; }

 private:
  bool valid_ = true;
  uint64_t first_line_ = 0;
  std::string first_text_;
};

bool IsAboutWholeExport(ExportWarning::Kind kind) {
  return kind == ExportWarning::Kind::kQuoteOpen || kind == ExportWarning::Kind::kUtf8AsAnsi;
}

void ExportChecker::Check(const ExportLine& line, std::vector<ExportWarning>* out) {
  if (line.index == 0) {
    header_columns_ = line.columns;
    return;
  }
  if (line.length < kShortestContactLine) {
    if (IsSkippedLine(line.length)) {
      out->push_back({ExportWarning::Kind::kShortLine, line.physical_line, line.columns,
                      header_columns_, line.length, 0, line.index, Start(line.text())});
    }
    return;
  }
  if (line.columns != header_columns_ && first_mismatch_ == 0) {
    first_mismatch_ = line.physical_line;
  }
  ExportWarning::Kind kind;
  if (ManyColumns(line.columns, header_columns_)) {
    kind = ExportWarning::Kind::kManyColumns;
  } else if (line.columns < header_columns_) {
    kind = ExportWarning::Kind::kFewColumns;
  } else {
    return;
  }
  out->push_back({kind, line.physical_line, line.columns, header_columns_, line.length, 0,
                  line.index, Start(line.text())});
}

void ExportChecker::Finish(const ExportLines& lines, std::vector<ExportWarning>* out) const {
  if (!lines.quote_open()) return;
  ExportWarning w{ExportWarning::Kind::kQuoteOpen, lines.quote_physical_line(), 0, 0, 0,
                  first_mismatch_, 0, lines.quote_line_start()};
  out->insert(out->begin(), std::move(w));
}

ExportSurveyor::ExportSurveyor() : utf8_(std::make_unique<Utf8Evidence>()) {}

ExportSurveyor::~ExportSurveyor() = default;

void ExportSurveyor::Feed(std::string_view bytes) {
  lines_.Feed(bytes.data(), bytes.size(), [this](const ExportLine& line) { OnLine(line); });
}

void ExportSurveyor::FeedAndClean(char* data, size_t n, LineBreakCleaner& pass, ByteSink& out) {
  lines_.Feed(data, n, [this](const ExportLine& line) { OnLine(line); }, &pass);
  pass.Apply(data, n, lines_.quote_open(), out);
}

void CleanAndSurvey(ByteSource& source, ByteSink& sink, ExportSurveyor& surveyor) {
  std::vector<char> buffer(kPassBlockSize);
  LineBreakCleaner pass;
  while (const size_t got = source.ReadSome(buffer.data(), buffer.size())) {
    surveyor.FeedAndClean(buffer.data(), got, pass, sink);
  }
}

bool IsSkippedLine(size_t length) { return length != 0 && length < kShortestContactLine; }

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
  if (line.length < kShortestContactLine) {
    if (IsSkippedLine(line.length)) ++survey_.short_skipped;
    return;
  }
  ++survey_.contacts;
  if (first_contact_ == 0) {
    first_contact_ = line.physical_line;
    first_contact_text_ = Start(line.text());
  }
  if (line.columns > 1) split_ = true;
  if (last_count_ == nullptr || line.columns != last_columns_) {
    last_columns_ = line.columns;
    last_count_ = &column_counts_[line.columns];  // the map's nodes stay where they are
  }
  if (last_count_->lines++ == 0) last_count_->first = line.physical_line;
}

ExportSurvey ExportSurveyor::Finish(ExportForm form) {
  lines_.End([this](const ExportLine& line) { OnLine(line); });
  checker_.Finish(lines_, &survey_.warnings);
  survey_.form = form;
  if (utf8_->multibyte_utf8()) {
    survey_.utf8_line = utf8_->first_line();
    survey_.utf8_text = std::move(utf8_->first_text());
  }

  // Merged lines have far more columns than the header, and than most
  // contact lines: a header shorter than the lines under it merges nothing.
  size_t most_lines = 0, most = 0;
  for (const auto& [columns, count] : column_counts_) {
    if (count.lines > most_lines) {
      most_lines = count.lines;
      most = columns;
    }
  }
  const size_t usual = std::max(checker_.header_columns(), most);
  // The trouble starts on the first line whose columns are not the usual
  // number: a stray quote cuts its own line short before it merges any.
  uint64_t first_many = 0, first_odd = 0;
  size_t first_many_columns = 0;
  for (const auto& [columns, count] : column_counts_) {
    if (columns != usual && (first_odd == 0 || count.first < first_odd)) first_odd = count.first;
    if (!ExportChecker::ManyColumns(columns, usual)) continue;
    if (first_many == 0 || count.first < first_many) {
      first_many = count.first;
      first_many_columns = columns;
    }
  }

  // Merged contacts first: a stray quote makes the other troubles too.
  ExportShape& shape = survey_.shape;
  if (lines_.quote_open()) {
    shape.problem = ExportShape::Problem::kQuoteOpen;
    shape.line = first_odd != 0 ? first_odd : lines_.quote_physical_line();
  } else if (first_many != 0) {
    shape.problem = ExportShape::Problem::kMerged;
    shape.line = first_odd;
    shape.merged_line = first_many;
    shape.columns = first_many_columns;
    shape.header_columns = checker_.header_columns();
  } else if (survey_.contacts == 0) {
    shape.problem = ExportShape::Problem::kNoContacts;
  } else if (!split_) {
    // A comma-delimited file saved again without its quotes still has its
    // commas; one without a single one between values is some other kind.
    shape.problem = ExportShape::Problem::kNotCommaDelimited;
    shape.line = first_contact_;
    const std::string& t = first_contact_text_;
    if (t.find(';') != std::string::npos) shape.delimiter = ';';
    else if (t.find('\t') != std::string::npos) shape.delimiter = '\t';
  }
  return std::move(survey_);
}

StringEncoding ChooseEncoding(const ExportSurvey& survey, std::optional<StringEncoding> asked) {
  return ChooseEncoding(survey.form, survey.utf8_line != 0, asked);
}

void ReadIn(ExportSurvey& survey, StringEncoding encoding) {
  survey.encoding = encoding;
  for (ExportWarning& w : survey.warnings) w.encoding = encoding;
  // First of all: read in the wrong encoding, every other line's text is
  // off too.
  if (encoding == StringEncoding::kAnsi && survey.utf8_line != 0) {
    ExportWarning w{ExportWarning::Kind::kUtf8AsAnsi, survey.utf8_line, 0, 0, 0, 0, 0,
                    survey.utf8_text, StringEncoding::kAnsi};
    survey.warnings.insert(survey.warnings.begin(), std::move(w));
  }
}

ExportSurvey SurveyExport(ByteSource& file, std::optional<StringEncoding> asked) {
  ExportSource source(file);
  if (source.form() == ExportForm::kUtf16) {
    ExportSurvey survey;
    survey.form = ExportForm::kUtf16;
    return survey;
  }
  ExportSurveyor surveyor;
  std::vector<char> buffer(1 << 16);
  while (const size_t got = source.ReadSome(buffer.data(), buffer.size())) {
    surveyor.Feed(std::string_view(buffer.data(), got));
  }
  ExportSurvey survey = surveyor.Finish(source.form());
  ReadIn(survey, ChooseEncoding(survey, asked));
  return survey;
}

}  // namespace quenlow
