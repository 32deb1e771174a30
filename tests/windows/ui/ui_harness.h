// Drives quenlow.exe from outside, as a person at the screen would: finds
// its windows, types into Edit1, presses buttons, reads and answers its
// message boxes. Everything goes through window messages to another
// process, so the program under test is exactly the one users get.
#pragma once

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "common/utf.h"

namespace quenlow::uitest {

// Set by scripts/wine-group.sh for the UI groups (Windows paths).
struct Paths {
  std::wstring program;      // quenlow.exe, the release
  std::wstring traced;       // quenlow-traced.exe, the same with its view trace
  std::wstring cli;          // quenlow-cli.exe
  std::wstring cursor_probe; // quenlow-cursor-probe.dll
  std::wstring standin_tool; // zenmoor-standin.exe
  std::wstring fixtures;     // tests/windows/ui/fixtures
  std::wstring sample;       // the sample export; may be missing
  std::wstring scratch;      // a folder the tests may fill
  std::wstring shots;        // where screenshots go; empty: none
};
const Paths& TestPaths();

using namespace std::chrono_literals;

// How long a test waits for what must come: long enough that only a hang
// outlasts it, however busy the machine. A wait ends as soon as its
// condition holds, so a quick machine never waits this long.
inline constexpr std::chrono::milliseconds kPatience = 90s;

bool WaitUntil(const std::function<bool()>& done,
               std::chrono::milliseconds timeout = kPatience);

std::wstring Text(HWND window);
void SetText(HWND window, const std::wstring& text);
std::wstring ClassName(HWND window);
RECT ScreenRect(HWND window);
// A child's rectangle relative to its parent's client area.
RECT ClientRectOf(HWND child);

// Posts the key to the window that has the focus in the thread owning
// `window`, the way the keyboard would deliver it.
void PressKey(HWND window, UINT vk);
void PressAltLetter(HWND window, wchar_t letter);
HWND FocusOf(HWND window);

std::string ReadFileBytes(const std::wstring& path);
bool WriteFileBytes(const std::wstring& path, const std::string& bytes);
std::wstring Join(const std::wstring& folder, const std::wstring& name);
// A fresh, empty folder under the scratch folder.
std::wstring FreshFolder(const std::wstring& name);

// Runs a console program and returns what it printed to stdout (and to
// stderr too when `with_stderr`), as bytes; exit code in *code. An empty
// `env` passes the driver's own environment on.
std::string RunAndCapture(const std::wstring& command_line,
                          const std::vector<std::wstring>& env, DWORD* code,
                          bool with_stderr = false);
// The driver's environment with the "NAME=value" settings put in place of
// any it has of those names.
std::vector<std::wstring> EnvironmentWith(const std::vector<std::wstring>& settings);

// Saves the screen area of `window` as a BMP in the screenshot folder.
void SaveScreenshot(HWND window, const std::wstring& name);

// A message box of the program: the system's or the program's own.
struct Box {
  HWND hwnd = nullptr;
  std::wstring caption;
  std::wstring text;
  std::vector<std::wstring> buttons;
  bool has_icon = false;
};
Box ReadBox(HWND box);

// One running quenlow.exe with its own stand-in store; the traced build
// when the test follows the run through its trace file.
class Quenlow {
 public:
  struct Options {
    std::wstring faults;  // ZENMOOR_STANDIN_FAULTS
    std::wstring store;   // ZENMOOR_STANDIN_HOME; default: a fresh folder
    bool traced = false;  // quenlow-traced.exe rather than the release
  };
  explicit Quenlow(const std::wstring& name);
  Quenlow(const std::wstring& name, Options options);
  ~Quenlow();
  Quenlow(const Quenlow&) = delete;
  Quenlow& operator=(const Quenlow&) = delete;

  bool started() const { return main_ != nullptr; }
  // Why the window never came up, for the failure message: the system's
  // error when the process could not be made, else how the process ended.
  const std::string& start_failure() const { return start_failure_; }
  HWND main() const { return main_; }
  HWND control(int id) const { return GetDlgItem(main_, id); }
  const std::wstring& store() const { return store_; }
  const std::wstring& folder() const { return folder_; }

  // The View calls written so far, one per line; always empty for the
  // release, which keeps no trace.
  std::vector<std::string> Trace() const;
  size_t CountTrace(const std::string& line) const;

  // Puts the cursor probe (cursor_probe.cpp) on the window's thread: from
  // then on every WM_SETCURSOR the window handles writes what each of its
  // parts shows. False when the hook cannot be set.
  bool WatchCursors();
  // The looks written so far: "CAPTION|Form1=... Memo1=..." each.
  std::vector<std::string> CursorLooks() const;
  // The font control `id` draws with, as the probe reads it inside the
  // program (WatchCursors first); false when it has none or cannot tell.
  bool FontOf(int id, LOGFONTW* font);

  // Puts `path` into Edit1 and presses Convert (posted, so the run goes on
  // while the test watches).
  void Convert(const std::wstring& path);
  void ClickConvert();
  // Waits until the n-th run has restored the idle look and dealt with the
  // input given during it: input from then on meets the idle window.
  bool WaitForRunEnd(size_t runs, std::chrono::milliseconds timeout = kPatience);

  // Visible dialogs (#32770) of the process, whichever they are.
  std::vector<HWND> Dialogs() const;
  HWND WaitForDialog(std::chrono::milliseconds timeout = kPatience) const;

  bool running() const;
  bool WaitForExit(DWORD* exit_code, std::chrono::milliseconds timeout = kPatience);

 private:
  PROCESS_INFORMATION process_{};
  HWND main_ = nullptr;
  std::string start_failure_;
  std::wstring folder_;
  std::wstring store_;
  std::wstring trace_;
  std::wstring cursor_log_;
  HMODULE probe_ = nullptr;
  HHOOK hook_ = nullptr;
};

// The stand-in's store as the dump shows it.
struct StoreView {
  bool loaded = false;
  std::vector<std::string> books;
  std::vector<std::string> display_names;  // of all books, in order
  std::string json;
  std::string journal;
};
StoreView ReadStore(const std::wstring& store);

}  // namespace quenlow::uitest
