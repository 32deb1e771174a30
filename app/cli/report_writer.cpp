/*
 * Builds the report's rows as text, in CSV or JSON Lines, and hands them to the callback the
 * writer was made with. A new report starts with the header and the export row, a resumed one with
 * the resume row; line rows follow, then the summary. The writers hold nothing but the callback,
 * so keeping that order is the caller's part. A row goes out in one call unless a long name from
 * the run itself splits it: AppendName then sends the row piece by piece, and the row's method
 * sends the rest.
 */
#include "app/cli/report_writer.h"

#include <nlohmann/json.hpp>

#include "app/cli/report_schema.h"

namespace quenlow::cli {
namespace {

using Json = nlohmann::ordered_json;

// Bytes that are not UTF-8 are replaced, where the library's default would throw in the middle of
// a run. The indent of -1 keeps an object on one line, which JSON Lines depends on.
std::string Dump(const Json& j) { return j.dump(-1, ' ', false, Json::error_handler_t::replace); }

std::string CountsText(const RunCounts& c, const ExportSurvey& survey, bool resumed,
                       int exit_status, const std::string& ending) {
  std::string text = "posted " + std::to_string(c.posted) + ", posted without some fields " +
                     std::to_string(c.partial) + ", not posted " + std::to_string(c.not_posted) +
                     ", skipped " + std::to_string(c.skipped);
  // A resumed run states these two counts even at zero; any other run states them only once a
  // contact is in doubt.
  if (resumed || c.in_doubt > 0) {
    text += ", already posted " + std::to_string(c.already_posted) + ", in doubt " +
            std::to_string(c.in_doubt);
  }
  return text + ", warnings " + std::to_string(survey.warning_count()) + "; exit status " +
         std::to_string(exit_status) + "; " + ending;
}

class CsvReportWriter : public ReportWriter {
 public:
  explicit CsvReportWriter(Emit emit) : ReportWriter(std::move(emit)) {}
  Format format() const override { return Format::kCsv; }

  void Header() override { Out(std::string(report::kCsvHeader) + "\n"); }

  void ExportRow(const std::string& export_path, const ExportFingerprint& fingerprint) override {
    Out(RunRow(report::kExport, CsvField(export_path), DescribeFingerprint(fingerprint), ""));
  }

  void ResumeRow(std::string_view cut_row_ending, const std::string& export_path,
                 const ExportFingerprint& now, uint64_t posted_earlier,
                 const std::map<uint64_t, std::string>& in_doubt) override {
    std::string text = DescribeFingerprint(now) + "; posted by earlier runs " +
                       std::to_string(posted_earlier) + "; in doubt " +
                       std::to_string(in_doubt.size());
    if (!in_doubt.empty()) {
      // Built by appending: GCC 12 warns falsely (-Wrestrict, its bug
      // 105651) about "literal" + std::string at -O2 and above.
      text += " (line";
      for (const auto& entry : in_doubt) {
        text += ' ';
        text += std::to_string(entry.first);
      }
      text += ')';
    }
    Out(std::string(cut_row_ending) + RunRow(report::kResume, CsvField(export_path), text, ""));
  }

  void LineRow(uint64_t physical, std::string_view outcome, const RowName& name,
               const std::string& error, const std::vector<FieldRefusal>& refusals,
               const std::vector<ExportWarning>& warnings) override {
    std::string fields, errors, warning_text;
    // Refusals of "phone" for "bad" and "email" for "long" give the cells "phone; email" and
    // "phone: bad; email: long".
    for (const FieldRefusal& r : refusals) {
      fields += (fields.empty() ? "" : "; ") + r.field;
      errors += (errors.empty() ? "" : "; ") + r.field + ": " + r.error;
    }
    // An error about the whole contact takes the place of the reasons by field; the fields' names
    // stay in their own column.
    if (!error.empty()) errors = error;
    for (const ExportWarning& w : warnings) {
      warning_text += (warning_text.empty() ? "" : "; ") + Describe(w);
    }
    // An unknown line, 0, leaves the cell empty but keeps its comma, so the other columns stay in
    // place.
    std::string row = physical ? std::to_string(physical) : std::string();
    row += ',';
    // A long name may already have sent the start of the row and emptied the string. From here on
    // the code can only append: the string need not hold the whole row.
    AppendName(row, name, ValueForm::kCsv);
    row += ',';
    row += outcome;
    for (const std::string* field : {&fields, &errors, &warning_text}) {
      row += ',';
      AppendCsvField(row, *field);
    }
    row += '\n';
    Out(row);
  }

  void Summary(const RunCounts& counts, const ExportSurvey& survey, bool resumed,
               int exit_status, const std::string& ending) override {
    // Line-bound warnings are in their rows already; the open quote has none.
    std::string warning_text;
    for (const ExportWarning& w : survey.warnings) {
      if (IsAboutWholeExport(w.kind)) warning_text += (warning_text.empty() ? "" : "; ") + Describe(w);
    }
    // Line, name and failed fields stay empty; the counts go in the errors column, so the row has
    // six cells like the others.
    Out(",," + std::string(report::kSummary) + ",," +
        CsvField(CountsText(counts, survey, resumed, exit_status, ending)) + "," +
        CsvField(warning_text) + "\n");
  }

