#include "app/fpUnit1.h"

#include <commctrl.h>
#include <commdlg.h>

#include <algorithm>
#include <exception>
#include <vector>

#include "app/resource.h"
#include "app/system_fonts.h"
#include "app/view_trace.h"
#include "common/utf.h"
#include "conversion/user_texts.h"

#ifndef QUENLOW_SUPPORT_ADDRESS
#error "QUENLOW_SUPPORT_ADDRESS comes from the CMake cache variable of that name"
#endif

namespace quenlow::app {

namespace {

// Pixels at 96 dots per inch; the window scales them to the system's DPI.
struct Place {
  int left, top, width, height;
};
constexpr int kFormWidth = 482;
constexpr int kFormHeight = 321;
constexpr Place kLabel1{16, 32, 19, 13};
constexpr Place kEdit1{40, 32, 345, 21};
constexpr Place kButton1{56, 248, 345, 25};
constexpr Place kBitBtn1{392, 32, 65, 25};
constexpr Place kMemo1{40, 64, 417, 169};

constexpr wchar_t kFontFace[] = L"MS Sans Serif";
constexpr int kFontPoints = 8;

}  // namespace

// ---- TForm1 ----------------------------------------------------------------

TForm1::TForm1(gw::Activator& activator) : run_(*this, activator) {}

TForm1::~TForm1() {
  if (hwnd_) DestroyWindow(hwnd_);
}

bool TForm1::Create(HINSTANCE instance, int show) {
  dpi_ = SystemDpi();

  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  wc.lpfnWndProc = WindowProc;
  wc.hInstance = instance;
  wc.hIcon = LoadIconW(instance, MAKEINTRESOURCEW(IDI_QUENLOW));
  wc.hIconSm = static_cast<HICON>(LoadImageW(
      instance, MAKEINTRESOURCEW(IDI_QUENLOW), IMAGE_ICON,
      GetSystemMetrics(SM_CXSMICON), GetSystemMetrics(SM_CYSMICON), 0));
  wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
  wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
  wc.lpszClassName = kFormClassName;
  if (!RegisterClassExW(&wc) && GetLastError() != ERROR_CLASS_ALREADY_EXISTS)
    return false;

  const int width = Scale(kFormWidth);
  const int height = Scale(kFormHeight);
  const int left = (GetSystemMetrics(SM_CXSCREEN) - width) / 2;
  const int top = (GetSystemMetrics(SM_CYSCREEN) - height) / 2;
  const std::wstring caption = utf::ToWide(text::FormCaption(QUENLOW_VERSION));
  if (!CreateWindowExW(0, kFormClassName, caption.c_str(),
                       WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN, left, top, width,
                       height, nullptr, nullptr, instance, this))
    return false;
  ShowWindow(hwnd_, show);
  UpdateWindow(hwnd_);
  SetFocus(edit1_);
  return true;
}

LRESULT CALLBACK TForm1::WindowProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  TForm1* self = nullptr;
  if (msg == WM_NCCREATE) {
    auto* create = reinterpret_cast<CREATESTRUCTW*>(lp);
    self = static_cast<TForm1*>(create->lpCreateParams);
    self->hwnd_ = hwnd;
    SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
  } else {
    self = reinterpret_cast<TForm1*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  }
  if (!self) return DefWindowProcW(hwnd, msg, wp, lp);
  // Nothing may unwind into the system's code that called us: a failure no
  // handler took is shown in the general error box and the program goes on.
  try {
    return self->HandleMessage(msg, wp, lp);
  } catch (const std::exception& failure) {
    self->ShowGeneralError(GeneralErrorText(failure.what()));
  } catch (...) {
    self->ShowGeneralError(GeneralErrorText(text::kErrUnknownFailure));
  }
  return 0;
}

