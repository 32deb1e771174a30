#include "conversion/conversion_run.h"

#include <iterator>
#include <new>

#include "conversion/line_breaks.h"
#include "conversion/contact_pipeline.h"

namespace quenlow {

using gw::Arg;
using gw::AutomationError;
using gw::ObjectRef;

namespace {

// Past this size a text the run made for one contact is not kept for the
// next: what the usual contacts need is, so their storage serves contact
// after contact.
constexpr size_t kLongText = 1 << 16;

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

void ProtectRunFiles(WriteGuard& guard, std::string_view export_path) {
  guard.ProtectPath(FileRole::kExport, std::string(export_path));
  guard.ProtectPath(FileRole::kCleanedCopy, CleanedCopyPath(export_path));
}

ConversionRun::ConversionRun(View& view, gw::Activator& activator, FileSystem& fs)
    : view_(view), activator_(activator), fs_(fs), guard_(fs), export_file_(fs, status_) {}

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
  reached_end_ = false;
  std::string failure;
  try {
    Run();
  } catch (const std::bad_alloc&) {
    // What the system's text would say ("std::bad_alloc") tells a user
    // nothing.
    failure = text::kErrOutOfMemory;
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
  if (observer_) observer_->OnRunEnded(reached_end_ && failure.empty());
}

bool ConversionRun::RefuseCleanedCopy() {
  // Asked before any automation call, so a user who picked the cleaned copy
  // (or a front-end whose report would be overwritten) is told at once; the
  // pass asks the guard again on the handle it writes with.
  Refusal hit;
  if (!guard_.FindPath(CleanedCopyPath(export_path_), FileRole::kCleanedCopy, &hit)) {
    status_.Take();  // no cleaned copy yet is the usual case, not a failure
    return false;
  }
  EndWithRefusal(hit);
  return true;
}

void ConversionRun::Run() {
  bool book_ready = true;
  // Anything left from an earlier run belongs to that run.
  status_.Take();

  export_path_ = view_.ExportPath();
  guard_.Forget(FileRole::kExport);
  guard_.Forget(FileRole::kCleanedCopy);
  if (export_path_.empty() ||
      !export_file_.Open(export_path_, FileSystem::OpenMode::kReadShared)) {
    const bool not_a_file = status_.Take() == kStatusNotAFile;
    return EndWithError(not_a_file ? text::kErrExportNotAFile : text::kErrOpenImport);
  }
  if (status_.Take() != kStatusOk) return EndWithError(text::kErrOpenImport);
  // The export as the handle that reads it knows it; by its path where the
  // system cannot say.
  FileIdentity export_id;
  if (export_file_.Identify(&export_id)) {
    guard_.Protect(FileRole::kExport, export_id, export_path_);
  } else {
    guard_.ProtectPath(FileRole::kExport, export_path_);
  }
  guard_.ProtectPath(FileRole::kCleanedCopy, CleanedCopyPath(export_path_));
  if (RefuseCleanedCopy()) return;

  // Before any automation call: an export that cannot be read as text must
  // not cost the user a session, and the conversation's strings must be in
  // the export's encoding from its first call.
  export_source_.emplace(export_file_);
  if (export_source_->form() == ExportForm::kUtf16) return EndWithError(text::kErrUtf16Export);
  encoding_ = ChooseEncoding(export_source_->form(), asked_encoding_);
  if (observer_) observer_->OnEncoding(encoding_);

  try {
    session_ = ObjectRef::Create(activator_, kProgId, encoding_);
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
  Refusal refusal;
  if (!cleaned.Create(CleanedCopyPath(export_path_), guard_, FileRole::kCleanedCopy, &refusal)) {
    if (status_.Peek() != kStatusProtected) {
      EndAndCloseWindow(text::kErrCreateOutput);
    } else {
      EndWithRefusal(refusal);
    }
    return false;
  }
  SetBusyLook();

  if (observer_) observer_->OnExportMark(export_source_->mark());
  // The observer sees each block of the export before the pass changes it.
  WatchedSource source(*export_source_, [this](std::string_view bytes) {
    if (observer_) observer_->OnExportBytes(bytes);
  });
  RemoveEmbeddedLineBreaks(source, cleaned);

  view_.SetCaption(text::kCaptionClosing);
  cleaned.Close();
  export_file_.Close();
  view_.SetCaption(text::kCaptionPreparing);
  return true;
}

void ConversionRun::EndWithError(std::string_view message) {
  if (export_file_.is_open()) export_file_.Close();
  status_.Take();
  view_.ShowError(message);
}

void ConversionRun::EndWithRefusal(const Refusal& refusal) {
  if (refusal.protected_role == FileRole::kExport) return EndWithError(text::kErrExportIsCopy);
  EndWithError(RefusalText(refusal));
}

void ConversionRun::EndAndCloseWindow(std::string_view message) {
  EndWithError(message);
  view_.CloseMainWindow();
}

void ConversionRun::EndImport(InputFile& cleaned, std::string_view message) {
  status_.Take();
  if (!message.empty()) view_.ShowError(message);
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

  ContactLines lines(cleaned);
  lines.SkipHeader();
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
  std::string stopped;
  while (!lines.AtEnd()) {
    if (observer_ && observer_->Failed(&stopped)) return EndImport(cleaned, stopped);
    // The line goes straight into the record, which cuts its values where
    // they lie: a long line is held once.
    const ContactLine line = lines.NextInto(&record_.ClearForLine());
    line_number_ = line.number;
    // A failed read cuts the line short; such a line is not posted.
    if (status_.Peek() != kStatusOk) break;
    if (!line.is_contact()) {
      if (observer_) observer_->OnSkipped(line_number_, line.text);
      continue;
    }
    if (observer_ && !observer_->ShouldPost(line_number_)) continue;
    GetFields(line.text);
    if (!PostToZM(&stopped)) return EndImport(cleaned, stopped);
    GiveBackLongBuffers();
  }
  // A read that failed mid-way looks like the end of the copy; say so
  // rather than let a short import pass for a whole one.
  const bool read_failed = status_.Peek() != kStatusOk;
  reached_end_ = !read_failed;
  EndImport(cleaned, read_failed ? text::kErrReadTemp : "");
}

bool ConversionRun::PostToZM(std::string* stopped) {
  // Every value goes by reference, as the Zenmoor client takes it. What the
  // server may leave in a variable is never read again, except in the
  // phone variable that both phone rows send; every other value is lent
  // where it lies, so a long value is not copied before it goes out.
  MakeContactToSend(record_, &to_send_);
  if (observer_) {
    observer_->OnContact(line_number_, to_send_.display_name);
    if (observer_->Failed(stopped)) return false;
  }
  // The display name goes out from the record's values it is made of, and
  // a long one is not kept while the contact is sent: the line and the
  // value as sent are all a long value costs at once.
  const DisplayNameParts name(record_);
  const bool long_name = to_send_.display_name.size() > kLongText;
  if (long_name) std::string().swap(to_send_.display_name);
  // A long phone number likewise: it goes out from its parts until the
  // server changes it, and only a changed one is held as a variable.
  const PhoneNumberParts phone_parts(record_);
  const bool long_phone = to_send_.phone.size() > kLongText;
  if (long_phone) std::string().swap(to_send_.phone);
  bool phone_changed = false;
  auto done = [&](std::string_view error) {
    if (!observer_) return;
    if (long_name) DisplayName(record_, &to_send_.display_name);
    observer_->OnContactDone(to_send_.display_name, error);
  };
  ObjectRef entry;
  bool asked = false;  // whether entries.Add went out, so its entry may exist
  try {
    ObjectRef entries = book_.Read("AddressBookEntries");
    asked = true;
    entry = Require(entries.Call("Add", {Arg::LentJoined(name.parts()), Arg::Lent(to_send_.email)}));
  } catch (const AutomationError& failure) {
    if (observer_ && asked && failure.maybe_done()) {
      if (long_name) DisplayName(record_, &to_send_.display_name);
      observer_->OnContactInDoubt(to_send_.display_name, failure.what());
    } else {
      done(failure.what());
    }
    throw;
  } catch (const std::exception& failure) {
    done(failure.what());
    throw;
  }

  for (size_t i = 0; i < kPostedFieldCount; ++i) {
    const PostedField& row = kPostedFields[i];
    const bool phone = row.column == kPhoneColumn;
    // Both phone rows send the same variable: whatever the server leaves
    // in it after the first is what the second sends.
    const Arg value =
        !phone ? Arg::Lent(PostedValue(record_, to_send_, i))
        : long_phone && !phone_changed
            ? Arg::RefJoined(phone_parts.parts(), &to_send_.phone, &phone_changed)
            : Arg::Ref(to_send_.phone);
    // One refused field must not cost the fields after it.
    try {
      entry.Read("Fields").Call("add", {Arg::Str(row.name), Arg::Int(1), value});
    } catch (const AutomationError& refused) {
      if (observer_) observer_->OnFieldRefused(row.name, refused.what());
    }
  }
  done({});
  return true;
}

void ConversionRun::GiveBackLongBuffers() {
  // What a long line made large is given back after its contact.
  record_.GiveBackIfLong(kLongText);
  for (std::string* s : {&to_send_.display_name, &to_send_.phone}) {
    if (s->capacity() > kLongText) std::string().swap(*s);
  }
}

}  // namespace quenlow
