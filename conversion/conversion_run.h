// The convert command: open the export, set up the groupware session, clean
// the export into the cleaned copy and post every contact line. Everything
// the user sees goes through View, so the window and the console front-end
// drive the same run.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "conversion/contact_pipeline.h"
#include "conversion/export_encoding.h"
#include "conversion/export_survey.h"
#include "conversion/file_guard.h"
#include "conversion/run_files.h"
#include "conversion/user_texts.h"
#include "groupware/automation.h"
#include "platform/file_status.h"
#include "platform/file_system.h"

namespace quenlow {

inline constexpr char kProgId[] = "OrdaneGroupWareSession";
inline constexpr char kBookName[] = "from Organizer";

// What the run needs of the window.
class View {
 public:
  enum class Target { kWindow, kButton, kMemo };
  enum class Cursor { kDefault, kHourglass };

  virtual ~View() = default;
  virtual std::string ExportPath() = 0;  // the text of Edit1, UTF-8
  virtual void SetCaption(std::string_view caption) = 0;
  virtual void SetCursor(Target target, Cursor cursor) = 0;
  // The modal "Error" box; returns when dismissed.
  virtual void ShowError(std::string_view message) = 0;
  // The application's box for failures nobody handled; gets the text with
  // the full-stop rule already applied.
  virtual void ShowGeneralError(std::string_view message) = 0;
  // Handles the window messages waiting now, then returns.
  virtual void ProcessMessages() = 0;
  virtual void CloseMainWindow() = 0;
  // The running program's own full path.
  virtual std::string ProgramPath() = 0;
};

// What happens to each line of the cleaned copy, for front-ends that keep
// a record of it; the window has none. Lines count from 0, the header.
class RunObserver {
 public:
  virtual ~RunObserver() = default;
  // What the pass reads of the export (after a UTF-8 mark), block by block
  // as it reads it and before it changes a byte.
  virtual void OnExportBytes(std::string_view bytes) { (void)bytes; }
  // Before those: the UTF-8 byte-order mark the export starts with, which
  // is part of its bytes though not of its text (empty when it has none).
  virtual void OnExportMark(std::string_view mark) { (void)mark; }
  // After the pass, before any automation call: the encoding the run reads
  // the export in (what the lines and names after it are written in), then
  // the survey made in the pass's read, handed over, also when the run
  // refuses the export for its shape. Where its lines start stays with the
  // run's tally (RunTally::ExportLine).
  virtual void OnEncoding(StringEncoding) {}
  virtual void OnSurvey(ExportSurvey survey) { (void)survey; }
  // The pass is done: the lines from here on are what the import reads.
  virtual void OnCleaned() {}
  virtual void OnSkipped(uint64_t line, std::string_view text) = 0;
  // Asked before a contact line is parsed: false passes over it without a
  // call (a line an earlier run of this export posted).
  virtual bool ShouldPost(uint64_t line) {
    (void)line;
    return true;
  }
  // Before the entry is asked for; Failed is asked again after it, so a
  // record that cannot show this contact keeps it from being posted. The
  // display name is valid only during the call: a long one is not held
  // while the contact is sent.
  virtual void OnContact(uint64_t line, std::string_view display_name) = 0;
  virtual void OnFieldRefused(std::string_view field, std::string_view error) = 0;
  // After OnContact: the entry and its fields are done (error empty), or
  // the entry could not be created and the run stops here. The display
  // name is the same as OnContact's.
  virtual void OnContactDone(std::string_view display_name, std::string_view error) = 0;
  // Instead of OnContactDone: the entry was asked for and the answer was
  // lost (the server went away), so it may or may not have been made; the
  // run stops here.
  virtual void OnContactInDoubt(std::string_view display_name, std::string_view error) {
    OnContactDone(display_name, error);
  }
  // Asked before each line is handled: a record that can no longer be kept
  // stops the run there, so nothing is posted that it would not show. The
  // text says why, for the error box.
  virtual bool Failed(std::string* why) {
    (void)why;
    return false;
  }
  // The run is over, however it ended: `reached_end` when the import read
  // the cleaned copy to its end, false when anything stopped it earlier.
  virtual void OnRunEnded(bool reached_end) { (void)reached_end; }
};

// The files a run of this export reads and writes, for writers other than
// the run itself (a front-end's report) to be kept from before it starts.
void ProtectRunFiles(WriteGuard& guard, std::string_view export_path);

// The general error box's text: a full stop is added when the last
// character sorts after it.
std::string GeneralErrorText(std::string_view text);

class RunTally;

class ConversionRun {
 public:
  ConversionRun(View& view, gw::Activator& activator,
                FileSystem& fs = FileSystem::Native());
  ~ConversionRun();

