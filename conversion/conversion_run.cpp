#include "conversion/conversion_run.h"

#include <iterator>

#include "conversion/line_breaks.h"
#include "conversion/line_reader.h"

namespace quenlow {

using gw::Arg;
using gw::AutomationError;
using gw::ObjectRef;

namespace {

// A reply without an object is treated as a failure of the call that gave
// it, so an empty reference is never called later.
ObjectRef Require(ObjectRef ref) {
  if (ref.empty()) throw AutomationError(gw::kNoObjectText);
  return ref;
}

}  // namespace

std::string GeneralErrorText(std::string_view text) {
  std::string out(text);
  if (!out.empty() && static_cast<unsigned char>(out.back()) > '.') out += '.';
  return out;
}

ConversionRun::ConversionRun(View& view, gw::Activator& activator, FileSystem& fs)
    : view_(view), activator_(activator), fs_(fs), export_file_(fs, status_) {}

void ConversionRun::ReleaseAutomation() {
  book_.Release();
  account_.Release();
  session_.Release();
}

void ConversionRun::Button1Click() {
  // Waiting messages are let through once during a run; a click that
  // arrives there must not start a run inside the run.
  if (running_) return;
  running_ = true;
  std::string failure;
  try {
    Run();
  } catch (const std::exception& e) {
    failure = e.what();
  } catch (...) {
    failure = "Unknown failure";
  }
  // Whatever ended the run, the user gets the window back as it was: files
  // closed (the steps' own files closed as the failure left them), the
  // idle look, and the failure in words.
  try {
    if (export_file_.is_open()) export_file_.Close();
  } catch (...) {
  }
  status_.Take();
  running_ = false;
  if (!failure.empty()) {
    if (busy_look_) RestoreIdleLook();
    view_.ShowGeneralError(GeneralErrorText(failure));
  }
}

bool ConversionRun::ExportIsCleanedCopy() {
  // Asked before any automation call, so a user who picked the cleaned copy
  // is told at once. The pass asks again through the handle it writes with,
  // which is the check that guards the truncation.
  InputFile copy(fs_, status_);
  FileIdentity export_id, copy_id;
  bool same = copy.Open(CleanedCopyPath(export_path_), FileSystem::OpenMode::kReadShared) &&
              export_file_.Identify(&export_id) && copy.Identify(&copy_id) &&
              export_id == copy_id;
  if (copy.is_open()) copy.Close();
  status_.Take();  // no cleaned copy yet is the usual case, not a failure
  return same;
}

void ConversionRun::Run() {
  bool book_ready = true;
  // Anything left from an earlier run belongs to that run.
  status_.Take();

  export_path_ = view_.ExportPath();
  if (export_path_.empty() ||
      !export_file_.Open(export_path_, FileSystem::OpenMode::kReadShared) ||
      status_.Take() != kStatusOk) {
    return EndWithError(text::kErrOpenImport);
  }
  if (ExportIsCleanedCopy()) return EndWithError(text::kErrExportIsCopy);

  try {
    session_ = ObjectRef::Create(activator_, kProgId);
  } catch (const AutomationError&) {
    return EndAndCloseWindow(text::kErrCreateLink);
  }
  try {
    session_.Call("Login", {});
  } catch (const AutomationError&) {
    return EndAndCloseWindow(text::kErrAccess);
  }

  program_directory_ = DirectoryPart(view_.ProgramPath());

  account_ = Require(session_.Read("RootAccount"));

  try {
    book_ = Require(account_.Read("AddressBooks").Call("Add", {Arg::Str(kBookName)}));
  } catch (const AutomationError&) {
    book_ready = false;  // usually the book exists from an earlier run
  }
  if (!book_ready) {
    try {
      book_ = Require(account_.Read("AddressBooks").Call("item", {Arg::Str(kBookName)}));
    } catch (const AutomationError&) {
      return EndAndCloseWindow(text::kErrBook);
    }
  }

  if (!DelEmbCRLF()) return;
  ImportOutlook();
}

bool ConversionRun::DelEmbCRLF() {
  OutputFile cleaned(fs_, status_);
  // Opened without emptying it: only once it is known not to be the export
  // (another spelling of its path, a link to it) may it be emptied, and
  // then through this very handle, so nothing can swap the file between
  // the check and the truncation.
  FileIdentity export_id, copy_id;
  const bool opened = cleaned.OpenKeeping(CleanedCopyPath(export_path_));
  const bool identified =
      opened && export_file_.Identify(&export_id) && cleaned.Identify(&copy_id);
  const bool same = identified && export_id == copy_id;
  if (!identified || same || !cleaned.Truncate()) {
    if (cleaned.is_open()) cleaned.Close();
    if (same) {
      EndWithError(text::kErrExportIsCopy);
    } else {
      EndAndCloseWindow(text::kErrCreateOutput);
    }
    return false;
  }
  SetBusyLook();

  RemoveEmbeddedLineBreaks(export_file_, cleaned);

  view_.SetCaption(text::kCaptionClosing);
  cleaned.Close();
  export_file_.Close();
  view_.SetCaption(text::kCaptionPreparing);
  return true;
}

void ConversionRun::EndWithError(const char* message) {
  if (export_file_.is_open()) export_file_.Close();
  status_.Take();
  view_.ShowError(message);
}

void ConversionRun::EndAndCloseWindow(const char* message) {
  EndWithError(message);
  view_.CloseMainWindow();
}

void ConversionRun::EndImport(InputFile& cleaned, const char* message) {
  status_.Take();
  if (message) view_.ShowError(message);
  RestoreIdleLook();
  if (cleaned.is_open()) cleaned.Close();
  status_.Take();
}

void ConversionRun::SetBusyLook() {
  busy_look_ = true;
  view_.SetCursor(View::Target::kWindow, View::Cursor::kHourglass);
  view_.SetCursor(View::Target::kButton, View::Cursor::kHourglass);
  view_.SetCaption(text::kCaptionRemoving);
  view_.SetCursor(View::Target::kMemo, View::Cursor::kHourglass);
}

void ConversionRun::RestoreIdleLook() {
  busy_look_ = false;
  view_.SetCursor(View::Target::kWindow, View::Cursor::kDefault);
  view_.SetCaption(text::kCaptionIdle);
  view_.SetCursor(View::Target::kButton, View::Cursor::kDefault);
  view_.SetCursor(View::Target::kMemo, View::Cursor::kDefault);
}

void ConversionRun::ImportOutlook() {
  view_.SetCaption(text::kCaptionOpening);
  InputFile cleaned(fs_, status_);
  // A failure of the pass is still stored and surfaces here.
  if (!cleaned.Open(CleanedCopyPath(export_path_), FileSystem::OpenMode::kReadDenyWrite) ||
      status_.Take() != kStatusOk) {
    return EndImport(cleaned, text::kErrOpenTemp);
  }

  LineReader reader(cleaned);
  reader.ReadLine();  // the header line, never a contact
  if (status_.Take() != kStatusOk) return EndImport(cleaned, text::kErrReadTemp);

  if (observer_) observer_->OnCleaned();
  view_.SetCaption(text::kCaptionConverting);
  view_.SetCursor(View::Target::kWindow, View::Cursor::kHourglass);
  view_.SetCursor(View::Target::kButton, View::Cursor::kHourglass);
  view_.SetCursor(View::Target::kMemo, View::Cursor::kHourglass);
  view_.ProcessMessages();

  // A failure in here (a refused entry, or anything else) leaves through
  // Button1Click, which restores the idle look; `cleaned` closes on the way.
  line_number_ = 0;
  while (!reader.AtEnd()) {
    std::string_view line = reader.ReadLine();
    ++line_number_;
    // A failed read cuts the line short; such a line is not posted.
    if (status_.Peek() != kStatusOk) break;
    if (line.size() < kShortestContactLine) {
      if (observer_) observer_->OnSkipped(line_number_, line);
      continue;
    }
    record_.Clear();
    GetFields(line);
    PostToZM();
  }
  // A read that failed mid-way looks like the end of the copy; say so
  // rather than let a short import pass for a whole one.
  const bool read_failed = status_.Peek() != kStatusOk;
  EndImport(cleaned, read_failed ? text::kErrReadTemp : nullptr);
}

void ConversionRun::PostToZM() {
  // Every value goes by reference, as the Zenmoor client takes it. What the
  // server may leave in a variable is never read again, except in the
  // phone variable that both phone rows send.
  // The variables live in the run, so their storage serves every contact.
  PostVariables& v = variables_;
  DisplayName(record_, &v.display_name);
  v.email.assign(record_[kEmailAddress]);
  if (observer_) observer_->OnContact(line_number_, v.display_name);
  ObjectRef entry;
  try {
    entry = Require(book_.Read("AddressBookEntries")
                        .Call("Add", {Arg::Ref(v.display_name), Arg::Ref(v.email)}));
  } catch (const std::exception& failure) {
    if (observer_) observer_->OnContactDone(failure.what());
    throw;
  }

  constexpr size_t kFirstPhoneRow = 10;
  for (size_t i = 0; i < kPostedFieldCount; ++i) {
    const PostedField& row = kPostedFields[i];
    std::string* variable = &v.phone;
    if (row.column != kPhoneColumn) {
      v.value.assign(record_[row.column]);
      variable = &v.value;
    } else if (i == kFirstPhoneRow) {
      // Both phone rows send the same variable: whatever the server leaves
      // in it after the first is what the second sends.
      PhoneNumber(record_, &v.phone);
    }
    // One refused field must not cost the fields after it.
    try {
      entry.Read("Fields").Call("add", {Arg::Str(row.name), Arg::Int(1), Arg::Ref(*variable)});
    } catch (const AutomationError& refused) {
      if (observer_) observer_->OnFieldRefused(row.name, refused.what());
    }
  }
  if (observer_) observer_->OnContactDone({});
}

}  // namespace quenlow