LRESULT TForm1::HandleMessage(UINT msg, WPARAM wp, LPARAM lp) {
  switch (msg) {
    case WM_CREATE:
      return OnCreate() ? 0 : -1;
    case WM_COMMAND:
      OnCommand(LOWORD(wp), HIWORD(wp));
      return 0;
    case WM_NEXTDLGCTL:
      OnNextDlgCtl(wp, LOWORD(lp) != 0);
      return 0;
    case WM_SETCURSOR:
      if (OnSetCursor(reinterpret_cast<HWND>(wp), LOWORD(lp))) return TRUE;
      if (reinterpret_cast<HWND>(wp) != hwnd_) return FALSE;  // the control's own
      break;
    case WM_CTLCOLORSTATIC:
    case WM_CTLCOLORBTN:
      return OnCtlColor(reinterpret_cast<HDC>(wp), reinterpret_cast<HWND>(lp));
    case WM_ACTIVATE:
      OnActivate(LOWORD(wp) != WA_INACTIVE);
      return 0;
    case WM_CLOSE:
      OnClose();
      return 0;
    case WM_DESTROY:
      OnDestroy();
      return 0;
    case WM_NCDESTROY:
      OnNcDestroy();
      break;
  }
  return DefWindowProcW(hwnd_, msg, wp, lp);
}

namespace {

// A read-only memo is something to read, not to type in: Tab and Esc belong
// to the window, and tabbing in should not select the whole text.
LRESULT CALLBACK MemoSubclass(HWND memo, UINT msg, WPARAM wp, LPARAM lp,
                              UINT_PTR, DWORD_PTR) {
  if (msg == WM_GETDLGCODE) return DLGC_WANTCHARS | DLGC_WANTARROWS;
  return DefSubclassProc(memo, msg, wp, lp);
}

}  // namespace

HWND TForm1::CreateControl(const wchar_t* cls, const wchar_t* text,
                           DWORD style, DWORD ex_style, int id, int left,
                           int top, int width, int height) {
  HWND control = CreateWindowExW(
      ex_style, cls, text, WS_CHILD | WS_VISIBLE | style, Scale(left),
      Scale(top), Scale(width), Scale(height), hwnd_,
      reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)),
      reinterpret_cast<HINSTANCE>(GetWindowLongPtrW(hwnd_, GWLP_HINSTANCE)),
      nullptr);
  if (control)
    SendMessageW(control, WM_SETFONT, reinterpret_cast<WPARAM>(Font()), FALSE);
  return control;
}

bool TForm1::OnCreate() {
  MakeFont();
  // Creation order is the tab order: Edit1, Button1, BitBtn1, Memo1.
  label1_ = CreateControl(L"STATIC", utf::ToWide(text::kCaptionFile).c_str(), SS_LEFT, 0,
                          IDC_LABEL1, kLabel1.left, kLabel1.top, kLabel1.width, kLabel1.height);
  edit1_ = CreateControl(L"EDIT", L"", WS_TABSTOP | ES_AUTOHSCROLL,
                         WS_EX_CLIENTEDGE, IDC_EDIT1, kEdit1.left, kEdit1.top,
                         kEdit1.width, kEdit1.height);
  button1_ = CreateControl(L"BUTTON", utf::ToWide(text::kCaptionStart).c_str(),
                           WS_TABSTOP | BS_PUSHBUTTON, 0, IDC_BUTTON1,
                           kButton1.left, kButton1.top, kButton1.width,
                           kButton1.height);
  bitbtn1_ = CreateControl(L"BUTTON", utf::ToWide(text::kCaptionOpen).c_str(),
                           WS_TABSTOP | BS_PUSHBUTTON, 0, IDC_BITBTN1, kBitBtn1.left, kBitBtn1.top,
                           kBitBtn1.width, kBitBtn1.height);
  const std::wstring instructions = utf::ToWide(text::Instructions(QUENLOW_SUPPORT_ADDRESS));
  memo1_ = CreateControl(L"EDIT", instructions.c_str(),
                         WS_TABSTOP | ES_MULTILINE | ES_READONLY | ES_AUTOVSCROLL,
                         WS_EX_CLIENTEDGE, IDC_MEMO1, kMemo1.left, kMemo1.top,
                         kMemo1.width, kMemo1.height);
  if (!label1_ || !edit1_ || !button1_ || !bitbtn1_ || !memo1_) return false;
  SetWindowSubclass(memo1_, MemoSubclass, 0, 0);
  SetOpenPicture();
  return true;
}

void TForm1::MakeFont() {
  LOGFONTW face{};
  if (FontFamilyInstalled(kFontFace)) {
    lstrcpynW(face.lfFaceName, kFontFace, LF_FACESIZE);
    face.lfCharSet = DEFAULT_CHARSET;
  } else {
    LOGFONTW system = SystemMessageFont();
    lstrcpynW(face.lfFaceName, system.lfFaceName, LF_FACESIZE);
    face.lfCharSet = system.lfCharSet;
  }
  face.lfHeight = -MulDiv(kFontPoints, dpi_, 72);
  face.lfWeight = FW_NORMAL;
  font_.reset(CreateFontIndirectW(&face));
}

