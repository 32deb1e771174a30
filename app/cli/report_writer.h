// The report's rows, written in one of its two forms: CSV for people and
// spreadsheets, JSON Lines for scripts. What is in a row is the run's
// business (RunRecord); how a row looks is the form's, behind one
// interface, with the words of both in report_schema.h.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "app/cli/dry_run.h"
#include "app/cli/export_check.h"
#include "app/cli/report_history.h"
#include "app/cli/text_out.h"
#include "platform/codepage.h"

namespace quenlow::cli {

// The counts a report's summary states (RunRecord::counts).
struct RunCounts {
  uint64_t posted = 0;
  uint64_t partial = 0;     // posted without some fields
  uint64_t not_posted = 0;
  uint64_t skipped = 0;     // lines IsSkippedLine
  uint64_t already_posted = 0;  // passed over: an earlier run posted them
  uint64_t in_doubt = 0;    // sent by an earlier run or this one, and their outcome lost
};

// A field the server refused, and why (UTF-8).
struct FieldRefusal {
  std::string field, error;
};

// Whom a row is about: the run's own text, in its encoding, converted and
// escaped a piece at a time as the row is written (a long name is not held
// again as UTF-8); or UTF-8 text, from an earlier report.
struct RowName {
  std::string_view text;
  StringEncoding encoding = StringEncoding::kUtf8;
  bool from_run = false;
};

class ReportWriter {
 public:
  // Takes each piece of the report on its way to the disk; says false once
  // a write has failed, and the writer then stops a long row where it is.
  using Emit = std::function<bool(const std::string&)>;
  // `format` is kCsv or kJsonLines.
  static std::unique_ptr<ReportWriter> For(Format format, Emit emit);
  virtual ~ReportWriter() = default;

  virtual Format format() const = 0;
  // What stands before any row: the CSV form's column names.
  virtual void Header() = 0;
  // Whose report this is, for a run resumed from it.
  virtual void ExportRow(const std::string& export_path, const ExportFingerprint& fingerprint) = 0;
  // A resumed run begins; `cut_row_ending` closes the row the earlier run left cut
  // short, in the same write.
  virtual void ResumeRow(std::string_view cut_row_ending, const std::string& export_path,
                         const ExportFingerprint& now, uint64_t posted_earlier,
                         const std::map<uint64_t, std::string>& in_doubt) = 0;
  // A row about one line of the export; `physical` 0: its line unknown.
  virtual void LineRow(uint64_t physical, std::string_view outcome, const RowName& name,
                       const std::string& error, const std::vector<FieldRefusal>& refusals,
                       const std::vector<ExportWarning>& warnings) = 0;
  virtual void Summary(const RunCounts& counts, const ExportSurvey& survey, bool resumed,
                       int exit_status, const std::string& ending) = 0;

 protected:
  explicit ReportWriter(Emit emit) : emit_(std::move(emit)) {}
  // The name into `row` in `form`; a long one makes the row go out as it
  // grows.
  void AppendName(std::string& row, const RowName& name, ValueForm form);
  bool Out(const std::string& text) { return emit_(text); }

 private:
  Emit emit_;
};

}  // namespace quenlow::cli
