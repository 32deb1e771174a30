/*
 * Turns a line's state in the earlier report into post or pass over. Calls add to the counts, so
 * ask once for each contact.
 */
#include "app/cli/resume_policy.h"

#include "conversion/user_texts.h"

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
    // A contact reported as not posted comes here too and is tried again.
    default:
      return true;
  }
}

std::string ResumePolicy::InDoubtText() const { return cli_text::InDoubtText(post_in_doubt_); }

}  // namespace quenlow::cli
