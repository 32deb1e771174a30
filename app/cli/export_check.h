// The export's warnings as the front-end shows them: for people on stderr,
// and named for scripts. The survey that finds them is the run's own
// (conversion/export_survey.h).
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "conversion/export_survey.h"

namespace quenlow::cli {

using quenlow::ExportChecker;
using quenlow::ExportSurvey;
using quenlow::ExportSurveyor;
using quenlow::ExportWarning;
using quenlow::IsAboutWholeExport;
using quenlow::IsSkippedLine;
using quenlow::kWarningsKept;
using quenlow::SurveyExport;

// For people, in UTF-8; the line's own bytes are read in the run's encoding.
std::string Describe(const ExportWarning& warning);
// For scripts: "quote-open", "many-columns", "few-columns", "short-line",
// "utf8-read-as-ansi".
const char* KindName(ExportWarning::Kind kind);

// To stderr, the first kWarningsPrinted of them, the rest counted; the
// report and the json output hold every one that was kept.
inline constexpr size_t kWarningsPrinted = 20;
void PrintWarnings(const ExportSurvey& survey, std::FILE* out);

}  // namespace quenlow::cli
