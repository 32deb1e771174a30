// The main window: the export path, the convert and open buttons, the
// instructions, and the progress look that the conversion run sets.
#pragma once

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#include <commctrl.h>

#include <string>
#include <string_view>

#include "conversion/conversion_run.h"
#include "conversion/run_tally.h"
#include "groupware/dispatch.h"
#include "platform/handles_win.h"
#include "quenlow_version.h"

namespace quenlow::app {

inline constexpr wchar_t kFormClassName[] = L"TForm1";

class TForm1 : public View {
 public:
  explicit TForm1(gw::Activator& activator);
  ~TForm1() override;
  TForm1(const TForm1&) = delete;
  TForm1& operator=(const TForm1&) = delete;

  // Creates and shows Form1; false when the window cannot be created.
  bool Create(HINSTANCE instance, int show);

  // The message loop's filter: Tab, Enter, Esc and Alt+letter.
  bool PreTranslate(MSG& msg);

  // Exit steps that belong to the window: the program directory, the
  // automation references (book, account, session) and the record's
  // strings. COM itself is shut down by the caller afterwards.
  void ReleaseRunState();

  // View
  std::string ExportPath() override;
  void SetCaption(std::string_view caption) override;
  void SetCursor(Target target, Cursor cursor) override;
  void ShowError(std::string_view message) override;
  void ShowGeneralError(std::string_view message) override;
  void ProcessMessages() override;
  // The messages that arrived while a call waits for the server.
  void HandleMessagesWhileWaiting();
  void CloseMainWindow() override;
  std::string ProgramPath() override;

  // Event handlers, named after control and event.
  void Button1Click();
  void BitBtn1Click();

 private:
  // Every message waiting now, through the dialog keys, then back; a quit
  // is left for the main loop.
  void DispatchWaitingMessages();
  // What the end of a run left to do: the close or the Open click that
  // came in while it went on.
  void AfterRun();
  // After a run that did not carry everything over: one box that says
  // what arrived and what did not. After a complete run, nothing.
  void ShowWhatWasLeftBehind();
  static LRESULT CALLBACK WindowProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp);
  LRESULT HandleMessage(UINT msg, WPARAM wp, LPARAM lp);

  bool OnCreate();
  void OnCommand(int id, int code);
  bool OnSetCursor(HWND over, int hit);
  LRESULT OnCtlColor(HDC dc, HWND control);
  void OnClose();
  void OnDestroy();
  void OnNcDestroy();
  void OnNextDlgCtl(WPARAM wp, bool is_window);
  void OnActivate(bool active);

  HWND CreateControl(const wchar_t* cls, const wchar_t* text, DWORD style,
                     DWORD ex_style, int id, int left, int top, int width,
                     int height);
  void MakeFont();
  // The window's font, or the system's GUI font where it could not be made.
  HFONT Font() const {
    return font_ ? font_.get() : static_cast<HFONT>(GetStockObject(DEFAULT_GUI_FONT));
  }
  void SetOpenPicture();
  // The cursor shown over a part of the window, null to leave it to the
  // control. `over` is the window under the mouse (Form1 for its background
  // and Label1, which lets the mouse through).
  HCURSOR CursorOver(HWND over) const;
  void RefreshCursor();
  void TraceCursors();
  int Scale(int pixels) const { return MulDiv(pixels, dpi_, 96); }

  ConversionRun run_;
  HWND hwnd_ = nullptr;
  HWND label1_ = nullptr;
  HWND edit1_ = nullptr;
  HWND button1_ = nullptr;
  HWND bitbtn1_ = nullptr;
  HWND memo1_ = nullptr;
  HWND focus_ = nullptr;  // restored when the window is activated again
  win::unique_hfont font_;
  win::unique_himagelist open_images_;
  int dpi_ = 96;

  bool busy_window_ = false;
  bool busy_button_ = false;
  bool busy_memo_ = false;

  // From the click that starts a run until the input given during the run
  // has been dealt with. Input in that time never starts a run, and waits
  // for its end if it asks for the Open dialog or the close.
  bool in_run_ = false;
  // A close asked for during a run, for when it has ended.
  bool close_pending_ = false;
  // An Open click given during a run, for when it has ended.
  bool open_pending_ = false;
  // OpenDialog1's file name, offered again the next time.
  std::wstring open_file_name_;
};

}  // namespace quenlow::app
