// What an earlier report says: which export it belongs to (its size and
// the SHA-256 of its bytes, in the report's first row) and what became of
// each line, so that a run resumed from it posts each contact once.
//
// Each contact has a row before it is posted ("posting") and a row with
// its outcome after; a contact with the first and not the second was being
// posted when the run ended, and is "in doubt": it may or may not have
// reached the address book.
//
// The reader trusts a report only whole: a resume that went on from a
// damaged one would post again what the damage hides, so any row that is
// not what a run writes, where a run writes it, refuses the report. The one
// damage a run itself leaves, a last row cut short, is taken as in doubt.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "app/cli/dry_run.h"
#include "conversion/file.h"
#include "platform/file_status.h"

namespace quenlow::cli {

// Which export a report belongs to.
struct ExportFingerprint {
  uint64_t size = 0;
  std::string sha256;  // 64 lower-case hex digits
  bool operator==(const ExportFingerprint&) const = default;
};
// "12345 bytes, SHA-256 9f86d0...", as the report's first row holds it.
std::string DescribeFingerprint(const ExportFingerprint& fingerprint);

// What a report is judged against: the export as it is now.
struct ExportFacts {
  ExportFingerprint fingerprint;
  // Physical lines, as a report numbers them: the last one a contact can
  // start on.
  uint64_t lines = 0;
};
// Reads the whole file; false with the status code stored when it cannot.
bool ReadExportFacts(InputFile& in, FileStatus& status, ExportFacts* out);

// The rows a report holds, line by line. Lines are the export's physical
// lines where each contact starts, as the report's rows give them.
class ReportHistory {
 public:
  enum class State : uint8_t { kNone, kShort, kPosting, kPosted, kNotPosted, kInDoubt };

  // Reads a report as Quenlow writes it, CSV or JSON Lines, of the export
  // `now` describes. False, with the reason in *error (for "... is not a
  // report: REASON"), when it is not a whole report: its first rows are not
  // a report's, or a later row is damaged, out of place or names a line the
  // export does not have. When its first rows name another export it stops
  // there and says true: fingerprint() then tells which.
  bool Read(ByteSource& in, const ExportFacts& now, std::string* error);

  Format format() const { return format_; }
  const ExportFingerprint& fingerprint() const { return fingerprint_; }
  State StateOf(uint64_t line) const {
    return line < states_.size() ? static_cast<State>(states_[line]) : State::kNone;
  }
  bool Posted(uint64_t line) const { return StateOf(line) == State::kPosted; }
  // Contacts sent without an outcome, by line, with their display names:
  // those an earlier resumed run named and left, and one whose run ended
  // while it was being posted.
  std::map<uint64_t, std::string> InDoubt() const;
  uint64_t posted_count() const { return posted_; }
  // What the user is told of the report itself: a row cut short.
  const std::vector<std::string>& notes() const { return notes_; }
  // The last row has no line end (the run ended while writing it): what to
  // append before the next row so that it starts a row of its own.
  const std::string& cut_row_ending() const { return cut_row_ending_; }

 private:
  class Rows;
  void Take(uint64_t line, std::string_view outcome, std::string_view name);

  Format format_ = Format::kCsv;
  ExportFingerprint fingerprint_;
  std::vector<uint8_t> states_;  // by line, no longer than the export's lines
  std::map<uint64_t, std::string> names_;  // lines posting or in doubt
  uint64_t posted_ = 0;
  std::vector<std::string> notes_;
  std::string cut_row_ending_;
};

}  // namespace quenlow::cli