 private:
  // A row about the run rather than a line: no line, no outcome details.
  static std::string RunRow(std::string_view outcome, const std::string& name_cell,
                            const std::string& errors, const std::string& warnings) {
    // The name cell must come already escaped, as the callers do with CsvField, while the two
    // texts are escaped below. Escaping the path here as well would quote it twice.
    std::string row = ",";
    row += name_cell;
    row += ',';
    row += outcome;
    row += ",,";
    AppendCsvField(row, errors);
    row += ',';
    AppendCsvField(row, warnings);
    row += '\n';
    return row;
  }
};

class JsonlReportWriter : public ReportWriter {
 public:
  explicit JsonlReportWriter(Emit emit) : ReportWriter(std::move(emit)) {}
  Format format() const override { return Format::kJsonLines; }

  // Each object names its own members, so nothing stands before the first row.
  void Header() override {}

  void ExportRow(const std::string& export_path, const ExportFingerprint& fingerprint) override {
    Out(Dump(RunRow(report::kExport, export_path, fingerprint)) + "\n");
  }

  void ResumeRow(std::string_view cut_row_ending, const std::string& export_path,
                 const ExportFingerprint& now, uint64_t posted_earlier,
                 const std::map<uint64_t, std::string>& in_doubt) override {
    Json j = RunRow(report::kResume, export_path, now);
    j["posted_by_earlier_runs"] = posted_earlier;
    // Written even when empty, so a script finds the member in every resume row.
    Json lines = Json::array();
    for (const auto& entry : in_doubt) lines.push_back(entry.first);
    j["in_doubt"] = std::move(lines);
    Out(std::string(cut_row_ending) + Dump(j) + "\n");
  }

  void LineRow(uint64_t physical, std::string_view outcome, const RowName& name,
               const std::string& error, const std::vector<FieldRefusal>& refusals,
               const std::vector<ExportWarning>& warnings) override {
    // The line and the name first, as the JSON library would order them;
    // the name is written on its own so that a long one is not copied.
    Json j;
    j["outcome"] = outcome;
    // Members with nothing to say are left out, where CSV keeps an empty cell. An error and the
    // refused fields' reasons can stand side by side here.
    if (!error.empty()) j["error"] = error;
    if (!refusals.empty()) {
      Json refused = Json::array();
      // Two pairs that each begin with a string make the library build an object, not an array of
      // arrays.
      for (const FieldRefusal& r : refusals) refused.push_back({{"field", r.field}, {"error", r.error}});
      j["failed_fields"] = std::move(refused);
    }
    if (!warnings.empty()) {
      Json texts = Json::array();
      for (const ExportWarning& w : warnings) texts.push_back(Describe(w));
      j["warnings"] = std::move(texts);
    }
    std::string row = "{";
    if (physical) row += "\"line\":" + std::to_string(physical) + ",";
    row += "\"display_name\":";
    AppendName(row, name, ValueForm::kJson);
    row += ',';
    // Copying from position 1 drops the object's own opening brace, since the row has one already.
    // The outcome is always set, so a member always follows the comma:
    // {"line":7,"display_name":"Ann","outcome":"posted"}.
    row.append(Dump(j), 1);
    row += '\n';
    Out(row);
  }

  void Summary(const RunCounts& counts, const ExportSurvey& survey, bool, int exit_status,
               const std::string& ending) override {
    // Holds the line-bound warnings too, though their rows may have them already; the CSV summary
    // keeps only those about the whole export.
    Json warnings = Json::array();
    for (const ExportWarning& w : survey.warnings) warnings.push_back(Describe(w));
    Json j;
    j["outcome"] = report::kSummary;
    j["posted"] = counts.posted;
    j["posted_without_some_fields"] = counts.partial;
    j["not_posted"] = counts.not_posted;
    j["skipped"] = counts.skipped;
    j["contacts_in_export"] = survey.contacts;
    j["already_posted"] = counts.already_posted;
    j["in_doubt"] = counts.in_doubt;
    j["warnings"] = std::move(warnings);
    j["warnings_left_out"] = survey.warnings_left_out;
    j["exit_status"] = exit_status;
    j["ending"] = ending;
    Out(Dump(j) + "\n");
  }

 private:
  static Json RunRow(std::string_view outcome, const std::string& path,
                     const ExportFingerprint& fingerprint) {
    Json j;
    j["outcome"] = outcome;
    j["export"] = path;
    j["size"] = fingerprint.size;
    j["sha256"] = fingerprint.sha256;
    return j;
  }
};

}  // namespace

std::unique_ptr<ReportWriter> ReportWriter::For(Format format, Emit emit) {
  if (format == Format::kJsonLines) return std::make_unique<JsonlReportWriter>(std::move(emit));
  return std::make_unique<CsvReportWriter>(std::move(emit));
}

void ReportWriter::AppendName(std::string& row, const RowName& name, ValueForm form) {
  if (!name.from_run) {
    // A name from an earlier report may hold bytes that are no UTF-8,
    // which the JSON library replaces.
    if (form == ValueForm::kCsv) AppendCsvField(row, name.text);
    else row += Dump(Json(std::string(name.text)));
    return;
  }
  bool ok = true;
  // The callback sends the row whenever it has reached kLongText and then empties it, so memory
  // stays bounded however long the name. A failed write returns false to stop the conversion. What
  // is left in the row at the end is the caller's to send.
  AppendValue(row, TextPieces(name.encoding, name.text), form, [&] {
    if (row.size() >= kLongText) {
      ok = Out(row);
      row.clear();
    }
    return ok;
  });
}

}  // namespace quenlow::cli
