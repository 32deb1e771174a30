// The run's view for the console: captions and message texts go to stderr
// as they happen, and the outcome becomes the exit status.
#pragma once

#include <cstdio>
#include <functional>
#include <string>

#include "conversion/conversion_run.h"

namespace quenlow {

class ConsoleView : public View {
 public:
  // kExitIncomplete: the run ended normally, but some fields were refused.
  enum ExitCode {
    kExitOk = 0,
    kExitError = 1,
    kExitClosed = 2,
    kExitIncomplete = 3,
    kExitUsage = 64
  };

  ConsoleView(std::string export_path, std::string program_path, std::FILE* out = stderr)
      : export_path_(std::move(export_path)), program_path_(std::move(program_path)),
        out_(out) {}

  std::string ExportPath() override { return export_path_; }
  void SetCaption(std::string_view caption) override;
  void SetCursor(Target, Cursor) override {}
  void ShowError(std::string_view message) override;
  void ShowGeneralError(std::string_view message) override;
  void ProcessMessages() override {}
  void CloseMainWindow() override { closed_ = true; }
  std::string ProgramPath() override { return program_path_; }

  // Called before each line is printed (to take a progress line away).
  void set_before_print(std::function<void()> hook) { before_print_ = std::move(hook); }

  int ExitStatus() const {
    if (closed_) return kExitClosed;
    return errored_ ? kExitError : kExitOk;
  }

 private:
  void Print(std::string_view prefix, std::string_view text);

  std::string export_path_;
  std::string program_path_;
  std::FILE* out_;
  bool closed_ = false;
  bool errored_ = false;
  std::function<void()> before_print_;
};

}  // namespace quenlow
