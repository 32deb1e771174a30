// quenlow-cli --dry-run: the export read and cleaned as a run does, each
// contact shown as it would arrive, and no automation call at all. The
// cleaned copy goes to a temporary folder, never beside the export.
#pragma once

#include <cstdio>
#include <string>

namespace quenlow::cli {

enum class Format { kTable, kCsv, kJson, kJsonLines };

struct DryRunOutput {
  Format format = Format::kTable;
  std::FILE* out = stdout;   // the contacts and, for the table, the summary
  std::FILE* err = stderr;   // warnings and messages
  int width = 0;             // cut table rows to this many columns; 0: no cut
};

// Returns the exit status: 0, or 1 when the export cannot be read.
int DryRun(const std::string& export_path, const DryRunOutput& output);

}  // namespace quenlow::cli
