#include "conversion/conversion_run.h"

#include <iterator>
#include <new>
#include <utility>

#include "common/text_pieces.h"
#include "conversion/contact_pipeline.h"
#include "conversion/file_path.h"
#include "conversion/run_tally.h"
#include "groupware/client_texts.h"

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

void ProtectRunFiles(WriteGuard& guard, std::string_view export_path) {
  guard.ProtectPath(FileRole::kExport, std::string(export_path));
  guard.ProtectPath(FileRole::kCleanedCopy, CleanedCopyPath(export_path));
}

ConversionRun::ConversionRun(View& view, gw::Activator& activator, FileSystem& fs)
    : view_(view),
      activator_(activator),
      guard_(fs),
      files_(fs, status_, guard_),
      tally_(std::make_unique<RunTally>()) {}

ConversionRun::~ConversionRun() = default;

template <class Event>
void ConversionRun::Tell(const Event& event) {
  event(static_cast<RunObserver&>(*tally_));
  if (observer_) event(*observer_);
}

void ConversionRun::ReleaseAutomation() {
  book_.Release();
  account_.Release();
  session_.Release();
}

void ConversionRun::Convert() {
  // Waiting messages are let through once during a run; a click that
  // arrives there must not start a run inside the run.
  if (running_) return;
  running_ = true;
  reached_end_ = false;
  tally_->Reset();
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
    failure = text::kErrUnknownFailure;
  }
  // Whatever ended the run, the user gets the window back as it was: files
  // closed (the steps' own files closed as the failure left them), the
  // idle look, and the failure in words.
  try {
    files_.CloseAll();
  } catch (...) {
  }
  status_.Take();
  running_ = false;
  if (!failure.empty()) {
    if (busy_look_) RestoreIdleLook();
    view_.ShowGeneralError(GeneralErrorText(failure));
  }
  const bool reached_end = reached_end_ && failure.empty();
  Tell([&](RunObserver& o) { o.OnRunEnded(reached_end); });
}

void ConversionRun::Run() {
  bool book_ready = true;
  // Anything left from an earlier run belongs to that run.
  status_.Take();

  export_path_ = view_.ExportPath();
  switch (files_.OpenExport(export_path_, CleanedCopyPath(export_path_))) {
    case RunFiles::Failure::kNone: break;
    case RunFiles::Failure::kNotAFile: return EndWithError(text::kErrExportNotAFile);
    case RunFiles::Failure::kRefused: return EndWithRefusal(files_.refusal());
    // An export that cannot be read as text must not cost the user a
    // session.
    case RunFiles::Failure::kUtf16: return EndWithError(text::kErrUtf16Export);
    default: return EndWithError(text::kErrOpenImport);
  }

  // The pass comes before the automation set-up: the run must know the
  // export's shape and encoding before it creates the session, so that an
  // export that is plainly none is refused with nothing posted, and the
  // conversation's strings are in the export's encoding from its first call.
  if (!DelEmbCRLF()) return;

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

  ImportOutlook();
}

bool ConversionRun::DelEmbCRLF() {
  // What the user sees of the pass, and what the observer is shown of the
  // export's bytes.
  class Steps : public RunFiles::Steps {
   public:
    explicit Steps(ConversionRun& run) : run_(run) {}
    void PassStarts() override { run_.SetBusyLook(); }
    void ExportMark(std::string_view mark) override {
      if (run_.observer_) run_.observer_->OnExportMark(mark);
    }
    void ExportBytes(std::string_view bytes) override {
      if (run_.observer_) run_.observer_->OnExportBytes(bytes);
    }
    void PassRead() override { run_.view_.SetCaption(text::kCaptionClosing); }
    void PassClosed() override { run_.view_.SetCaption(text::kCaptionPreparing); }

   private:
    ConversionRun& run_;
  } steps(*this);

  switch (files_.Clean(asked_encoding_, steps)) {
    case RunFiles::Failure::kNone: break;
    case RunFiles::Failure::kRefused:
      EndWithRefusal(files_.refusal());
      return false;
    case RunFiles::Failure::kPass:
      // What the import would have found on opening the copy, told before
      // a session is set up for a copy that is not whole.
      EndImport(text::kErrOpenTemp);
      return false;
    default:
      EndAndCloseWindow(text::kErrCreateOutput);
      return false;
  }
  encoding_ = files_.encoding();
  const ExportShape shape = files_.survey().shape;
  Tell([&](RunObserver& o) { o.OnEncoding(encoding_); });
  ExportSurvey survey = files_.TakeSurvey();
  tally_->KeepLineStarts(std::exchange(survey.starts, LineStarts()));
  if (observer_) observer_->OnSurvey(std::move(survey));
  if (shape.problem != ExportShape::Problem::kNone) {
    EndImport(ShapeRefusalText(shape));
    return false;
  }
  return true;
}

void ConversionRun::EndWithError(std::string_view message) {
  files_.CloseAll();
  status_.Take();
  view_.ShowError(message);
}

void ConversionRun::EndWithRefusal(const WriteRefusal& refusal) {
  if (refusal.why == WriteRefusal::Why::kProtected && refusal.protected_role == FileRole::kExport) {
    return EndWithError(text::kErrExportIsCopy);
  }
  EndWithError(RefusalText(refusal));
}

