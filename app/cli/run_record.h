// The record of a real run, kept as it goes: a first row with the export's
// size and SHA-256, then for each contact a row before it is posted and one
// with its outcome after (posted, posted without some fields, not posted),
// one for each short line skipped, each with the physical export line it
// starts on, and a summary row at the end. Rows are flushed one by one, so
// a run that stops part-way still leaves every row it reached, and a
// contact with no outcome row is the one that was being posted. A run
// resumed from such a report appends to it and posts only what it does
// not show as posted.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/cli/dry_run.h"
#include "app/cli/export_check.h"
#include "app/cli/report_history.h"
#include "app/cli/report_writer.h"
#include "app/cli/resume_policy.h"
#include "common/sha256.h"
#include "conversion/conversion_run.h"
#include "conversion/run_tally.h"
#include "conversion/file.h"
#include "conversion/file_guard.h"
#include "platform/file_status.h"
#include "platform/file_system.h"

namespace quenlow::cli {

class Progress;

// The run's observer: it follows the pass and the posting, keeps the
// report's file, and has the rows written by a ReportWriter of the
// report's form; a resumed run asks its ResumePolicy what to post.
class RunRecord : public RunObserver {
 public:
  // `format` is kCsv or kJsonLines; no report is kept until OpenReport.
  // The export's warnings go to `warnings_out` once the pass has read it,
  // and what a resumed run has to say of the earlier one too. The counts
  // are the run's `tally`, which must outlive the record.
  RunRecord(const std::string& export_path, Format format, Progress* progress,
            std::FILE* warnings_out, const RunTally& tally,
            FileSystem& files = FileSystem::Native());
  ~RunRecord() override;

  // Opens the report through `guard` (never the export, the cleaned copy
  // or a store) and writes its header; the report then joins the files the
  // guard keeps the run from. False, with the message in *error, when it
  // cannot be written.
  bool OpenReport(const std::string& path, WriteGuard& guard, std::string* error);
  // Opens the report of an earlier run of this export through `guard`, to
  // append to it; the run then passes over every contact it shows as
  // posted, and over a contact in doubt unless `post_in_doubt`. False, with
  // the message in *error and nothing written, when it cannot be read or
  // written, is no report, or belongs to another export: for that verdict
  // before any automation call the export is read once here, and the pass
  // must then read the same bytes. *notes gets what the user is to be told
  // (the contacts in doubt, rows left out).
  bool ResumeReport(const std::string& path, WriteGuard& guard, bool post_in_doubt,
                    std::vector<std::string>* notes, std::string* error);
  bool resumed() const { return resume_ != nullptr; }

  // The export is fingerprinted as the pass reads it, its size and SHA-256
  // for the report's first row; the run's survey of it gives its warnings,
  // where each line starts, and the contacts the progress line counts up to.
  void OnExportMark(std::string_view mark) override;
  void OnExportBytes(std::string_view bytes) override;
  void OnEncoding(StringEncoding encoding) override;
  void OnSurvey(ExportSurvey survey) override;
  void OnCleaned() override;
  void OnSkipped(uint64_t line, std::string_view text) override;
  bool ShouldPost(uint64_t line) override;
  void OnContact(uint64_t line, std::string_view display_name) override;
  void OnFieldRefused(std::string_view field, std::string_view error) override;
  void OnContactDone(std::string_view display_name, std::string_view error) override;
  void OnContactInDoubt(std::string_view display_name, std::string_view error) override;

  // A report that could not take a row stops the run before its next line.
  bool Failed(std::string* why) override;

  // The summary row, then the report closed; `ending` says how the run
  // ended, for people. False, with the message in *error, when any of the
  // report could not be written.
  bool Finish(int exit_status, const std::string& ending, std::string* error);
  // The run's counts as the report states them: the tally's, and what a
  // resumed run found of the earlier one.
  RunCounts counts() const;
  // Empty until the pass has read the export.
  const ExportSurvey& survey() const { return survey_; }

 private:
  // Where `line` of the cleaned copy starts in the export, and the
  // warnings it raised; lines come in order, each asked for once or more.
  void Seek(uint64_t line);
  // `with_details`: the refused fields and the line's warnings too.
  // The name is the run's display name while sent_name_ holds one, else
  // display_name_ (UTF-8).
  void Row(uint64_t physical, std::string_view outcome, const std::string& error,
           bool with_details = true);
  uint64_t Physical() const { return physical_; }
  // The export's size, SHA-256 and lines, read afresh; false with *error.
  bool ReadExport(ExportFacts* facts, std::string* error);
  // The report's handle, for the guard; false with *error.
  bool ProtectReport(WriteGuard& guard, FileIdentity* id, std::string* error);
  // One piece of the report, on its way to the disk before this returns;
  // the first failure is kept and nothing is written after it. False once
  // a write failed.
  bool Emit(const std::string& text);
  void MakeWriter();
  void WriteFailed();

  std::string export_path_;
  std::FILE* warnings_out_;
  std::unique_ptr<Sha256> sha256_;            // while the pass reads
  uint64_t export_size_ = 0;
  ExportSurvey survey_;
  ExportFingerprint resumed_fingerprint_;  // what the export was when the resume began
  StringEncoding encoding_ = StringEncoding::kAnsi;
  uint64_t physical_ = 0;          // where the current line starts; 0: unknown
  std::optional<uint64_t> current_line_;  // the line Seek was last asked for
  size_t next_warning_ = 0;        // the first of survey_.warnings not yet reached
  std::vector<ExportWarning> warnings_;  // the current line's

  FileSystem& files_;
  FileStatus report_status_;
  std::unique_ptr<OutputFile> report_;
  std::string report_path_;
  std::string failure_;
  Format format_;
  Progress* progress_;
  const RunTally& tally_;
  uint64_t done_ = 0;
  uint64_t total_ = 0;
  std::string display_name_;     // UTF-8: a row's name that is not the run's
  std::string_view sent_name_;  // the run's, in its encoding, while a row is written
  std::vector<FieldRefusal> refusals_;
  std::unique_ptr<ReportWriter> writer_;
  std::unique_ptr<ResumePolicy> resume_;
};

}  // namespace quenlow::cli
