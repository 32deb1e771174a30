// The convert command: open the export, set up the groupware session, clean
// the export into the cleaned copy and post every contact line. Everything
// the user sees goes through View, so the window and the console front-end
// drive the same run.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "conversion/contact.h"
#include "conversion/file_layer.h"
#include "groupware/automation.h"

namespace quenlow {

inline constexpr char kProgId[] = "OrdaneGroupWareSession";
inline constexpr char kBookName[] = "from Organizer";

namespace text {
inline constexpr char kCaptionStart[] = "&Convert File";
inline constexpr char kCaptionRemoving[] = "Removing embedded CR/LF pairs, please wait.";
inline constexpr char kCaptionClosing[] = "Closing temp file";
inline constexpr char kCaptionPreparing[] = "Preparing to import, please wait.";
inline constexpr char kCaptionOpening[] = "Opening temp file.";
inline constexpr char kCaptionConverting[] = "Converting to Zenmoor, please wait.";
inline constexpr char kCaptionIdle[] = "&Convert";

inline constexpr char kErrOpenImport[] = "Unable to open import file.";
inline constexpr char kErrCreateLink[] = "Unable to create OLE link to Zenmoor!";
inline constexpr char kErrAccess[] = "Unable to access Zenmoor!";
inline constexpr char kErrBook[] = "Unable to access or create address book!";
inline constexpr char kErrCreateOutput[] = "Unable to create output file!";
inline constexpr char kErrOpenTemp[] = "Unable to open file zmcnvt.cvt.";
inline constexpr char kErrReadTemp[] = "Unable to read file zmcnvt.cvt.";
inline constexpr char kErrExportIsCopy[] =
    "The file to convert is zmcnvt.cvt itself. Quenlow writes its cleaned copy of "
    "an export to zmcnvt.cvt beside the export, so converting this file would "
    "overwrite it. Rename the file or move it to another folder, then convert it.";
}  // namespace text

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
  // The pass is done: the lines from here on are what the import reads.
  virtual void OnCleaned() {}
  virtual void OnSkipped(uint64_t line, std::string_view text) = 0;
  virtual void OnContact(uint64_t line, std::string_view display_name) = 0;
  virtual void OnFieldRefused(std::string_view field, std::string_view error) = 0;
  // After OnContact: the entry and its fields are done (error empty), or
  // the entry could not be created and the run stops here.
  virtual void OnContactDone(std::string_view error) = 0;
};

// The general error box's text: a full stop is added when the last
// character sorts after it.
std::string GeneralErrorText(std::string_view text);

class ConversionRun {
 public:
  ConversionRun(View& view, gw::Activator& activator,
                FileSystem& fs = FileSystem::Native());

  // The convert button. Returns at once when a run is already active (a
  // click let through while the run handles waiting messages).
  void Button1Click();
  bool running() const { return running_; }

  // Told about every line the import reads; nothing the run sends changes.
  void set_observer(RunObserver* observer) { observer_ = observer; }

  // Empty until a run has logged in; then the program's own folder.
  const std::string& program_directory() const { return program_directory_; }

  // At exit: target book, account, session, in that order.
  void ReleaseAutomation();
  void ClearProgramDirectory() { program_directory_.clear(); }
  fieldtyp& record() { return record_; }

 private:
  // The steps, in the order a run takes them.
  void Run();
  bool ExportIsCleanedCopy();
  bool DelEmbCRLF();  // false when the run ends there
  void ImportOutlook();
  void GetFields(std::string_view line) { quenlow::GetFields(line, record_); }
  void PostToZM();

  // The ways a run ends early, one each: before anything is set up (the
  // window stays open), after the set-up with the window closing, and in
  // the import (the idle look comes back; `message` may be null).
  void EndWithError(const char* message);
  void EndAndCloseWindow(const char* message);
  void EndImport(InputFile& cleaned, const char* message);
  void SetBusyLook();
  void RestoreIdleLook();

  View& view_;
  gw::Activator& activator_;
  FileSystem& fs_;
  FileStatus status_;
  InputFile export_file_;
  std::string export_path_;

  gw::ObjectRef session_;
  gw::ObjectRef account_;
  gw::ObjectRef book_;
  std::string program_directory_;
  fieldtyp record_;
  // What one contact sends by reference.
  struct PostVariables {
    std::string display_name, email, phone, value;
  };
  PostVariables variables_;
  bool running_ = false;
  bool busy_look_ = false;
  RunObserver* observer_ = nullptr;
  uint64_t line_number_ = 0;
};

}  // namespace quenlow
