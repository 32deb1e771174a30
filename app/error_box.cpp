/*
 * Shows an error text in a modal dialog with a stop icon and an OK button, sized to the text.
 * ShowErrorBox disables the thread's windows, then runs an empty dialog and hands its ErrorBox to
 * ErrorBoxProc, which has LayOutErrorBox create the controls on WM_INITDIALOG. That one ErrorBox
 * lives on ShowErrorBox's stack for the whole dialog and carries the text, the font and the list
 * of windows to enable again.
 */
#include "app/error_box.h"

#include <algorithm>
#include <iterator>
#include <string>
#include <vector>

#include "app/resource.h"
#include "app/system_fonts.h"
#include "common/utf.h"
#include "conversion/user_texts.h"
#include "platform/handles_win.h"

namespace quenlow::app {
namespace {

struct ErrorBox {
  std::wstring text;
  win::unique_hfont font;
  std::vector<HWND> disabled;  // the program's windows, enabled again at OK
};

// Records just the windows it disables itself, so one that was hidden or already disabled keeps
// its state afterwards. TRUE keeps the enumeration going.
BOOL CALLBACK DisableThreadWindow(HWND window, LPARAM box) {
  if (IsWindowVisible(window) && IsWindowEnabled(window)) {
    EnableWindow(window, FALSE);
    reinterpret_cast<ErrorBox*>(box)->disabled.push_back(window);
  }
  return TRUE;
}

void LayOutErrorBox(HWND dialog, ErrorBox& box) {
  const int dpi = SystemDpi();
  // Sizes are written for 96 dpi: at 144 dpi a margin of 12 becomes 18.
  auto scale = [dpi](int pixels) { return MulDiv(pixels, dpi, 96); };
  const int margin = scale(12);

  LOGFONTW face = SystemMessageFont();
  // Kept in the box because WM_SETFONT does not hand the font over: it has to outlive the controls
  // that draw with it.
  box.font.reset(CreateFontIndirectW(&face));

  HICON stop = LoadIconW(nullptr, IDI_HAND);
  const int icon_size = GetSystemMetrics(SM_CXICON);

  // The right edge is the width to wrap at, half the screen; DT_CALCRECT draws nothing and sets
  // the rectangle to the size the text needs.
  RECT text_rect{0, 0, GetSystemMetrics(SM_CXSCREEN) / 2, 0};
  {
    win::window_dc dc(dialog);
    win::selected_object font(dc.get(), box.font.get());
    DrawTextW(dc.get(), box.text.c_str(), static_cast<int>(box.text.size()), &text_rect,
              DT_CALCRECT | DT_WORDBREAK | DT_NOPREFIX | DT_EXPANDTABS);
  }
  const int text_w = text_rect.right - text_rect.left;
  const int text_h = text_rect.bottom - text_rect.top;

  const int button_w = scale(88);
  const int button_h = scale(26);
  const int text_x = margin + icon_size + margin;
  const int body_h = std::max(icon_size, text_h);
  // With a 32-pixel icon at 96 dpi, text_x is 56, so text 200 wide and 16 high gives a client area
  // of 268 by 94. Very short text still leaves room for the button and its margins.
  const int client_w = std::max(text_x + text_w + margin, button_w + 2 * margin);
  const int client_h = margin + body_h + margin + button_h + margin;

  HINSTANCE instance = GetModuleHandleW(nullptr);
  HWND icon = CreateWindowExW(0, L"STATIC", nullptr,
                              WS_CHILD | WS_VISIBLE | SS_ICON, margin, margin,
                              icon_size, icon_size, dialog,
                              reinterpret_cast<HMENU>(IDC_ERROR_ICON), instance,
                              nullptr);
  SendMessageW(icon, STM_SETICON, reinterpret_cast<WPARAM>(stop), 0);
  // Text lower than the icon is centred against it: 16 beside 32 starts 8 below the margin.
  // SS_NOPREFIX matches the DT_NOPREFIX used in measuring, so an ampersand shows as itself.
  HWND message = CreateWindowExW(
      0, L"STATIC", box.text.c_str(), WS_CHILD | WS_VISIBLE | SS_LEFT | SS_NOPREFIX,
      text_x, margin + (body_h - text_h) / 2, text_w, text_h, dialog,
      reinterpret_cast<HMENU>(IDC_ERROR_TEXT), instance, nullptr);
  HWND ok = CreateWindowExW(
      0, L"BUTTON", utf::ToWide(text::kErrorBoxOk).c_str(),
      WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_DEFPUSHBUTTON,
      (client_w - button_w) / 2, client_h - margin - button_h, button_w,
      button_h, dialog, reinterpret_cast<HMENU>(IDOK), instance, nullptr);
  for (HWND control : {message, ok})
    SendMessageW(control, WM_SETFONT, reinterpret_cast<WPARAM>(box.font.get()), FALSE);

  // The adjusted rectangle has negative left and top edges, so the window's size is taken from
  // differences.
  RECT outer{0, 0, client_w, client_h};
  AdjustWindowRectEx(&outer, static_cast<DWORD>(GetWindowLongPtrW(dialog, GWL_STYLE)),
                     FALSE, static_cast<DWORD>(GetWindowLongPtrW(dialog, GWL_EXSTYLE)));
  const int w = outer.right - outer.left;
  const int h = outer.bottom - outer.top;
  SetWindowPos(dialog, HWND_TOP, (GetSystemMetrics(SM_CXSCREEN) - w) / 2,
               (GetSystemMetrics(SM_CYSCREEN) - h) / 2, w, h, 0);
  SendMessageW(dialog, DM_SETDEFID, IDOK, 0);
  SetFocus(ok);
}

// The box pointer is null until WM_INITDIALOG stores it, as some messages arrive earlier.
// Exceptions end the dialog here, since they must not pass through the system code that calls this
// procedure.
INT_PTR CALLBACK ErrorBoxProc(HWND dialog, UINT msg, WPARAM wp, LPARAM lp) {
  try {
    auto* box = reinterpret_cast<ErrorBox*>(GetWindowLongPtrW(dialog, DWLP_USER));
    switch (msg) {
      case WM_INITDIALOG:
        box = reinterpret_cast<ErrorBox*>(lp);
        SetWindowLongPtrW(dialog, DWLP_USER, lp);
        LayOutErrorBox(dialog, *box);
        return FALSE;  // focus is on OK already
      case WM_COMMAND:
        // IDCANCEL comes from Esc and the caption's close button, and closes the box just as OK
        // does.
        if (LOWORD(wp) == IDOK || LOWORD(wp) == IDCANCEL) {
          // Enabled before the box goes, so activation returns to the main
          // window rather than to some other program.
          if (box) {
            for (HWND window : box->disabled) EnableWindow(window, TRUE);
            box->disabled.clear();
          }
          EndDialog(dialog, IDOK);
          return TRUE;
        }
        break;
    }
  } catch (...) {
    EndDialog(dialog, IDOK);
  }
  return FALSE;
}

// DialogBoxIndirect wants a DWORD-aligned template; it stays empty because
// the controls are sized to the text once the dialog exists.
struct alignas(4) ErrorBoxTemplate {
  // The zero menu and class words, meaning no menu and the standard dialog class, and then the
  // title must follow the header in this order.
  DLGTEMPLATE head;
  WORD menu = 0;
  WORD window_class = 0;
  wchar_t title[sizeof text::kErrorBoxTitle] = {};
};

}  // namespace

void ShowErrorBox(HWND owner, std::wstring_view text) {
  ErrorBox box;
  box.text = std::wstring(text);
  EnumThreadWindows(GetCurrentThreadId(), DisableThreadWindow,
                    reinterpret_cast<LPARAM>(&box));
  ErrorBoxTemplate form{};
  // The title is ASCII: each of its bytes is its own UTF-16 unit.
  const auto& title = quenlow::text::kErrorBoxTitle;
  std::copy(std::begin(title), std::end(title), form.title);
  form.head.style = WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME;
  // An owner that is null or no longer a window is passed as null, so the box can still open
  // without one.
  if (DialogBoxIndirectParamW(GetModuleHandleW(nullptr), &form.head,
                              owner && IsWindow(owner) ? owner : nullptr,
                              ErrorBoxProc, reinterpret_cast<LPARAM>(&box)) == -1) {
    // Without the box the user at least hears that something went wrong.
    MessageBeep(MB_ICONHAND);
  }
  // After OK the list is already empty; this enables the windows when the dialog could not be
  // created or ended through an exception.
  for (HWND window : box.disabled) EnableWindow(window, TRUE);
}

}  // namespace quenlow::app
