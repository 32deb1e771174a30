// What a resumed run does with each line, from the earlier report: pass
// over what it shows as posted, and over a contact in doubt unless told to
// post it again; a short line it already named needs no second row.
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "app/cli/report_history.h"

namespace quenlow::cli {

class ResumePolicy {
 public:
  explicit ResumePolicy(bool post_in_doubt) : post_in_doubt_(post_in_doubt) {}

  // The earlier report, read whole against the export as it is now (see
  // ReportHistory::Read).
  bool Read(ByteSource& report, const ExportFacts& now, std::string* error) {
    return history_.Read(report, now, error);
  }
  const ReportHistory& history() const { return history_; }
  bool post_in_doubt() const { return post_in_doubt_; }

  // Whether to post the contact on `physical`; it is counted as posted by
  // the earlier run or left in doubt by it, whichever the report shows.
  bool ShouldPost(uint64_t physical);
  uint64_t already_posted() const { return already_posted_; }
  // Met in this run, whether posted again or not.
  uint64_t in_doubt() const { return in_doubt_; }
  // Whether the short line on `physical` still needs its "skipped" row.
  bool NeedsSkippedRow(uint64_t physical) const {
    return history_.StateOf(physical) != ReportHistory::State::kShort;
  }
  // For the in-doubt rows and notes: what becomes of such a contact now.
  std::string InDoubtText() const;

 private:
  ReportHistory history_;
  bool post_in_doubt_;
  uint64_t already_posted_ = 0;
  uint64_t in_doubt_ = 0;
};

}  // namespace quenlow::cli
