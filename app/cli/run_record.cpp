#include "app/cli/run_record.h"

#include <nlohmann/json.hpp>

#include "app/cli/progress.h"
#include "app/cli/text_out.h"

namespace quenlow::cli {
namespace {

using Json = nlohmann::ordered_json;

std::string Dump(const Json& j) { return j.dump(-1, ' ', false, Json::error_handler_t::replace); }

// The JSON Lines rows that say which export a report belongs to.
Json ExportRow(const char* outcome, const std::string& path, const ExportPrint& print) {
  Json j;
  j["outcome"] = outcome;
  j["export"] = path;
  j["size"] = print.size;
  j["sha256"] = print.sha256;
  return j;
}

}  // namespace

RunRecord::RunRecord(const std::string& export_path, Format format, Progress* progress,
                     std::FILE* warnings_out, FileSystem& files)
    : export_path_(export_path), warnings_out_(warnings_out), files_(files), format_(format),
      progress_(progress) {}

RunRecord::~RunRecord() = default;

bool RunRecord::PrintExport(ExportPrint* print, std::string* error) {
  FileStatus status;
  InputFile in(files_, status);
  if (in.Open(export_path_, FileSystem::OpenMode::kReadShared) && PrintFile(in, status, print)) {
    return true;
  }
  *error = "Quenlow cannot read the export " + export_path_ + ": " + StatusText(status.Take()) + ".";
  return false;
}

bool RunRecord::ProtectReport(WriteGuard& guard, FileIdentity* id, std::string* error) {
  if (report_->Identify(id)) {
    guard.Protect(FileRole::kReport, *id, report_path_);
    return true;
  }
  *error = "Quenlow cannot tell which file the report " + report_path_ + " is: " +
           StatusText(report_status_.Take()) + ".";
  return false;
}

bool RunRecord::OpenReport(const std::string& path, WriteGuard& guard, std::string* error) {
  report_path_ = path;
  report_ = std::make_unique<OutputFile>(files_, report_status_);
  quenlow::Refusal refusal;
  if (!report_->Create(path, guard, FileRole::kReport, &refusal)) {
    const int code = report_status_.Take();
    *error = code == kStatusProtected
                 ? RefusalText(refusal)
                 : "Quenlow cannot write the report " + path + ": " + StatusText(code) + ".";
    report_.reset();
    return false;
  }
  FileIdentity id;
  if (report_->Identify(&id)) guard.Protect(FileRole::kReport, id, path);
  if (format_ == Format::kCsv) Emit("line,display_name,outcome,failed_fields,errors,warnings\n");
  // Whose report this is (the export row) follows once the pass has read
  // the export, before any contact is posted.
  if (!failure_.empty()) {
    *error = failure_;
    return false;
  }
  return true;
}

bool RunRecord::ResumeReport(const std::string& path, WriteGuard& guard, bool post_in_doubt,
                             std::vector<std::string>* notes, std::string* error) {
  report_path_ = path;
  resumed_ = true;
  post_in_doubt_ = post_in_doubt;
  ExportPrint now;
  if (!PrintExport(&now, error)) return false;
  resumed_print_ = now;
  auto give_up = [&](std::string why) {
    *error = std::move(why);
    report_.reset();  // nothing was written to it
    return false;
  };
  const std::string refused = "Quenlow will not resume from " + path + ": ";
  report_ = std::make_unique<OutputFile>(files_, report_status_);
  quenlow::Refusal refusal;
  if (!report_->Create(path, guard, FileRole::kReport, &refusal, OutputFile::Start::kAppend)) {
    const int code = report_status_.Take();
    return give_up(code == kStatusProtected
                       ? RefusalText(refusal)
                       : "Quenlow cannot resume from the report " + path + ": " +
                             StatusText(code) + ".");
  }
  FileIdentity id;
  if (!ProtectReport(guard, &id, error)) return give_up(*error);
  // Read through a handle of its own, which must reach the file appended to.
  FileStatus read_status;
  InputFile in(files_, read_status);
  FileIdentity read_id;
  if (!in.Open(path, FileSystem::OpenMode::kReadShared) || !in.Identify(&read_id)) {
    return give_up("Quenlow cannot read the report " + path + ": " +
                   StatusText(read_status.Take()) + ".");
  }
  if (!(read_id == id)) return give_up(refused + "it was replaced while it was being opened.");
  std::string why;
  if (!history_.Read(in, &why)) {
    return give_up(refused + why + ", so it is no report of a run Quenlow wrote.");
  }
  if (read_status.Peek() != kStatusOk) {
    return give_up("Quenlow cannot read the report " + path + ": " +
                   StatusText(read_status.Take()) + ".");
  }
  if (!(history_.print() == now)) {
    return give_up(refused + "it is the report of another export (" +
                   DescribePrint(history_.print()) + "), not of " + export_path_ + " (" +
                   DescribePrint(now) + "). Nothing was posted.");
  }
  format_ = history_.format();
  for (const std::string& row : history_.ignored()) notes->push_back("Report: " + row + ".");

  const auto in_doubt = history_.InDoubt();
  const std::string again = post_in_doubt ? "posted again (--resume-in-doubt post)"
                                          : "not posted again; --resume-in-doubt post posts it "
                                            "again";
  Emit(history_.mend());
  std::string doubt_lines;
  for (const auto& [line, name] : in_doubt) {
    doubt_lines += (doubt_lines.empty() ? "" : " ") + std::to_string(line);
  }
  if (format_ == Format::kCsv) {
    std::string text = DescribePrint(now) + "; posted by earlier runs " +
                       std::to_string(history_.posted_count()) + "; in doubt " +
                       std::to_string(in_doubt.size());
    if (!in_doubt.empty()) text += " (line " + doubt_lines + ")";
    Emit("," + CsvField(export_path_) + ",resume,," + CsvField(text) + ",\n");
  } else {
    Json j = ExportRow("resume", export_path_, now);
    j["posted_by_earlier_runs"] = history_.posted_count();
    Json lines = Json::array();
    for (const auto& entry : in_doubt) lines.push_back(entry.first);
    j["in_doubt"] = std::move(lines);
    Emit(Dump(j) + "\n");
  }
  const std::string doubt =
      "its run ended while it was being posted, so it may or may not be in the address book; ";
  for (const auto& [line, name] : in_doubt) {
    display_name_ = name;
    refusals_.clear();
    warnings_.clear();
    Row(line, "in doubt", doubt + again);
    notes->push_back("In doubt: line " + std::to_string(line) + ", " + name + ": " + doubt +
                     again + ".");
  }
  display_name_.clear();
  if (!failure_.empty()) return give_up(failure_);
  return true;
}

void RunRecord::Emit(const std::string& text) {
  if (!report_ || !failure_.empty()) return;
  report_->WriteAll(text.data(), text.size());
  if (!report_->Flush()) WriteFailed();
}

void RunRecord::WriteFailed() {
  if (!failure_.empty()) return;
  failure_ = "Quenlow could not write the report " + report_path_ + ": " +
             StatusText(report_status_.Take()) + ".";
}

bool RunRecord::Failed(std::string* why) {
  if (failure_.empty()) return false;
  *why = failure_ +
         " The run stopped before its next contact; only the last contact sent may lack the "
         "row with its outcome.";
  return true;
}

void RunRecord::Seek(uint64_t line) {
  // Asked once whether to post a line and then told it is posted: the
  // warnings found on the way stay with it.
  if (sought_ && seek_line_ == line) return;
  sought_ = true;
  seek_line_ = line;
  warnings_.clear();
  physical_ = survey_.starts.Find(line);
  // The line-bound warnings are in line order; those about the whole
  // export have no row of their own.
  const std::vector<ExportWarning>& all = survey_.warnings;
  for (; next_warning_ < all.size(); ++next_warning_) {
    const ExportWarning& w = all[next_warning_];
    if (IsAboutWholeExport(w.kind)) continue;
    if (w.line_index > line) break;
    if (w.line_index == line) warnings_.push_back(w);
  }
}

void RunRecord::OnEncoding(StringEncoding encoding) { encoding_ = encoding; }

void RunRecord::OnExportMark(std::string_view mark) {
  // The first of the export's bytes the pass reads; the mark is part of
  // them, though not of its text.
  sha256_ = std::make_unique<Sha256>();
  export_size_ = 0;
  sha256_->Update(mark);
  export_size_ += mark.size();
}

void RunRecord::OnExportBytes(std::string_view bytes) {
  if (sha256_) sha256_->Update(bytes);
  export_size_ += bytes.size();
}

void RunRecord::OnSurvey(ExportSurvey survey) {
  survey_ = std::move(survey);
  // Before anything is posted, so a warning can still stop a person who
  // watches, and beside the message when the run refuses the export.
  if (warnings_out_) PrintWarnings(survey_.warnings, warnings_out_);
}

void RunRecord::OnCleaned() {
  ExportPrint print;
  print.size = export_size_;
  if (sha256_) print.sha256 = sha256_->HexDigest();
  sha256_.reset();
  if (resumed_) {
    // The report was taken for the export as it was read then; one changed
    // since would have other lines under the same numbers.
    if (!(print == resumed_print_) && failure_.empty()) {
      failure_ = "Quenlow will not resume from " + report_path_ + ": the export " + export_path_ +
                 " changed while the run began (" + DescribePrint(resumed_print_) + ", then " +
                 DescribePrint(print) + "). Nothing was posted.";
    }
  } else if (format_ == Format::kCsv) {
    // Whose report this is, for a run resumed from it.
    Emit("," + CsvField(export_path_) + ",export,," + CsvField(DescribePrint(print)) + ",\n");
  } else {
    Emit(Dump(ExportRow("export", export_path_, print)) + "\n");
  }
  // The clock starts with the posting, the part the rate is about.
  if (progress_) progress_->Start(survey_.contacts);
}

void RunRecord::OnSkipped(uint64_t line, std::string_view text) {
  if (text.empty()) return;  // blank lines are no loss
  Seek(line);
  ++counts_.skipped;
  // An earlier run's row says so already.
  if (resumed_ && history_.StateOf(Physical()) == ReportHistory::State::kShort) return;
  display_name_.clear();
  refusals_.clear();
  Row(Physical(), "skipped", "too short for a contact (" + std::to_string(text.size()) + " bytes)");
}

bool RunRecord::ShouldPost(uint64_t line) {
  if (!resumed_) return true;
  Seek(line);
  if (Physical() == 0) {
    // Without the export's line there is no telling whether it was posted:
    // the run stops before this contact rather than risk it twice.
    if (failure_.empty()) {
      failure_ = "Quenlow could not tell where line " + std::to_string(line) +
                 " of the cleaned copy starts in the export " + export_path_ +
                 ", so not which contacts the report " + report_path_ + " shows as posted.";
    }
    return true;
  }
  bool post = true;
  switch (history_.StateOf(Physical())) {
    case ReportHistory::State::kPosted:
      ++counts_.already_posted;
      post = false;
      break;
    case ReportHistory::State::kPosting:
    case ReportHistory::State::kInDoubt:
      ++counts_.in_doubt;
      post = post_in_doubt_;
      break;
    default:
      break;
  }
  if (!post) {
    ++done_;
    if (progress_) progress_->Tick(done_);
  }
  return post;
}

void RunRecord::OnContact(uint64_t line, std::string_view display_name) {
  Seek(line);
  refusals_.clear();
  // On its way to the disk before the entry is asked for: a run that ends
  // during the call leaves this row without an outcome, which is how a
  // contact in doubt is found.
  sent_name_ = display_name;
  Row(Physical(), "posting", "", false);
  sent_name_ = {};
}

void RunRecord::OnFieldRefused(std::string_view field, std::string_view error) {
  refusals_.push_back({std::string(field), AnsiToUtf8(error)});
}

void RunRecord::OnContactDone(std::string_view display_name, std::string_view error) {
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
  sent_name_ = display_name;
  Row(Physical(), outcome, AnsiToUtf8(error));
  sent_name_ = {};
  ++done_;
  if (progress_) progress_->Tick(done_);
}

void RunRecord::OnContactInDoubt(std::string_view display_name, std::string_view error) {
  // Posting it again could make it twice, leaving it out could lose it:
  // the person decides, when the run is resumed from this report.
  ++counts_.in_doubt;
  sent_name_ = display_name;
  Row(Physical(), "in doubt",
      "the answer to entries.Add was lost (" + AnsiToUtf8(error) +
          "), so the entry may or may not be in the address book");
  sent_name_ = {};
  ++done_;
  if (progress_) progress_->Tick(done_);
}

void RunRecord::AppendName(std::string& row) {
  const bool csv = format_ == Format::kCsv;
  if (sent_name_.data() == nullptr) {
    // A name from an earlier report may hold bytes that are no UTF-8,
    // which the JSON library replaces.
    if (csv) AppendCsvField(row, display_name_);
    else row += Dump(Json(display_name_));
    return;
  }
  // The run's own text, converted and escaped a piece at a time and sent
  // on as the row grows, so that a long name is not held again here.
  AppendValue(row, encoding_, sent_name_, csv ? ValueForm::kCsv : ValueForm::kJson, [&] {
    if (row.size() >= kRowSpill) {
      Emit(row);
      row.clear();
    }
    return failure_.empty();
  });
}

void RunRecord::Row(uint64_t physical, const char* outcome, const std::string& error,
                    bool with_details) {
  if (!report_ || !failure_.empty()) return;
  static const std::vector<Refusal> kNoRefusals;
  static const std::vector<ExportWarning> kNoWarnings;
  const std::vector<Refusal>& refusals = with_details ? refusals_ : kNoRefusals;
  const std::vector<ExportWarning>& line_warnings = with_details ? warnings_ : kNoWarnings;
  if (format_ == Format::kCsv) {
    std::string fields, errors, warnings;
    for (const Refusal& r : refusals) {
      fields += (fields.empty() ? "" : "; ") + r.field;
      errors += (errors.empty() ? "" : "; ") + r.field + ": " + r.error;
    }
    if (!error.empty()) errors = error;
    for (const ExportWarning& w : line_warnings) warnings += (warnings.empty() ? "" : "; ") + Describe(w);
    std::string row = physical ? std::to_string(physical) : std::string();
    row += ',';
    AppendName(row);
    row += ',';
    row += outcome;
    for (const std::string* field : {&fields, &errors, &warnings}) {
      row += ',';
      AppendCsvField(row, *field);
    }
    row += '\n';
    Emit(row);
  } else {
    // The line and the name first, as the JSON library would order them;
    // the name is written on its own so that a long one is not copied.
    Json j;
    j["outcome"] = outcome;
    if (!error.empty()) j["error"] = error;
    if (!refusals.empty()) {
      Json refused = Json::array();
      for (const Refusal& r : refusals) refused.push_back({{"field", r.field}, {"error", r.error}});
      j["failed_fields"] = std::move(refused);
    }
    if (!line_warnings.empty()) {
      Json warnings = Json::array();
      for (const ExportWarning& w : line_warnings) warnings.push_back(Describe(w));
      j["warnings"] = std::move(warnings);
    }
    std::string row = "{";
    if (physical) row += "\"line\":" + std::to_string(physical) + ",";
    row += "\"display_name\":";
    AppendName(row);
    row += ',';
    row.append(Dump(j), 1);
    row += '\n';
    Emit(row);
  }
}

bool RunRecord::Finish(int exit_status, const std::string& ending, std::string* error) {
  if (!report_) return true;
  const ExportSurvey& survey = survey_;
  uint64_t quote_warnings = 0;
  Json warnings = Json::array();
  std::string warning_text;
  for (const ExportWarning& w : survey.warnings) {
    warnings.push_back(Describe(w));
    if (IsAboutWholeExport(w.kind)) {
      ++quote_warnings;
      warning_text += (warning_text.empty() ? "" : "; ") + Describe(w);
    }
  }
  if (format_ == Format::kCsv) {
    const std::string counts =
        "posted " + std::to_string(counts_.posted) + ", posted without some fields " +
        std::to_string(counts_.partial) + ", not posted " + std::to_string(counts_.not_posted) +
        ", skipped " + std::to_string(counts_.skipped) +
        (resumed_ || counts_.in_doubt > 0 ? ", already posted " + std::to_string(counts_.already_posted) +
                        ", in doubt " + std::to_string(counts_.in_doubt)
                  : std::string()) +
        ", warnings " +
        std::to_string(survey.warnings.size()) + "; exit status " + std::to_string(exit_status) +
        "; " + ending;
    // Line-bound warnings are in their rows already; the open quote has none.
    Emit(",,summary,," + CsvField(counts) + "," + CsvField(warning_text) + "\n");
  } else {
    Json j;
    j["outcome"] = "summary";
    j["posted"] = counts_.posted;
    j["posted_without_some_fields"] = counts_.partial;
    j["not_posted"] = counts_.not_posted;
    j["skipped"] = counts_.skipped;
    j["contacts_in_export"] = survey.contacts;
    j["already_posted"] = counts_.already_posted;
    j["in_doubt"] = counts_.in_doubt;
    j["warnings"] = std::move(warnings);
    j["exit_status"] = exit_status;
    j["ending"] = ending;
    Emit(Dump(j) + "\n");
  }
  // A close can fail too (a disk that took the bytes only into its cache).
  report_->Close();
  if (failure_.empty() && report_status_.Peek() != kStatusOk) WriteFailed();
  report_.reset();
  if (failure_.empty()) return true;
  *error = failure_;
  return false;
}

}  // namespace quenlow::cli