void TForm1::SetOpenPicture() {
  HINSTANCE instance = reinterpret_cast<HINSTANCE>(GetWindowLongPtrW(hwnd_, GWLP_HINSTANCE));
  win::unique_hbitmap normal(static_cast<HBITMAP>(LoadImageW(
      instance, MAKEINTRESOURCEW(IDB_OPEN), IMAGE_BITMAP, 0, 0, LR_CREATEDIBSECTION)));
  win::unique_hbitmap disabled(static_cast<HBITMAP>(LoadImageW(
      instance, MAKEINTRESOURCEW(IDB_OPEN_DISABLED), IMAGE_BITMAP, 0, 0,
      LR_CREATEDIBSECTION)));
  if (normal && disabled) {
    // One image per button state (normal, hot, pressed, disabled, default,
    // stylus hot); only the disabled state looks different.
    open_images_.reset(ImageList_Create(16, 16, ILC_COLOR24 | ILC_MASK, 6, 0));
    const COLORREF clear = RGB(255, 0, 255);
    for (HBITMAP picture : {normal.get(), normal.get(), normal.get(), disabled.get(),
                            normal.get(), normal.get()})
      ImageList_AddMasked(open_images_.get(), picture, clear);
    BUTTON_IMAGELIST images{};
    images.himl = open_images_.get();
    images.margin = {Scale(4), 0, 0, 0};
    images.uAlign = BUTTON_IMAGELIST_ALIGN_LEFT;
    SendMessageW(bitbtn1_, BCM_SETIMAGELIST, 0, reinterpret_cast<LPARAM>(&images));
  }
}

void TForm1::OnCommand(int id, int code) {
  switch (id) {
    case IDC_BUTTON1:
      if (code == BN_CLICKED) Button1Click();
      break;
    case IDC_BITBTN1:
      if (code == BN_CLICKED) BitBtn1Click();
      break;
    case IDOK: {
      // Enter with the focus on a button presses it, as it would in a dialog.
      HWND focus = GetFocus();
      if (focus == button1_ || focus == bitbtn1_)
        SendMessageW(focus, BM_CLICK, 0, 0);
      break;
    }
  }
}

HCURSOR TForm1::CursorOver(HWND over) const {
  bool busy = false;
  if (over == hwnd_ || over == label1_)
    busy = busy_window_;
  else if (over == button1_)
    busy = busy_button_;
  else if (over == memo1_)
    busy = busy_memo_;
  return busy ? LoadCursorW(nullptr, IDC_WAIT) : nullptr;
}

bool TForm1::OnSetCursor(HWND over, int hit) {
  if (hit != HTCLIENT) return false;
  HCURSOR cursor = CursorOver(over);
  if (!cursor) return false;
  ::SetCursor(cursor);
  return true;
}

LRESULT TForm1::OnCtlColor(HDC dc, HWND control) {
  SetTextColor(dc, GetSysColor(COLOR_WINDOWTEXT));
  if (control == memo1_) {
    // Read-only, yet a text to read: the window colour, not the face.
    SetBkColor(dc, GetSysColor(COLOR_WINDOW));
    return reinterpret_cast<LRESULT>(GetSysColorBrush(COLOR_WINDOW));
  }
  SetBkColor(dc, GetSysColor(COLOR_BTNFACE));
  return reinterpret_cast<LRESULT>(GetSysColorBrush(COLOR_BTNFACE));
}

void TForm1::OnActivate(bool active) {
  if (!active) {
    HWND focus = GetFocus();
    if (focus && IsChild(hwnd_, focus)) focus_ = focus;
  } else {
    SetFocus(focus_ ? focus_ : edit1_);
  }
}

void TForm1::OnClose() {
  // The run is still on the stack below us (its message pump let the close
  // through); tearing the window down now would pull it from under the run.
  if (in_run_) {
    close_pending_ = true;
    return;
  }
  DestroyWindow(hwnd_);
}

