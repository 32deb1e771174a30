// What a person is told at the end of a run, from its tally: one line for
// the console, and the window's box after a run that did not carry
// everything over. Both in UTF-8.
#pragma once

#include <string>
#include <string_view>

#include "conversion/run_tally.h"

namespace quenlow {

// "Summary: ..." without a line end: what was posted whole, without some
// fields (which, how often), not posted, in doubt, the lines holding
// values that were skipped, the book, and where the report is (`report`
// empty: none kept). Of the contacts the front-end passed over, those
// `already_posted` by an earlier run; the rest were left in doubt by one.
std::string SummaryLine(const RunTally& tally, std::string_view report,
                        uint64_t already_posted = 0);

// The box's text, lines joined by "\n": how many contacts arrived whole,
// which fields were refused and how often, whether the run stopped early,
// and the first lines that did not arrive whole.
std::string EndBoxText(const RunTally& tally);

}  // namespace quenlow
