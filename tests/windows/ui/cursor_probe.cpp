// A window hook the UI driver puts on quenlow's thread to see the cursors
// the window really sets, not what the program says it set.
//
// A run keeps quenlow's thread busy: a WM_SETCURSOR the driver sends from
// its own process waits until the run is over, when the hourglass is gone
// again. What does reach the window during a run is the WM_SETCURSOR the
// window sends itself whenever its busy look changes (for the part under
// the mouse). This hook runs inside quenlow's thread right after each such
// message, asks every part of the window for its cursor with WM_SETCURSOR
// (HTCLIENT, as the system asks on a mouse move) and reads back with
// GetCursor what the window set. Cursor handles belong to their process, so
// telling the hourglass from the arrow can only be done in there too.
//
// Each look goes as one line, "CAPTION|Form1=... Label1=... Edit1=...
// Button1=... BitBtn1=... Memo1=...", to the file named by
// QUENLOW_UI_CURSOR_LOG in quenlow's environment (which the driver sets
// for the processes it starts; the program knows nothing of it).
//
// The same goes for a control's font, which Wine does not hand out to
// other processes (WM_GETFONT from outside fails): the registered message
// "QuenlowUiFontProbe" sent to a control writes "font|HEIGHT|WEIGHT|FACE"
// for the font the control draws with.
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <string>

#include "app/resource.h"

namespace {

bool g_probing = false;

const char* CursorName(HCURSOR cursor) {
  if (!cursor) return "none";
  if (cursor == LoadCursorW(nullptr, IDC_WAIT)) return "hourglass";
  if (cursor == LoadCursorW(nullptr, IDC_ARROW)) return "arrow";
  if (cursor == LoadCursorW(nullptr, IDC_IBEAM)) return "ibeam";
  if (cursor == LoadCursorW(nullptr, IDC_APPSTARTING)) return "appstarting";
  return "other";
}

std::wstring WindowText(HWND window) {
  wchar_t text[256] = L"";
  GetWindowTextW(window, text, 256);
  return text;
}

void Append(const std::string& line) {
  wchar_t path[MAX_PATH * 2];
  DWORD n = GetEnvironmentVariableW(L"QUENLOW_UI_CURSOR_LOG", path, MAX_PATH * 2);
  if (n == 0 || n >= MAX_PATH * 2) return;
  HANDLE file = CreateFileW(path, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                            OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return;
  DWORD written = 0;
  WriteFile(file, line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
  CloseHandle(file);
}

void Probe(HWND form, const CWPRETSTRUCT& asked) {
  struct Part {
    const char* name;
    HWND window;
  };
  const Part parts[] = {{"Form1", form},
                        {"Label1", GetDlgItem(form, IDC_LABEL1)},
                        {"Edit1", GetDlgItem(form, IDC_EDIT1)},
                        {"Button1", GetDlgItem(form, IDC_BUTTON1)},
                        {"BitBtn1", GetDlgItem(form, IDC_BITBTN1)},
                        {"Memo1", GetDlgItem(form, IDC_MEMO1)}};
  std::wstring caption = WindowText(parts[3].window);
  std::string line(caption.begin(), caption.end());  // the captions are ASCII
  line += '|';
  for (const Part& part : parts) {
    SendMessageW(part.window, WM_SETCURSOR, reinterpret_cast<WPARAM>(part.window),
                 MAKELPARAM(HTCLIENT, WM_MOUSEMOVE));
    if (line.back() != '|') line += ' ';
    line += part.name;
    line += '=';
    line += CursorName(GetCursor());
  }
  line += "\r\n";
  Append(line);
  // Leave the cursor as the window had set it for the part really asked.
  SendMessageW(asked.hwnd, WM_SETCURSOR, asked.wParam, asked.lParam);
}

void DescribeFont(HWND control) {
  LOGFONTW font{};
  auto handle = reinterpret_cast<HFONT>(SendMessageW(control, WM_GETFONT, 0, 0));
  if (!handle || GetObjectW(handle, sizeof font, &font) != sizeof font) {
    Append("font|none\r\n");
    return;
  }
  std::string face;
  for (const wchar_t* c = font.lfFaceName; *c; ++c) face += static_cast<char>(*c);
  Append("font|" + std::to_string(font.lfHeight) + "|" + std::to_string(font.lfWeight) + "|" +
         face + "\r\n");
}

}  // namespace

extern "C" __declspec(dllexport) LRESULT CALLBACK CursorProbeHook(int code, WPARAM wp,
                                                                   LPARAM lp) {
  static const UINT font_question = RegisterWindowMessageW(L"QuenlowUiFontProbe");
  if (code == HC_ACTION && !g_probing) {
    const auto* ret = reinterpret_cast<const CWPRETSTRUCT*>(lp);
    if (ret->message == font_question && font_question != 0) {
      try {
        DescribeFont(ret->hwnd);
      } catch (...) {
      }
    }
    // The message as sent to the part itself; a control passes it on to
    // its parent, which is the same question once more.
    if (ret->message == WM_SETCURSOR && reinterpret_cast<HWND>(ret->wParam) == ret->hwnd) {
      HWND form = GetAncestor(ret->hwnd, GA_ROOT);
      wchar_t cls[32] = L"";
      GetClassNameW(form, cls, 32);
      if (lstrcmpW(cls, L"TForm1") == 0) {
        g_probing = true;
        try {
          Probe(form, *ret);
        } catch (...) {
          // A look not written is a look the test misses, and says so.
        }
        g_probing = false;
      }
    }
  }
  return CallNextHookEx(nullptr, code, wp, lp);
}
