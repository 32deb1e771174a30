#include "conversion/run_files.h"

#include "conversion/file_path.h"

namespace quenlow {

RunFiles::RunFiles(FileSystem& fs, FileStatus& status, WriteGuard& guard)
    : fs_(fs), status_(status), guard_(guard), export_file_(fs, status) {}

RunFiles::Failure RunFiles::OpenExport(const std::string& export_path,
                                       const std::string& copy_path) {
  CloseAll();
  status_.Take();
  source_.reset();
  survey_ = ExportSurvey();
  copy_path_ = copy_path;
  guard_.Forget(FileRole::kExport);
  guard_.Forget(FileRole::kCleanedCopy);
  if (export_path.empty() ||
      !export_file_.Open(export_path, FileSystem::OpenMode::kReadShared)) {
    return status_.Take() == kStatusNotAFile ? Failure::kNotAFile : Failure::kOpenExport;
  }
  if (status_.Take() != kStatusOk) return Failure::kOpenExport;
  // The export as the handle that reads it knows it; by its path where the
  // system cannot say.
  FileIdentity export_id;
  if (export_file_.Identify(&export_id)) {
    guard_.Protect(FileRole::kExport, export_id, export_path);
  } else {
    guard_.ProtectPath(FileRole::kExport, export_path);
  }
  guard_.ProtectPath(FileRole::kCleanedCopy, CleanedCopyPath(export_path));
  // Asked at once, so a user who picked the cleaned copy (or a front-end
  // whose report would be overwritten), or whose folder another conversion
  // is using, is told before anything else; the pass asks it all again on
  // the handle it writes with.
  if (OutputFile::WouldRefuse(fs_, copy_path_, guard_, FileRole::kCleanedCopy, &refusal_)) {
    return Failure::kRefused;
  }
  status_.Take();  // no cleaned copy yet is the usual case, not a failure

  source_.emplace(export_file_);
  if (source_->form() == ExportForm::kUtf16) return Failure::kUtf16;
  return Failure::kNone;
}

RunFiles::Failure RunFiles::Clean(std::optional<StringEncoding> asked, Steps& steps) {
  // The copy is written here and read back by the contact loop through
  // the same handle; nothing but the pass writes it in between.
  cleaned_ = std::make_unique<OwnedCopy>(fs_, status_);
  if (!cleaned_->Create(copy_path_, guard_, FileRole::kCleanedCopy, &refusal_)) {
    cleaned_.reset();
    return status_.Peek() == kStatusProtected ? Failure::kRefused : Failure::kCreateCopy;
  }
  // The copy is at most as long as the export, and written start to end
  // while the export is read.
  cleaned_->Reserve(export_file_.SizeHint());
  cleaned_->WriteBehind();
  steps.PassStarts();

  steps.ExportMark(source_->mark());
  // The front-end sees each block before the pass changes it; the survey
  // walks it with the pass.
  ExportSurveyor surveyor;
  WatchedSource watched(*source_, [&](std::string_view bytes) { steps.ExportBytes(bytes); });
  CleanAndSurvey(watched, *cleaned_, surveyor);

  steps.PassRead();
  // Not closed: turned to be read from its start, still held. A failure
  // stays stored and ends the pass below.
  cleaned_->ReadBack();
  export_file_.Close();
  steps.PassClosed();
  // A survey of a partly read export would judge what the run never sees.
  if (status_.Peek() != kStatusOk) return Failure::kPass;
  survey_ = surveyor.Finish(source_->form());
  encoding_ = ChooseEncoding(survey_, asked);
  ReadIn(survey_, encoding_);
  return Failure::kNone;
}

bool RunFiles::ReadBack() {
  if (cleaned_ && cleaned_->is_open()) return true;
  status_.Fail(kStatusNotOpen);
  return false;
}

void RunFiles::CloseCopy() {
  // Let go only now: until the contact loop has read the copy to the end
  // no other run may empty or rewrite it.
  if (cleaned_ && cleaned_->is_open()) cleaned_->Close();
  cleaned_.reset();
}

void RunFiles::CloseAll() {
  if (export_file_.is_open()) export_file_.Close();
  CloseCopy();
}

}  // namespace quenlow
