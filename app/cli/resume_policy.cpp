#include "app/cli/resume_policy.h"

namespace quenlow::cli {

bool ResumePolicy::ShouldPost(uint64_t physical) {
  switch (history_.StateOf(physical)) {
    case ReportHistory::State::kPosted:
      ++already_posted_;
      return false;
    case ReportHistory::State::kPosting:
    case ReportHistory::State::kInDoubt:
      ++in_doubt_;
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
