#pragma once

#include <functional>

#include <string>
#include <string_view>
#include <vector>

#include "conversion/conversion_run.h"

namespace quenlow::comtest {

// A window for whole runs: what the run showed, whether it closed the
// window, and the last caption it left.
class RecordingView : public View {
 public:
  std::string export_path;
  std::string program_path = "C:\\Program Files\\Quenlow\\quenlow.exe";
  std::vector<std::string> errors, general_errors;
  std::string caption = text::kCaptionStart;
  bool closed = false;
  std::string ExportPath() override { return export_path; }
  void SetCaption(std::string_view c) override { caption = c; }
  void SetCursor(Target, Cursor) override {}
  void ShowError(std::string_view m) override { errors.emplace_back(m); }
  void ShowGeneralError(std::string_view m) override { general_errors.emplace_back(m); }
  void ProcessMessages() override {
    if (on_process_messages) on_process_messages();
  }
  void CloseMainWindow() override { closed = true; }
  std::function<void()> on_process_messages;
  std::string ProgramPath() override { return program_path; }
};

// The store folder the registered stand-in writes to in this process.
std::string& StandinHome();

}  // namespace quenlow::comtest
