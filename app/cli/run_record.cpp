#include "app/cli/run_record.h"

#include "app/cli/progress.h"
#include "app/cli/report_schema.h"
#include "app/cli/text_out.h"
#include "conversion/user_texts.h"

namespace quenlow::cli {

RunRecord::RunRecord(const std::string& export_path, Format format, Progress* progress,
                     std::FILE* warnings_out, const RunTally& tally, FileSystem& files)
    : export_path_(export_path),
      warnings_out_(warnings_out),
      files_(files),
      format_(format),
      progress_(progress),
      tally_(tally) {}

RunRecord::~RunRecord() = default;

void RunRecord::MakeWriter() {
  writer_ = ReportWriter::For(format_, [this](const std::string& text) { return Emit(text); });
}

bool RunRecord::ReadExport(ExportFacts* facts, std::string* error) {
  FileStatus status;
  InputFile in(files_, status);
  if (in.Open(export_path_, FileSystem::OpenMode::kReadShared) &&
      ReadExportFacts(in, status, facts)) {
    return true;
  }
  *error = cli_text::CannotReadExport(export_path_, status.Take());
  return false;
}

bool RunRecord::ProtectReport(WriteGuard& guard, FileIdentity* id, std::string* error) {
  if (report_->Identify(id)) {
    guard.Protect(FileRole::kReport, *id, report_path_);
    return true;
  }
  *error = cli_text::CannotTellReport(report_path_, report_status_.Take());
  return false;
}

bool RunRecord::OpenReport(const std::string& path, WriteGuard& guard, std::string* error) {
  report_path_ = path;
  report_ = std::make_unique<OutputFile>(files_, report_status_);
  quenlow::WriteRefusal refusal;
  // Never over a file that is there: it may be the only record of what an
  // earlier run posted, or another file given in the report's place.
  if (!report_->Create(path, guard, FileRole::kReport, &refusal, OutputFile::Start::kNew)) {
    const int code = report_status_.Take();
    *error = code == kStatusProtected ? RefusalText(refusal)
                                      : cli_text::CannotWriteReport(path, code);
    if (code == kStatusProtected && refusal.why == quenlow::WriteRefusal::Why::kExists) {
      *error += cli_text::ResumeHint(path);
    }
    report_.reset();
    return false;
  }
  FileIdentity id;
  if (report_->Identify(&id)) guard.Protect(FileRole::kReport, id, path);
  MakeWriter();
  writer_->Header();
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
  auto resume = std::make_unique<ResumePolicy>(post_in_doubt);
  ExportFacts facts;
  if (!ReadExport(&facts, error)) return false;
  const ExportFingerprint& now = facts.fingerprint;
  resumed_fingerprint_ = now;
  auto give_up = [&](std::string why) {
    *error = std::move(why);
    report_.reset();  // nothing was written to it
    return false;
  };
  auto refused = [&path](std::string_view why) { return cli_text::WillNotResume(path, why); };
  report_ = std::make_unique<OutputFile>(files_, report_status_);
  quenlow::WriteRefusal refusal;
  if (!report_->Create(path, guard, FileRole::kReport, &refusal, OutputFile::Start::kAppend)) {
    const int code = report_status_.Take();
    return give_up(code == kStatusProtected ? RefusalText(refusal)
                                            : cli_text::CannotResumeFrom(path, code));
  }
  FileIdentity id;
  if (!ProtectReport(guard, &id, error)) return give_up(*error);
  // Read through a handle of its own, which must reach the file appended to.
  FileStatus read_status;
  InputFile in(files_, read_status);
  FileIdentity read_id;
  if (!in.Open(path, FileSystem::OpenMode::kReadShared) || !in.Identify(&read_id)) {
    return give_up(cli_text::CannotReadReport(path, read_status.Take()));
  }
  if (!(read_id == id)) return give_up(refused(cli_text::kReportReplaced));
  std::string why;
  if (!resume->Read(in, facts, &why)) {
    return give_up(refused(cli_text::NoWholeReport(why)));
  }
  if (read_status.Peek() != kStatusOk) {
    return give_up(cli_text::CannotReadReport(path, read_status.Take()));
  }
  const ReportHistory& history = resume->history();
  if (!(history.fingerprint() == now)) {
    return give_up(refused(cli_text::ReportOfAnotherExport(
        DescribeFingerprint(history.fingerprint()), export_path_, DescribeFingerprint(now))));
  }
  format_ = history.format();
  resume_ = std::move(resume);
  MakeWriter();
  for (const std::string& row : history.notes()) notes->push_back(cli_text::ReportNote(row));

  const auto in_doubt = history.InDoubt();
  // The cut row's ending and the resume row go in one write, so that a run
  // cut short once more leaves no row of its own between the two.
  writer_->ResumeRow(history.cut_row_ending(), export_path_, now, history.posted_count(),
                     in_doubt);
  const std::string doubt = resume_->InDoubtText();
  for (const auto& [line, name] : in_doubt) {
    display_name_ = name;
    refusals_.clear();
    warnings_.clear();
    Row(line, report::kInDoubt, doubt);
    notes->push_back(cli_text::InDoubtNote(line, name, doubt));
  }
  display_name_.clear();
  if (!failure_.empty()) {
    resume_.reset();
    return give_up(failure_);
  }
  return true;
}

bool RunRecord::Emit(const std::string& text) {
  if (!report_ || !failure_.empty()) return false;
  report_->WriteAll(text.data(), text.size());
  if (!report_->Flush()) WriteFailed();
  return failure_.empty();
}

void RunRecord::WriteFailed() {
  if (!failure_.empty()) return;
  failure_ = cli_text::CouldNotWriteReport(report_path_, report_status_.Take());
}

bool RunRecord::Failed(std::string* why) {
  if (failure_.empty()) return false;
  *why = cli_text::RunStoppedByReport(failure_);
  return true;
}

void RunRecord::Seek(uint64_t line) {
  // Asked once whether to post a line and then told it is posted: the
  // warnings found on the way stay with it.
  if (current_line_ == line) return;
  current_line_ = line;
  warnings_.clear();
  physical_ = tally_.ExportLine(line);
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
  // them, though not of its text. The fingerprint is for the report alone;
  // a run without one spends nothing on it.
  if (report_) sha256_ = std::make_unique<Sha256>();
  export_size_ = 0;
  if (sha256_) sha256_->Update(mark);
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
  if (warnings_out_) PrintWarnings(survey_, warnings_out_);
}

void RunRecord::OnCleaned() {
  ExportFingerprint fingerprint;
  fingerprint.size = export_size_;
  if (sha256_) fingerprint.sha256 = sha256_->HexDigest();
  sha256_.reset();
  if (resume_) {
    // The report was taken for the export as it was read then; one changed
    // since would have other lines under the same numbers.
    if (!(fingerprint == resumed_fingerprint_) && failure_.empty()) {
      failure_ = cli_text::WillNotResume(
          report_path_, cli_text::ExportChangedMeanwhile(export_path_,
                                                         DescribeFingerprint(resumed_fingerprint_),
                                                         DescribeFingerprint(fingerprint)));
    }
  } else if (writer_) {
    writer_->ExportRow(export_path_, fingerprint);  // whose report this is
  }
  // The clock starts with the posting, the part the rate is about.
  if (progress_) progress_->Start(survey_.contacts);
}

void RunRecord::OnSkipped(uint64_t line, std::string_view text) {
  if (!IsSkippedLine(text)) return;
  Seek(line);
  // An earlier run's row says so already.
  if (resume_ && !resume_->NeedsSkippedRow(Physical())) return;
  display_name_.clear();
  refusals_.clear();
  Row(Physical(), report::kSkipped, cli_text::ShortLineRow(text.size()));
}

bool RunRecord::ShouldPost(uint64_t line) {
  if (!resume_) return true;
  Seek(line);
  if (Physical() == 0) {
    // Without the export's line there is no telling whether it was posted:
    // the run stops before this contact rather than risk it twice.
    if (failure_.empty()) {
      failure_ = cli_text::LineStartUnknown(line, export_path_, report_path_);
    }
    return true;
  }
  const bool post = resume_->ShouldPost(Physical());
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
  Row(Physical(), report::kPosting, "", false);
  sent_name_ = {};
  // On the disk itself, not only in the system's cache: a row a power cut
  // took back would let a resume post this contact a second time.
  if (report_ && failure_.empty() && !report_->Sync()) WriteFailed();
}

void RunRecord::OnFieldRefused(std::string_view field, std::string_view error) {
  refusals_.push_back({std::string(field), AnsiToUtf8(error)});
}

void RunRecord::OnContactDone(std::string_view display_name, std::string_view error) {
  std::string_view outcome = report::kPosted;
  if (!error.empty()) {
    outcome = report::kNotPosted;
  } else if (!refusals_.empty()) {
    outcome = report::kPartial;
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
  sent_name_ = display_name;
  Row(Physical(), report::kInDoubt, cli_text::AnswerLostRow(AnsiToUtf8(error)));
  sent_name_ = {};
  ++done_;
  if (progress_) progress_->Tick(done_);
}

void RunRecord::Row(uint64_t physical, std::string_view outcome, const std::string& error,
                    bool with_details) {
  if (!report_ || !writer_ || !failure_.empty()) return;
  static const std::vector<FieldRefusal> kNoRefusals;
  static const std::vector<ExportWarning> kNoWarnings;
  RowName name;
  if (sent_name_.data() != nullptr) {
    name = {sent_name_, encoding_, true};
  } else {
    name = {display_name_, StringEncoding::kUtf8, false};
  }
  writer_->LineRow(physical, outcome, name, error, with_details ? refusals_ : kNoRefusals,
                   with_details ? warnings_ : kNoWarnings);
}

RunCounts RunRecord::counts() const {
  RunCounts c;
  c.posted = tally_.whole();
  c.partial = tally_.partial();
  c.not_posted = tally_.not_posted();
  c.skipped = tally_.short_lines();
  c.in_doubt = tally_.in_doubt();
  if (resume_) {
    c.already_posted = resume_->already_posted();
    c.in_doubt += resume_->in_doubt();
  }
  return c;
}

bool RunRecord::Finish(int exit_status, const std::string& ending, std::string* error) {
  if (!report_) return true;
  if (writer_) writer_->Summary(counts(), survey_, resume_ != nullptr, exit_status, ending);
  // A close can fail too (a disk that took the bytes only into its cache).
  report_->Close();
  if (failure_.empty() && report_status_.Peek() != kStatusOk) WriteFailed();
  report_.reset();
  if (failure_.empty()) return true;
  *error = failure_;
  return false;
}

}  // namespace quenlow::cli