void ConversionRun::EndAndCloseWindow(std::string_view message) {
  EndWithError(message);
  // The pass's busy look is on when the set-up fails; the window goes
  // idle before it closes, as after any other failure.
  if (busy_look_) RestoreIdleLook();
  view_.CloseMainWindow();
}

void ConversionRun::EndImport(std::string_view message) {
  status_.Take();
  if (!message.empty()) view_.ShowError(message);
  RestoreIdleLook();
  files_.CloseAll();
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
  if (!files_.ReadBack() || status_.Take() != kStatusOk) return EndImport(text::kErrOpenTemp);

  ContactLines lines(files_.copy());
  lines.SkipHeader();
  if (status_.Take() != kStatusOk) return EndImport(text::kErrReadTemp);

  Tell([](RunObserver& o) { o.OnCleaned(); });
  view_.SetCaption(text::kCaptionConverting);
  view_.SetCursor(View::Target::kWindow, View::Cursor::kHourglass);
  view_.SetCursor(View::Target::kButton, View::Cursor::kHourglass);
  view_.SetCursor(View::Target::kMemo, View::Cursor::kHourglass);
  view_.ProcessMessages();

  // A failure in here (a refused entry, or anything else) leaves through
  // Convert(), which restores the idle look and closes the copy.
  class Visit : public ContactVisitor {
   public:
    explicit Visit(ConversionRun& run) : run_(run) {}
    bool Stop() { return run_.observer_ && run_.observer_->Failed(&stopped); }
    void Skipped(const ContactLine& line) {
      run_.line_number_ = line.number;
      run_.Tell([&](RunObserver& o) { o.OnSkipped(line.number, line.text); });
    }
    bool Wanted(const ContactLine& line) {
      run_.line_number_ = line.number;
      if (!run_.observer_ || run_.observer_->ShouldPost(line.number)) return true;
      run_.tally_->OnPassedOver();
      return false;
    }
    bool Contact(const ContactLine& line) {
      run_.GetFields(line.text);
      if (!run_.PostToZM(&stopped)) return false;
      run_.FreeLargeBuffers();
      return true;
    }
    std::string stopped;

   private:
    ConversionRun& run_;
  } visit(*this);
  line_number_ = 0;
  switch (ForEachContact(lines, status_, record_, visit)) {
    case LoopEnd::kEnd:
      reached_end_ = true;
      return EndImport("");
    case LoopEnd::kStopped: return EndImport(visit.stopped);
    // A read that failed mid-way looks like the end of the copy; say so
    // rather than let a short import pass for a whole one.
    case LoopEnd::kReadFailed: return EndImport(text::kErrReadTemp);
  }
}

bool ConversionRun::PostToZM(std::string* stopped) {
  // Every value goes by reference, as the Zenmoor client takes it. What the
  // server may leave in a variable is never read again, except in the
  // phone variable that both phone rows send; every other value goes out
  // from where it lies (RefNotCopiedBack), so a long value is not copied
  // before it goes out.
  MakeContactToSend(record_, &to_send_);
  Tell([&](RunObserver& o) { o.OnContact(line_number_, to_send_.display_name); });
  if (observer_ && observer_->Failed(stopped)) return false;
  // The display name goes out from the record's values it is made of, and
  // a long one is not kept while the contact is sent: the line and the
  // value as sent are all a long value costs at once.
  const TextPieces name = DisplayNamePieces(record_, encoding_);
  const bool long_name = name.is_long();
  if (long_name) std::string().swap(to_send_.display_name);
  // A long phone number likewise: it goes out from its parts until the
  // server changes it, and only a changed one is held as a variable.
  const TextPieces phone_pieces = PhoneNumberPieces(record_, encoding_);
  const bool long_phone = phone_pieces.is_long();
  if (long_phone) std::string().swap(to_send_.phone);
  bool phone_changed = false;
  auto done = [&](std::string_view error) {
    if (long_name) DisplayName(record_, &to_send_.display_name);
    Tell([&](RunObserver& o) { o.OnContactDone(to_send_.display_name, error); });
  };
  ObjectRef entry;
  bool asked = false;  // whether entries.Add went out, so its entry may exist
  try {
    ObjectRef entries = book_.Read("AddressBookEntries");
    asked = true;
    entry = Require(entries.Call(
        "Add", {Arg::RefNotCopiedBack(name), Arg::RefNotCopiedBack(to_send_.email)}));
  } catch (const AutomationError& failure) {
    if (asked && failure.maybe_done()) {
      if (long_name) DisplayName(record_, &to_send_.display_name);
      Tell([&](RunObserver& o) { o.OnContactInDoubt(to_send_.display_name, failure.what()); });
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
        !phone ? Arg::RefNotCopiedBack(PostedValue(record_, to_send_, i))
        : long_phone && !phone_changed
            ? Arg::Ref(phone_pieces, &to_send_.phone, &phone_changed)
            : Arg::Ref(to_send_.phone);
    // One refused field must not cost the fields after it.
    try {
      entry.Read("Fields").Call("add", {Arg::Str(row.name), Arg::Int(1), value});
    } catch (const AutomationError& refused) {
      Tell([&](RunObserver& o) { o.OnFieldRefused(row.name, refused.what()); });
    }
  }
  done({});
  return true;
}

void ConversionRun::FreeLargeBuffers() {
  // What a long line made large is freed after its contact.
  record_.FreeIfLarge();
  FreeIfLarge(to_send_.display_name);
  FreeIfLarge(to_send_.phone);
}

}  // namespace quenlow
