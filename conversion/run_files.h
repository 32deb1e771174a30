// The files of one run, in the order every run takes them: the export
// opened and kept from every writer, UTF-16 refused, the cleaned copy
// created, the pass with its survey of the export, the encoding chosen from
// what the survey saw, and the copy read back for the contact loop. The run
// and the dry run go through this alike; each says where the copy goes and
// what the user sees between the steps.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "conversion/export_encoding.h"
#include "conversion/export_survey.h"
#include "conversion/file.h"
#include "conversion/file_guard.h"
#include "platform/file_status.h"
#include "platform/file_system.h"

namespace quenlow {

class RunFiles {
 public:
  // Why a step failed; the caller turns it into its message.
  enum class Failure {
    kNone,
    kOpenExport,  // cannot be opened
    kNotAFile,    // a folder, a pipe or a device
    kUtf16,       // text no run can read
    kRefused,     // the guard keeps the copy's writer from that file: refusal()
    kCreateCopy,  // the cleaned copy cannot be created
    kPass,        // a read or write of the pass failed (the code is still stored)
  };

  // What a front-end does between the steps of the pass.
  class Steps {
   public:
    virtual ~Steps() = default;
    // The copy is created and the pass starts.
    virtual void PassStarts() {}
    // The export's bytes as the pass reads them, before it changes any:
    // first the UTF-8 mark it starts with (empty when it has none), then
    // the text, block by block.
    virtual void ExportMark(std::string_view mark) { (void)mark; }
    virtual void ExportBytes(std::string_view bytes) { (void)bytes; }
    // The pass has read the export; its files are closed after this.
    virtual void PassRead() {}
    // Both files are closed.
    virtual void PassClosed() {}
  };

  RunFiles(FileSystem& fs, FileStatus& status, WriteGuard& guard);

  // Opens the export, puts it and the cleaned copy beside it into the
  // guard, refuses a copy at `copy_path` that the guard keeps from the
  // pass (the export itself under that name), and tells UTF-16 apart.
  // Nothing is written yet.
  Failure OpenExport(const std::string& export_path, const std::string& copy_path);
  // Creates the cleaned copy and runs the pass over the whole export,
  // surveying it in the same read, then closes both files and reads the
  // survey in the encoding it calls for (`asked` if given).
  Failure Clean(std::optional<StringEncoding> asked, Steps& steps);

  const WriteRefusal& refusal() const { return refusal_; }
  StringEncoding encoding() const { return encoding_; }
  const ExportSurvey& survey() const { return survey_; }
  // The survey handed on; what stays is empty.
  ExportSurvey TakeSurvey() { return std::move(survey_); }

  // The cleaned copy, turned by the pass to be read from its start, as the
  // contact loop reads it; false when it is not open.
  bool ReadBack();
  ByteSource& copy() { return *cleaned_; }
  // Whatever of the run's files is still open is closed, its failures
  // stored as any other.
  void CloseAll();
  void CloseCopy();

 private:
  FileSystem& fs_;
  FileStatus& status_;
  WriteGuard& guard_;
  InputFile export_file_;
  // The export with its first bytes already looked at.
  std::optional<ExportSource> source_;
  std::string copy_path_;
  // Held from its creation by the pass until the contact loop has read it
  // to the end: one handle, never reopened by name, so no other run can
  // empty or rewrite it in between.
  std::unique_ptr<OwnedCopy> cleaned_;
  WriteRefusal refusal_;
  StringEncoding encoding_ = StringEncoding::kAnsi;
  ExportSurvey survey_;
};

}  // namespace quenlow
