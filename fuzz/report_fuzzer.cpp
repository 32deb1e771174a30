// The report reader against whatever a damaged or hand-edited report
// holds: it must refuse or read it without reading past the export's lines,
// and what it reads must agree with itself.
#include <cstdlib>
#include <string>

#include "app/cli/report_history.h"
#include "fuzz/fuzz_support.h"

namespace {

using quenlow::cli::ExportFacts;
using quenlow::cli::ReportHistory;

bool ReadOnce(const std::string& text, const ExportFacts& facts, ReportHistory* history) {
  quenlow::fuzz::ChunkedSource source(text, {});
  std::string error;
  const bool ok = history->Read(source, facts, &error);
  if (!ok && error.empty()) std::abort();  // a refusal always says why
  return ok;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  ExportFacts facts;
  facts.lines = data[0];
  const std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
  // A first read learns which export the report names; the second is of
  // that export, so the rows after the first are read too.
  ReportHistory probe;
  if (!ReadOnce(text, facts, &probe)) return 0;
  facts.fingerprint = probe.fingerprint();
  ReportHistory history;
  if (!ReadOnce(text, facts, &history)) return 0;
  if (!(history.fingerprint() == facts.fingerprint)) std::abort();
  uint64_t posted = 0;
  for (uint64_t line = 0; line <= facts.lines + 1; ++line) {
    if (history.Posted(line)) ++posted;
    if ((line == 0 || line > facts.lines) &&
        history.StateOf(line) != ReportHistory::State::kNone) {
      std::abort();
    }
  }
  if (posted != history.posted_count()) std::abort();
  for (const auto& [line, name] : history.InDoubt()) {
    if (line == 0 || line > facts.lines || history.Posted(line)) std::abort();
  }
  return 0;
}
