#include "app/console_view.h"

#include "common/terminal.h"

#ifdef _WIN32
#include <io.h>
#include <windows.h>

#include "common/utf.h"
#include "platform/codepage.h"
#endif

namespace quenlow {

#ifdef _WIN32
namespace {

// Every text the run shows is in the ANSI code page: failure texts come
// narrowed to it from the groupware client, and captions and fixed messages
// are ASCII, which every ANSI code page holds. A console gets the characters
// themselves; a file or pipe gets them as UTF-8, whatever the code page of
// the machine that wrote them.
void WriteLine(std::FILE* out, std::string_view ansi) {
  // A failure text can carry a value's control characters: shown, not
  // obeyed by the console.
  const std::string utf8 = Visible(utf::ToUtf8(AnsiToWide(ansi)));
  const std::wstring wide = utf::ToWide(utf8);
  std::fflush(out);
  HANDLE handle = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(out)));
  DWORD mode = 0;
  if (handle != INVALID_HANDLE_VALUE && GetConsoleMode(handle, &mode)) {
    DWORD written = 0;
    WriteConsoleW(handle, wide.data(), static_cast<DWORD>(wide.size()), &written, nullptr);
    return;
  }
  std::fwrite(utf8.data(), 1, utf8.size(), out);
  std::fflush(out);
}

}  // namespace
#endif

void ConsoleView::Print(std::string_view prefix, std::string_view text) {
  if (before_print_) before_print_();
  std::string line(prefix);
  line += text;
  line += '\n';
#ifdef _WIN32
  WriteLine(out_, line);
#else
  line = Visible(line);
  std::fwrite(line.data(), 1, line.size(), out_);
  std::fflush(out_);
#endif
}

void ConsoleView::SetCaption(std::string_view caption) {
  std::string plain;
  for (char c : caption) {
    if (c != '&') plain += c;
  }
  Print("", plain);
}

void ConsoleView::ShowError(std::string_view message) {
  errored_ = true;
  Print("Error: ", message);
}

void ConsoleView::ShowGeneralError(std::string_view message) {
  errored_ = true;
  Print("Quenlow: ", message);
}

}  // namespace quenlow
