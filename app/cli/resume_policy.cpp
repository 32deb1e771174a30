#include "app/cli/resume_policy.h"

namespace quenlow::cli {

bool ResumePolicy::ShouldPost(uint64_t physical, RunCounts& counts) const {
  switch (history_.StateOf(physical)) {
    case ReportHistory::State::kPosted:
      ++counts.already_posted;
      return false;
    case ReportHistory::State::kPosting:
    case ReportHistory::State::kInDoubt:
      ++counts.in_doubt;
      return post_in_doubt_;
    default:
      return true;
  }
}

std::string ResumePolicy::InDoubtText() const {
  return std::string(
             "its run ended while it was being posted, so it may or may not be in the address "
             "book; ") +
         (post_in_doubt_ ? "posted again (--resume-in-doubt post)"
                         : "not posted again; --resume-in-doubt post posts it again");
}

}  // namespace quenlow::cli
