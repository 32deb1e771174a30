// quenlow-cli --dry-run: the export read and cleaned as a run does, each
// contact shown as it would arrive, and no automation call at all. The
// cleaned copy goes to a temporary folder, never beside the export.
#pragma once

#include <cstdio>
#include <optional>
#include <string>

#include "platform/codepage.h"
#include "platform/file_system.h"

namespace quenlow::cli {

enum class Format { kTable, kCsv, kJson, kJsonLines };

struct DryRunOutput {
  Format format = Format::kTable;
  std::FILE* out = stdout;   // the contacts and, for the table, the summary
  std::FILE* err = stderr;   // warnings and messages
  int width = 0;             // cut table rows to this many columns; 0: no cut
  // How to read the export; unset: as a run would, by its mark.
  std::optional<StringEncoding> encoding;
};

// Returns the exit status: 0, or 1 when the export cannot be read (or is
// UTF-16, which a run refuses too).
int DryRun(const std::string& export_path, const DryRunOutput& output,
           FileSystem& files = FileSystem::Native());

}  // namespace quenlow::cli
