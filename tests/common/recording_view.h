// A window for whole runs in tests: everything the user would see, in order,
// as one text per event, and what the run left (its boxes, its last
// caption, whether it closed the window).
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "conversion/conversion_run.h"

namespace quenlow::testing {

class RecordingView : public View {
 public:
  std::string export_path;
#ifdef _WIN32
  std::string program_path = "C:\\Program Files\\Quenlow\\quenlow.exe";
#else
  std::string program_path = "/opt/quenlow/quenlow";
#endif
  std::vector<std::string> events;
  std::vector<std::string> errors;          // "Error" boxes
  std::vector<std::string> general_errors;  // the application's box
  std::string caption = text::kCaptionStart;
  bool closed = false;
  std::function<void()> on_process_messages;

  std::string ExportPath() override { return export_path; }
  void SetCaption(std::string_view c) override {
    caption = c;
    events.push_back("caption:" + caption);
  }
  void SetCursor(Target t, Cursor c) override {
    static const char* kTargets[] = {"window", "button", "memo"};
    events.push_back(std::string("cursor:") + kTargets[static_cast<int>(t)] +
                     (c == Cursor::kHourglass ? ":busy" : ":default"));
  }
  void ShowError(std::string_view m) override {
    errors.emplace_back(m);
    events.push_back("error:" + std::string(m));
  }
  void ShowGeneralError(std::string_view m) override {
    general_errors.emplace_back(m);
    events.push_back("general:" + std::string(m));
  }
  void ProcessMessages() override {
    events.push_back("messages");
    if (on_process_messages) on_process_messages();
  }
  void CloseMainWindow() override {
    closed = true;
    events.push_back("close");
  }
  std::string ProgramPath() override { return program_path; }
};

}  // namespace quenlow::testing
