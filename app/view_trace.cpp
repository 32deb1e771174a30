/*
 * Appends one line per call to a file named by the environment in traced builds, and does nothing
 * in others. The path is read once, at first use, and an empty one turns tracing off.
 */
#include "app/view_trace.h"

#include <windows.h>

#include <iterator>
#include <string>

#include "platform/handles_win.h"

namespace quenlow::app {

#ifdef QUENLOW_TRACED_BUILD
namespace {

// The UI tests follow captions and cursors that pass too quickly to be
// watched from outside; unset, nothing is written.
const std::wstring& TracePath() {
  static const std::wstring path = [] {
    wchar_t buffer[MAX_PATH * 2];
    DWORD n = GetEnvironmentVariableW(L"QUENLOW_TRACE_VIEW", buffer,
                                      static_cast<DWORD>(std::size(buffer)));
    // A value that does not fit returns the size needed, terminator included: 520 characters give
    // 521, which fails the test against 520 and leaves tracing off.
    return n > 0 && n < std::size(buffer) ? std::wstring(buffer, n) : std::wstring();
  }();
  return path;
}

}  // namespace

void Trace(std::string_view what, std::string_view detail) {
  const std::wstring& path = TracePath();
  if (path.empty()) return;
  // Opened afresh for each line and closed on return, so a reader can follow the file meanwhile.
  win::unique_file file(CreateFileW(path.c_str(), FILE_APPEND_DATA,
                                        FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                        OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file) return;
  std::string line(what);
  if (!detail.empty()) {
    line += ' ';
    line += detail;
  }
  line += "\r\n";
  DWORD written = 0;
  WriteFile(file.get(), line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
}

bool Tracing() { return !TracePath().empty(); }
#else
void Trace(std::string_view, std::string_view) {}
bool Tracing() { return false; }
#endif

}  // namespace quenlow::app