  // Converts the export the view names, start to end. Returns at once when
  // a run is already active (a click let through while the run handles
  // waiting messages).
  void Convert();
  bool running() const { return running_; }

  // Told about every line the import reads; nothing the run sends changes.
  void set_observer(RunObserver* observer) { observer_ = observer; }
  // What became of the contacts of the run under way or the last one.
  const RunTally& tally() const { return *tally_; }

  // Every file the run writes opens through this guard. A front-end adds
  // the files of its own (a report, a store) that the run must not touch;
  // the run adds the export and its cleaned copy at each start.
  WriteGuard& write_guard() { return guard_; }
  // Reads every export in this encoding, marked or not, instead of the one
  // its mark asks for (UTF-8) or the ANSI code page. For a front-end whose
  // user knows the export; the window leaves it to the export.
  void set_encoding(StringEncoding encoding) { asked_encoding_ = encoding; }
  // The encoding of the run under way or the last one.
  StringEncoding encoding() const { return encoding_; }

  // Empty until a run has logged in; then the program's own folder.
  const std::string& program_directory() const { return program_directory_; }

  // At exit: target book, account, session, in that order.
  void ReleaseAutomation();
  void ClearProgramDirectory() { program_directory_.clear(); }
  fieldtyp& record() { return record_; }

 private:
  // The steps, in the order a run takes them.
  void Run();
  bool DelEmbCRLF();  // false when the run ends there
  void ImportOutlook();
  // Cuts the line into the record's values; a line read into the record's
  // own buffer is cut where it lies.
  void GetFields(std::string_view line) { quenlow::GetFields(line, record_); }
  // False when the observer stopped the run before the entry was asked
  // for; *stopped says why.
  bool PostToZM(std::string* stopped);
  void FreeLargeBuffers();
  // An event for the tally, then for the front-end's observer, if any.
  template <class Event>
  void Tell(const Event& event);

  // The ways a run ends early, one each: before anything is set up (the
  // window stays open), with the window closing, and once the busy look is
  // on (it goes again, the window stays open; `message` may be empty).
  void EndWithError(std::string_view message);
  // A writer turned away by the guard: the export named as the cleaned
  // copy keeps its own message, any other file the refusal's.
  void EndWithRefusal(const WriteRefusal& refusal);
  void EndAndCloseWindow(std::string_view message);
  void EndImport(std::string_view message);
  void SetBusyLook();
  void RestoreIdleLook();

  View& view_;
  gw::Activator& activator_;
  FileStatus status_;
  WriteGuard guard_;
  RunFiles files_;
  std::optional<StringEncoding> asked_encoding_;
  StringEncoding encoding_ = StringEncoding::kAnsi;
  std::string export_path_;

  gw::ObjectRef session_;
  gw::ObjectRef account_;
  gw::ObjectRef book_;
  std::string program_directory_;
  fieldtyp record_;
  // What one contact sends by reference and builds first; the other
  // values go out by reference straight from the record. It lives in the
  // run, so its storage serves every contact.
  ContactToSend to_send_;
  bool running_ = false;
  bool busy_look_ = false;
  RunObserver* observer_ = nullptr;
  std::unique_ptr<RunTally> tally_;
  uint64_t line_number_ = 0;
  bool reached_end_ = false;  // the import read the whole cleaned copy
};

}  // namespace quenlow
