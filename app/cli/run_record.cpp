#include "app/cli/run_record.h"

#include <nlohmann/json.hpp>

#include "app/cli/progress.h"
#include "app/cli/text_out.h"

namespace quenlow::cli {
namespace {

using Json = nlohmann::ordered_json;

std::string Dump(const Json& j) { return j.dump(-1, ' ', false, Json::error_handler_t::replace); }

}  // namespace

RunRecord::RunRecord(const std::string& export_path, std::FILE* report, Format format,
                     Progress* progress)
    : status_(std::make_unique<FileStatus>()), report_(report), format_(format),
      progress_(progress) {
  export_ = std::make_unique<InputFile>(FileSystem::Native(), *status_);
  if (export_->Open(export_path, FileSystem::OpenMode::kReadShared)) {
    lines_ = std::make_unique<ExportLines>(*export_);
  }
  if (report_ && format_ == Format::kCsv) {
    std::fputs("line,display_name,outcome,failed_fields,errors,warnings\n", report_);
    std::fflush(report_);
  }
}

RunRecord::~RunRecord() = default;

void RunRecord::Seek(uint64_t line) {
  warnings_.clear();
  if (!lines_) return;
  while (!have_line_ || current_.index < line) {
    std::vector<ExportWarning> found;
    if (!lines_->Next(&current_)) {
      lines_.reset();
      have_line_ = false;
      return;
    }
    have_line_ = true;
    checker_.Check(current_, &found);
    if (current_.index == line) warnings_ = std::move(found);
  }
}

void RunRecord::OnCleaned() {
  // The clock starts with the posting, the part the rate is about.
  if (progress_) progress_->Start(total_);
}

void RunRecord::OnSkipped(uint64_t line, std::string_view text) {
  if (text.empty()) return;  // blank lines are no loss
  Seek(line);
  ++counts_.skipped;
  display_name_.clear();
  refusals_.clear();
  Row("skipped", "too short for a contact (" + std::to_string(text.size()) + " bytes)");
}

void RunRecord::OnContact(uint64_t line, std::string_view display_name) {
  Seek(line);
  display_name_ = AnsiToUtf8(display_name);
  refusals_.clear();
}

void RunRecord::OnFieldRefused(std::string_view field, std::string_view error) {
  refusals_.push_back({std::string(field), AnsiToUtf8(error)});
}

void RunRecord::OnContactDone(std::string_view error) {
  const char* outcome = "posted";
  if (!error.empty()) {
    outcome = "not posted";
    ++counts_.not_posted;
  } else if (!refusals_.empty()) {
    outcome = "posted without some fields";
    ++counts_.partial;
  } else {
    ++counts_.posted;
  }
  Row(outcome, AnsiToUtf8(error));
  ++done_;
  if (progress_) progress_->Tick(done_);
}

void RunRecord::Row(const char* outcome, const std::string& error) {
  if (!report_) return;
  const uint64_t physical = have_line_ ? current_.physical_line : 0;
  if (format_ == Format::kCsv) {
    std::string fields, errors, warnings;
    for (const Refusal& r : refusals_) {
      fields += (fields.empty() ? "" : "; ") + r.field;
      errors += (errors.empty() ? "" : "; ") + r.field + ": " + r.error;
    }
    if (!error.empty()) errors = error;
    for (const ExportWarning& w : warnings_) warnings += (warnings.empty() ? "" : "; ") + Describe(w);
    std::string row = (physical ? std::to_string(physical) : std::string()) + "," +
                      CsvField(display_name_) + "," + outcome + "," + CsvField(fields) + "," +
                      CsvField(errors) + "," + CsvField(warnings) + "\n";
    std::fputs(row.c_str(), report_);
  } else {
    Json j;
    if (physical) j["line"] = physical;
    j["display_name"] = display_name_;
    j["outcome"] = outcome;
    if (!error.empty()) j["error"] = error;
    if (!refusals_.empty()) {
      Json refused = Json::array();
      for (const Refusal& r : refusals_) refused.push_back({{"field", r.field}, {"error", r.error}});
      j["failed_fields"] = std::move(refused);
    }
    if (!warnings_.empty()) {
      Json warnings = Json::array();
      for (const ExportWarning& w : warnings_) warnings.push_back(Describe(w));
      j["warnings"] = std::move(warnings);
    }
    std::fputs((Dump(j) + "\n").c_str(), report_);
  }
  std::fflush(report_);
}

void RunRecord::Finish(const ExportSurvey& survey, int exit_status, const std::string& ending) {
  if (!report_) return;
  uint64_t quote_warnings = 0;
  Json warnings = Json::array();
  std::string warning_text;
  for (const ExportWarning& w : survey.warnings) {
    warnings.push_back(Describe(w));
    if (w.kind == ExportWarning::Kind::kQuoteOpen) {
      ++quote_warnings;
      warning_text += (warning_text.empty() ? "" : "; ") + Describe(w);
    }
  }
  if (format_ == Format::kCsv) {
    const std::string counts =
        "posted " + std::to_string(counts_.posted) + ", posted without some fields " +
        std::to_string(counts_.partial) + ", not posted " + std::to_string(counts_.not_posted) +
        ", skipped " + std::to_string(counts_.skipped) + ", warnings " +
        std::to_string(survey.warnings.size()) + "; exit status " + std::to_string(exit_status) +
        "; " + ending;
    // Line-bound warnings are in their rows already; the open quote has none.
    std::fputs((",,summary,," + CsvField(counts) + "," + CsvField(warning_text) + "\n").c_str(),
               report_);
  } else {
    Json j;
    j["outcome"] = "summary";
    j["posted"] = counts_.posted;
    j["posted_without_some_fields"] = counts_.partial;
    j["not_posted"] = counts_.not_posted;
    j["skipped"] = counts_.skipped;
    j["contacts_in_export"] = survey.contacts;
    j["warnings"] = std::move(warnings);
    j["exit_status"] = exit_status;
    j["ending"] = ending;
    std::fputs((Dump(j) + "\n").c_str(), report_);
  }
  std::fflush(report_);
}

}  // namespace quenlow::cli
