// The record of a real run, kept as it goes: one report row per line the
// import reads (posted, posted without some fields, not posted, skipped),
// with the physical export line each one starts on, and a summary row at
// the end. Rows are flushed one by one, so a run that stops part-way still
// leaves every row it reached.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "app/cli/dry_run.h"
#include "app/cli/export_check.h"
#include "conversion/conversion_run.h"
#include "conversion/export_lines.h"
#include "conversion/file_layer.h"

namespace quenlow::cli {

class Progress;

struct RunCounts {
  uint64_t posted = 0;
  uint64_t partial = 0;     // posted without some fields
  uint64_t not_posted = 0;
  uint64_t skipped = 0;     // non-empty lines too short to post
};

class RunRecord : public RunObserver {
 public:
  // `report` may be null (no report asked for); `format` is kCsv or kJsonLines.
  RunRecord(const std::string& export_path, std::FILE* report, Format format,
            Progress* progress);
  ~RunRecord() override;

  // The contacts the progress line counts up to.
  void set_total(uint64_t total) { total_ = total; }

  void OnCleaned() override;
  void OnSkipped(uint64_t line, std::string_view text) override;
  void OnContact(uint64_t line, std::string_view display_name) override;
  void OnFieldRefused(std::string_view field, std::string_view error) override;
  void OnContactDone(std::string_view error) override;

  // The summary row; `ending` says how the run ended, for people.
  void Finish(const ExportSurvey& survey, int exit_status, const std::string& ending);
  const RunCounts& counts() const { return counts_; }

 private:
  struct Refusal {
    std::string field, error;
  };
  // Walks the export's lines up to `line`, for where it starts and the
  // warnings it raised.
  void Seek(uint64_t line);
  void Row(const char* outcome, const std::string& error);

  std::unique_ptr<FileStatus> status_;
  std::unique_ptr<InputFile> export_;
  std::unique_ptr<ExportLines> lines_;
  ExportChecker checker_;
  ExportLine current_;
  bool have_line_ = false;
  std::vector<ExportWarning> warnings_;  // the current line's

  std::FILE* report_;
  Format format_;
  Progress* progress_;
  RunCounts counts_;
  uint64_t done_ = 0;
  uint64_t total_ = 0;
  std::string display_name_;
  std::vector<Refusal> refusals_;
};

}  // namespace quenlow::cli
