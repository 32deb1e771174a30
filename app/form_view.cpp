// TForm1 as the conversion run sees it: the path it reads, the captions,
// cursors and boxes it shows, and the messages it lets through while it
// works or waits for a call. The window itself is in fpUnit1.cpp.
#include <windows.h>

#include <string>
#include <string_view>

#include "app/error_box.h"
#include "app/fpUnit1.h"
#include "app/view_trace.h"
#include "common/module_path_win.h"
#include "common/utf.h"
#include "conversion/user_texts.h"
#include "platform/codepage.h"

namespace quenlow::app {

// ---- View --------------------------------------------------------------------

std::string TForm1::ExportPath() {
  const int length = GetWindowTextLengthW(edit1_);
  std::wstring text(static_cast<size_t>(length) + 1, L'\0');
  text.resize(static_cast<size_t>(GetWindowTextW(edit1_, text.data(), length + 1)));
  return utf::ToUtf8(text);
}

void TForm1::SetCaption(std::string_view caption) {
  Trace("SetCaption", caption);
  SetWindowTextW(button1_, utf::ToWide(caption).c_str());
  // The run does not return to the message loop, so paint now.
  UpdateWindow(button1_);
}

void TForm1::SetCursor(Target target, Cursor cursor) {
  const bool busy = cursor == Cursor::kHourglass;
  const char* name = "window";
  switch (target) {
    case Target::kWindow: busy_window_ = busy; break;
    case Target::kButton: busy_button_ = busy; name = "button"; break;
    case Target::kMemo: busy_memo_ = busy; name = "memo"; break;
  }
  Trace("SetCursor", std::string(name) + (busy ? " hourglass" : " default"));
  TraceCursors();
  RefreshCursor();
}

void TForm1::ShowError(std::string_view message) {
  Trace("ShowError", message);
  ShowErrorBox(hwnd_, utf::ToWide(message));
}

void TForm1::ShowGeneralError(std::string_view message) {
  Trace("ShowGeneralError", message);
  // The text of a failure: the groupware client's description narrowed to
  // the ANSI code page (or one of our ASCII texts), not UTF-8 like paths.
  const std::u16string wide = AnsiToWide(message);
  MessageBoxW(hwnd_ && IsWindow(hwnd_) ? hwnd_ : nullptr,
              reinterpret_cast<const wchar_t*>(wide.c_str()),
              utf::ToWide(text::kApplicationTitle).c_str(),
              MB_OK | MB_ICONSTOP);
}

void TForm1::ProcessMessages() {
  Trace("ProcessMessages");
  DispatchWaitingMessages();
}

void TForm1::HandleMessagesWhileWaiting() {
  // The same rules hold as where the run lets messages through itself:
  // Convert counts for nothing, Open and the close wait for the run's end.
  DispatchWaitingMessages();
}

void TForm1::DispatchWaitingMessages() {
  MSG msg;
  while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
    if (msg.message == WM_QUIT) {
      // Left for the main loop, which ends the program after the run.
      PostQuitMessage(static_cast<int>(msg.wParam));
      break;
    }
    if (!PreTranslate(msg)) {
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
  }
}

void TForm1::CloseMainWindow() {
  Trace("CloseMainWindow");
  if (in_run_)
    close_pending_ = true;
  else if (hwnd_)
    PostMessageW(hwnd_, WM_CLOSE, 0, 0);
}

std::string TForm1::ProgramPath() { return utf::ToUtf8(ModulePath()); }

// ---- Cursors -------------------------------------------------------------------

void TForm1::RefreshCursor() {
  // The run keeps the thread busy, so no mouse move would bring the new
  // cursor; ask the part under the mouse for it now.
  POINT at;
  if (!hwnd_ || !GetCursorPos(&at)) return;
  HWND under = WindowFromPoint(at);
  if (under != hwnd_ && !IsChild(hwnd_, under)) return;
  LRESULT hit = SendMessageW(under, WM_NCHITTEST, 0, MAKELPARAM(at.x, at.y));
  if (hit == HTTRANSPARENT) {
    under = hwnd_;
    hit = SendMessageW(under, WM_NCHITTEST, 0, MAKELPARAM(at.x, at.y));
  }
  SendMessageW(under, WM_SETCURSOR, reinterpret_cast<WPARAM>(under),
               MAKELPARAM(static_cast<WORD>(hit), WM_MOUSEMOVE));
}

void TForm1::TraceCursors() {
  if (!Tracing()) return;
  struct Part {
    const char* name;
    HWND window;
    const char* normal;
  };
  const Part parts[] = {{"Form1", hwnd_, "arrow"},     {"Label1", label1_, "arrow"},
                        {"Edit1", edit1_, "ibeam"},    {"Button1", button1_, "arrow"},
                        {"BitBtn1", bitbtn1_, "arrow"}, {"Memo1", memo1_, "ibeam"}};
  std::string line;
  for (const Part& part : parts) {
    if (!line.empty()) line += ' ';
    line += part.name;
    line += '=';
    line += CursorOver(part.window) ? "hourglass" : part.normal;
  }
  Trace("Cursors", line);
}

}  // namespace quenlow::app
