// The report's words, shared by what writes a report and what reads one
// back: a word changed on one side only would make every earlier report
// unreadable, or make the reader trust rows that mean something else.
#pragma once

#include <cstddef>
#include <string_view>

namespace quenlow::cli::report {

// The CSV form's columns, in order; the JSON Lines form names its members
// after them.
inline constexpr std::string_view kColumns[] = {"line",   "display_name", "outcome",
                                                "failed_fields", "errors", "warnings"};
inline constexpr size_t kColumnCount = std::size(kColumns);
inline constexpr std::string_view kCsvHeader =
    "line,display_name,outcome,failed_fields,errors,warnings";
enum Column : size_t { kLine, kDisplayName, kOutcome, kFailedFields, kErrors, kWarnings };

// Rows about the run, with no line of their own.
inline constexpr std::string_view kExport = "export";    // the first: whose export
inline constexpr std::string_view kResume = "resume";    // a resumed run begins
inline constexpr std::string_view kSummary = "summary";  // a run ends

// Rows about one line of the export.
inline constexpr std::string_view kPosting = "posting";  // before entries.Add
inline constexpr std::string_view kPosted = "posted";
inline constexpr std::string_view kPartial = "posted without some fields";
inline constexpr std::string_view kNotPosted = "not posted";
inline constexpr std::string_view kInDoubt = "in doubt";
inline constexpr std::string_view kSkipped = "skipped";

// The export row's text: "N bytes, SHA-256 HEX".
inline constexpr std::string_view kFingerprintJoin = " bytes, SHA-256 ";

}  // namespace quenlow::cli::report