void TForm1::OnNextDlgCtl(WPARAM wp, bool is_window) {
  // IsDialogMessage moves the focus through this message, which only a
  // dialog's own procedure would handle.
  HWND next = is_window ? reinterpret_cast<HWND>(wp)
                        : GetNextDlgTabItem(hwnd_, GetFocus(), wp != 0);
  if (!next) return;
  SetFocus(next);
  if (SendMessageW(next, WM_GETDLGCODE, 0, 0) & DLGC_HASSETSEL)
    SendMessageW(next, EM_SETSEL, 0, -1);
}

void TForm1::OnNcDestroy() {
  // The last message: nothing may reach this object through the window now.
  SetWindowLongPtrW(hwnd_, GWLP_USERDATA, 0);
  hwnd_ = nullptr;
}

void TForm1::OnDestroy() {
  Trace("WindowDestroyed");
  PostQuitMessage(0);
}

bool TForm1::PreTranslate(MSG& msg) {
  return hwnd_ && IsDialogMessageW(hwnd_, &msg);
}

void TForm1::ReleaseRunState() {
  run_.ClearProgramDirectory();
  run_.ReleaseAutomation();
  run_.record().Release();
}

// ---- Event handlers ---------------------------------------------------------

void TForm1::Button1Click() {
  // A run takes its time, and the person at the screen may press Convert
  // again meanwhile, thinking the first press was lost. That press asks for
  // the run already under way: it must neither start a run inside this one
  // nor be kept for when it ends. Every way of pressing Convert (a click,
  // Enter, Space, Alt+C) ends here, whichever loop let it through: the
  // run's own pass through waiting messages, a wait for a server in another
  // process, a message box of the run, or the pass below at its end.
  if (in_run_) return;
  in_run_ = true;
  struct EndOfRun {
    TForm1& form;
    ~EndOfRun() {
      form.in_run_ = false;
      form.AfterRun();
    }
  } end_of_run{*this};
  // Input given while the run went on may still be waiting (a run in
  // process lets messages through only once); it is handled while it still
  // counts as given during the run, so it meets the run's rules rather
  // than the idle window's.
  try {
    run_.Convert();
  } catch (...) {
    DispatchWaitingMessages();
    throw;
  }
  DispatchWaitingMessages();
  ShowWhatWasLeftBehind();
  // From here on input meets the idle window.
  Trace("RunEnded");
}

void TForm1::AfterRun() {
  if (close_pending_ && hwnd_) {
    close_pending_ = false;
    open_pending_ = false;  // no dialog for a window about to close
    PostMessageW(hwnd_, WM_CLOSE, 0, 0);
  } else if (open_pending_ && hwnd_) {
    open_pending_ = false;
    PostMessageW(bitbtn1_, BM_CLICK, 0, 0);
  }
}

void TForm1::ShowWhatWasLeftBehind() {
  // Only a run that got as far as posting: one that stopped before has
  // said why in its error box, and nothing of the export was sent.
  const RunTally& tally = run_.tally();
  if (!tally.LeftSomethingBehind()) return;
  const std::string box = EndBoxText(tally);
  Trace("ShowLeftBehind");
  MessageBoxW(hwnd_ && IsWindow(hwnd_) ? hwnd_ : nullptr, utf::ToWide(box).c_str(),
              utf::ToWide(text::kApplicationTitle).c_str(), MB_OK | MB_ICONWARNING);
}

void TForm1::BitBtn1Click() {
  // A dialog opened during a run would sit inside it, with the run stalled
  // under it until the user answers (across processes, inside a call
  // waiting for the server). The click counts once the run has ended.
  if (in_run_) {
    open_pending_ = true;
    return;
  }
  const std::wstring initial_dir = utf::ToWide(run_.program_directory());
  std::vector<wchar_t> file(32768, L'\0');
  open_file_name_.copy(file.data(), std::min(open_file_name_.size(), file.size() - 1));

  OPENFILENAMEW dialog{};
  dialog.lStructSize = sizeof dialog;
  dialog.hwndOwner = hwnd_;
  dialog.lpstrFile = file.data();
  dialog.nMaxFile = static_cast<DWORD>(file.size());
  dialog.lpstrInitialDir = initial_dir.empty() ? nullptr : initial_dir.c_str();
  // The file need not exist: the run reports a missing file itself.
  dialog.Flags = OFN_EXPLORER | OFN_HIDEREADONLY | OFN_ENABLESIZING;
  if (!GetOpenFileNameW(&dialog)) return;
  open_file_name_ = file.data();
  SetWindowTextW(edit1_, open_file_name_.c_str());
}

}  // namespace quenlow::app
