/*
 * Starts a GUI program as a separate process, drives it with window messages and reads back what
 * it shows and writes. The Quenlow constructor makes a fresh folder, builds the child's
 * environment, starts the process and polls for its main window; the later calls work through the
 * window and process handles it keeps. Answers come back by two roads: messages sent with a
 * timeout, and log files that are reread whole at each call. WatchCursors must have succeeded
 * before FontOf can answer. WaitUntil is the shared polling loop, and the paths come from
 * environment variables read once.
 */
#include "tests/windows/ui/ui_harness.h"

#include <algorithm>
#include <cwctype>
#include <thread>

#include "tests/common/start_process.h"

namespace quenlow::uitest {

namespace {

std::wstring Env(const wchar_t* name) {
  wchar_t buffer[4096];
  DWORD n = GetEnvironmentVariableW(name, buffer, static_cast<DWORD>(std::size(buffer)));
  // For a value that does not fit, the system returns the size needed, which is not below 4096, so
  // an overlong variable reads as empty, just like an unset one.
  return n > 0 && n < std::size(buffer) ? std::wstring(buffer, n) : std::wstring();
}

bool SameText(const std::wstring& a, const std::wstring& b) {
  // The sizes are compared first because std::equal reads as many characters from b as a has.
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](wchar_t x, wchar_t y) {
           return std::towlower(x) == std::towlower(y);
         });
}

void RemoveTree(const std::wstring& path) {
  WIN32_FIND_DATAW found;
  HANDLE search = FindFirstFileW(Join(path, L"*").c_str(), &found);
  if (search != INVALID_HANDLE_VALUE) {
    do {
      std::wstring name = found.cFileName;
      // Without this skip the recursion would go into the folder itself and its parent.
      if (name == L"." || name == L"..") continue;
      std::wstring child = Join(path, name);
      // A read-only attribute would make the deletion fail, so it is cleared first.
      SetFileAttributesW(child.c_str(), FILE_ATTRIBUTE_NORMAL);
      if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
        RemoveTree(child);
      else
        DeleteFileW(child.c_str());
    } while (FindNextFileW(search, &found));
    // The search holds the folder open, so it is closed before the folder is removed.
    FindClose(search);
  }
  RemoveDirectoryW(path.c_str());
}

struct WindowSearch {
  DWORD pid;
  std::vector<HWND> found;
};

BOOL CALLBACK NoteWindowOfProcess(HWND window, LPARAM param) {
  auto* search = reinterpret_cast<WindowSearch*>(param);
  DWORD owner = 0;
  GetWindowThreadProcessId(window, &owner);
  // Hidden windows are left out, so a window still being built is not found until it is shown.
  if (owner == search->pid && IsWindowVisible(window)) search->found.push_back(window);
  return TRUE;
}

BOOL CALLBACK NoteChild(HWND child, LPARAM list) {
  reinterpret_cast<std::vector<HWND>*>(list)->push_back(child);
  return TRUE;
}

std::vector<HWND> TopLevelWindowsOf(DWORD pid) {
  WindowSearch search{pid, {}};
  EnumWindows(NoteWindowOfProcess, reinterpret_cast<LPARAM>(&search));
  return search.found;
}

// "Field=value" entries of the current environment, minus the ones a test
// sets itself, so a stray setting of the caller cannot leak in.
std::vector<std::wstring> InheritedEnvironment(const std::vector<std::wstring>& replaced) {
  std::vector<std::wstring> env;
  wchar_t* block = GetEnvironmentStringsW();
  // The block is a row of null-terminated strings closed by an empty one; each step passes one
  // string and its null.
  for (const wchar_t* p = block; *p; p += wcslen(p) + 1) {
    std::wstring entry = p;
    bool drop = false;
    for (const std::wstring& name : replaced) {
      // The "=" belongs to the prefix so that a name matches whole: "PATH=" drops "Path=x" but
      // keeps "PATHEXT=y".
      std::wstring prefix = name + L"=";
      if (entry.size() >= prefix.size() && SameText(entry.substr(0, prefix.size()), prefix))
        drop = true;
    }
    if (!drop) env.push_back(entry);
  }
  FreeEnvironmentStringsW(block);
  return env;
}

std::wstring EnvironmentBlock(const std::vector<std::wstring>& env) {
  std::wstring block;
  for (const std::wstring& entry : env) {
    block += entry;
    block.push_back(L'\0');
  }
  // A second null ends the block: "A=1" and "B=2" become A=1, null, B=2, null, null.
  block.push_back(L'\0');
  return block;
}

std::vector<std::string> JsonStringsAfter(const std::string& json, const std::string& key) {
  std::vector<std::string> values;
  // A plain text search, not a parser: it finds the key only when colon and value follow without
  // spaces. The leading quote keeps "name" from matching inside "display_name".
  const std::string marker = "\"" + key + "\":\"";
  for (size_t at = json.find(marker); at != std::string::npos;
       at = json.find(marker, at + 1)) {
    std::string value;
    for (size_t i = at + marker.size(); i < json.size() && json[i] != '"'; ++i) {
      // Steps over the backslash so that an escaped quote does not end the value. The character
      // after it is kept as it stands, so \n yields the letter n.
      if (json[i] == '\\' && i + 1 < json.size()) ++i;
      value.push_back(json[i]);
    }
    values.push_back(value);
  }
  return values;
}

// The lines of a file the program or the probe appends to, CR LF each.
std::vector<std::string> CrlfLines(const std::wstring& path) {
  std::vector<std::string> lines;
  const std::string bytes = ReadFileBytes(path);
  size_t start = 0;
  while (start < bytes.size()) {
    size_t end = bytes.find("\r\n", start);
    // A last line without its CR LF still counts: "A", CR LF, "B" gives A and B. A file that ends
    // in CR LF gives no empty line after it, and a missing file gives no lines.
    if (end == std::string::npos) end = bytes.size();
    lines.push_back(bytes.substr(start, end - start));
    start = end + 2;
  }
  return lines;
}

}  // namespace

const Paths& TestPaths() {
  // Filled at the first call and kept, so later changes to the variables go unseen. The values are
  // matched to the fields of Paths by position, so both orders must change together.
  static const Paths paths{Env(L"QUENLOW_UI_PROGRAM"),  Env(L"QUENLOW_UI_TRACED_PROGRAM"),
                           Env(L"QUENLOW_UI_CLI"),      Env(L"QUENLOW_UI_CURSOR_PROBE"),
                           Env(L"QUENLOW_UI_STANDIN_TOOL"), Env(L"QUENLOW_UI_FIXTURES"),
                           Env(L"QUENLOW_UI_SAMPLE"),   Env(L"QUENLOW_UI_SCRATCH"),
                           Env(L"QUENLOW_UI_SHOTS")};
  return paths;
}

bool WaitUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  const auto end = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    // The condition is tested before the clock, so even a zero timeout tries it once, and one that
    // comes true during the last sleep still counts.
    if (done()) return true;
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(50ms);
  }
}

namespace {
const UINT kPatienceMs = static_cast<UINT>(kPatience.count());
}  // namespace

std::wstring Text(HWND window) {
  DWORD_PTR length = 0;
  // WM_GETTEXT is sent directly because GetWindowTextW does not fetch a control's text from
  // another process. A window that fails to answer gives the marker text, which a test can tell
  // from an empty caption.
  if (!SendMessageTimeoutW(window, WM_GETTEXTLENGTH, 0, 0, SMTO_ABORTIFHUNG, kPatienceMs, &length))
    return L"<no answer>";
  // The extra character is room for the terminating null, which the count in WM_GETTEXT includes.
  // The answer leaves it out, so the resize below cuts it off; if the second message fails, the
  // text is empty.
  std::wstring text(length + 1, L'\0');
  DWORD_PTR copied = 0;
  SendMessageTimeoutW(window, WM_GETTEXT, text.size(), reinterpret_cast<LPARAM>(text.data()),
                      SMTO_ABORTIFHUNG, kPatienceMs, &copied);
  text.resize(copied);
  return text;
}

void SetText(HWND window, const std::wstring& text) {
  DWORD_PTR ignored;
  SendMessageTimeoutW(window, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text.c_str()),
                      SMTO_ABORTIFHUNG, kPatienceMs, &ignored);
}

std::wstring ClassName(HWND window) {
  wchar_t name[256] = L"";
  GetClassNameW(window, name, 256);
  return name;
}

RECT ScreenRect(HWND window) {
  RECT r{};
  GetWindowRect(window, &r);
  return r;
}

RECT ClientRectOf(HWND child) {
  RECT r = ScreenRect(child);
  // Treats the rectangle as two points, its corners, and maps both from screen coordinates, which
  // the null source window stands for.
  MapWindowPoints(nullptr, GetParent(child), reinterpret_cast<POINT*>(&r), 2);
  return r;
}

HWND FocusOf(HWND window) {
  GUITHREADINFO info{};
  info.cbSize = sizeof info;
  // Focus belongs to a thread's input state, and GetFocus sees only the caller's own, so the
  // owning thread is asked about by its id.
  if (!GetGUIThreadInfo(GetWindowThreadProcessId(window, nullptr), &info)) return nullptr;
  return info.hwndFocus;
}

void PressKey(HWND window, UINT vk) {
  HWND target = FocusOf(window);
  if (!target) target = window;
  const LPARAM scan = static_cast<LPARAM>(MapVirtualKeyW(vk, MAPVK_VK_TO_VSC)) << 16;
  // The low word is the repeat count, 1, with the scan code above it. The release also sets bits
  // 30 and 31, for a key that was down and is now going up: scan code 0x1C gives 0x001C0001, then
  // 0xC01C0001.
  PostMessageW(target, WM_KEYDOWN, vk, scan | 1);
  PostMessageW(target, WM_KEYUP, vk, scan | 1 | 0xC0000000);
}

void PressAltLetter(HWND window, wchar_t letter) {
  HWND target = FocusOf(window);
  if (!target) target = window;
  // What TranslateMessage makes of Alt+letter; bit 29 says Alt is down.
  const LPARAM scan =
      static_cast<LPARAM>(MapVirtualKeyW(std::towupper(letter), MAPVK_VK_TO_VSC)) << 16;
  PostMessageW(target, WM_SYSCHAR, letter, scan | 1 | 0x20000000);
}

std::string ReadFileBytes(const std::wstring& path) {
  // Sharing for writing lets a log be read while the program still has it open. A file that cannot
  // be opened gives the same empty result as an empty one.
  HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                            nullptr, OPEN_EXISTING, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) return {};
  std::string bytes;
  char buffer[65536];
  DWORD got = 0;
  while (ReadFile(file, buffer, sizeof buffer, &got, nullptr) && got > 0)
    bytes.append(buffer, got);
  CloseHandle(file);
  return bytes;
}

bool WriteFileBytes(const std::wstring& path, const std::string& bytes) {
  HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  DWORD written = 0;
  bool ok = WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) &&
            written == bytes.size();
  CloseHandle(file);
  return ok;
}

std::wstring Join(const std::wstring& folder, const std::wstring& name) {
  // An empty folder returns the name alone, since a separator in front would make it a path from
  // the drive's root.
  if (folder.empty() || folder.back() == L'\\' || folder.back() == L'/') return folder + name;
  return folder + L"\\" + name;
}

std::wstring FreshFolder(const std::wstring& name) {
  std::wstring path = Join(TestPaths().scratch, name);
  RemoveTree(path);
  // CreateDirectoryW makes one level at a time, so the scratch folder comes first; if it already
  // exists, the call fails without harm.
  CreateDirectoryW(TestPaths().scratch.c_str(), nullptr);
  CreateDirectoryW(path.c_str(), nullptr);
  return path;
}

std::vector<std::wstring> EnvironmentWith(const std::vector<std::wstring>& settings) {
  std::vector<std::wstring> names;
  // Cuts each setting at its first "=", so "A=b=c" replaces the variable A.
  for (const std::wstring& setting : settings) names.push_back(setting.substr(0, setting.find(L'=')));
  std::vector<std::wstring> env = InheritedEnvironment(names);
  env.insert(env.end(), settings.begin(), settings.end());
  return env;
}

std::string RunAndCapture(const std::wstring& command_line, const std::vector<std::wstring>& env,
                          DWORD* code, bool with_stderr) {
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  HANDLE read_end = nullptr, write_end = nullptr;
  if (!CreatePipe(&read_end, &write_end, &inherit, 0)) return {};
  // Only the write end may pass to the child; the read end stays with the driver.
  SetHandleInformation(read_end, HANDLE_FLAG_INHERIT, 0);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdOutput = write_end;
  startup.hStdError = with_stderr ? write_end : GetStdHandle(STD_ERROR_HANDLE);
  startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  PROCESS_INFORMATION process{};
  std::wstring block = EnvironmentBlock(env.empty() ? InheritedEnvironment({}) : env);
  BOOL started = test::StartProcess(nullptr, command_line, TRUE,
                                    CREATE_UNICODE_ENVIRONMENT | CREATE_NO_WINDOW, block.data(),
                                    nullptr, &startup, &process);
  // The driver's own copy must be closed after the start, when the child has inherited it, and
  // before the reading. While it stays open, the read loop would never see the end of the pipe.
  CloseHandle(write_end);
  std::string out;
  if (started) {
    char buffer[65536];
    DWORD got = 0;
    // Reads before waiting for the exit: a child that fills the pipe blocks until someone drains
    // it, so waiting first could stall both. The loop ends once no process holds the write end.
    while (ReadFile(read_end, buffer, sizeof buffer, &got, nullptr) && got > 0)
      out.append(buffer, got);
    WaitForSingleObject(process.hProcess, kPatienceMs);
    if (code) GetExitCodeProcess(process.hProcess, code);
    CloseHandle(process.hProcess);
    CloseHandle(process.hThread);
  } else if (code) {
    *code = static_cast<DWORD>(-1);
  }
  CloseHandle(read_end);
  return out;
}

void SaveScreenshot(HWND window, const std::wstring& name) {
  if (TestPaths().shots.empty()) return;
  RedrawWindow(window, nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW | RDW_ALLCHILDREN);
  // The picture is copied from the screen, so the redrawn window gets time to appear there.
  // Whatever covers the window is copied too.
  std::this_thread::sleep_for(400ms);
  RECT r = ScreenRect(window);
  const int w = r.right - r.left, h = r.bottom - r.top;
  if (w <= 0 || h <= 0) return;
  HDC screen = GetDC(nullptr);
  HDC memory = CreateCompatibleDC(screen);
  HBITMAP picture = CreateCompatibleBitmap(screen, w, h);
  HGDIOBJ old = SelectObject(memory, picture);
  BitBlt(memory, 0, 0, w, h, screen, r.left, r.top, SRCCOPY);
  // GetDIBits needs a bitmap that is not selected into a device context.
  SelectObject(memory, old);

  BITMAPINFOHEADER info{};
  info.biSize = sizeof info;
  info.biWidth = w;
  info.biHeight = h;
  info.biPlanes = 1;
  info.biBitCount = 24;
  info.biCompression = BI_RGB;
  // BMP rows are padded to a multiple of four bytes: 5 pixels take 15 bytes, and (15 + 3) & ~3
  // gives 16. GetDIBits writes rows of this length, so the buffer must be sized by it.
  const int row = ((w * 3) + 3) & ~3;
  std::string pixels(static_cast<size_t>(row) * h, '\0');
  GetDIBits(memory, picture, 0, h, pixels.data(), reinterpret_cast<BITMAPINFO*>(&info),
            DIB_RGB_COLORS);
  BITMAPFILEHEADER file{};
  file.bfType = 0x4D42;
  // At 24 bits there is no colour table, so the pixels start right after the two headers, at 14 +
  // 40 = 54.
  file.bfOffBits = sizeof file + sizeof info;
  file.bfSize = file.bfOffBits + static_cast<DWORD>(pixels.size());
  std::string bytes(reinterpret_cast<const char*>(&file), sizeof file);
  bytes.append(reinterpret_cast<const char*>(&info), sizeof info);
  bytes += pixels;
  WriteFileBytes(Join(TestPaths().shots, name + L".bmp"), bytes);

  DeleteObject(picture);
  DeleteDC(memory);
  ReleaseDC(nullptr, screen);
}

Box ReadBox(HWND box) {
  Box read;
  read.hwnd = box;
  read.caption = Text(box);
  std::vector<HWND> children;
  EnumChildWindows(box, NoteChild, reinterpret_cast<LPARAM>(&children));
  for (HWND child : children) {
    if (!IsWindowVisible(child)) continue;
    const std::wstring cls = ClassName(child);
    const LONG style = GetWindowLongW(child, GWL_STYLE);
    if (SameText(cls, L"Static")) {
      // The type is a number in the low style bits, not a flag, so it is masked out before the
      // comparison.
      if ((style & SS_TYPEMASK) == SS_ICON) {
        read.has_icon = true;
      } else {
        std::wstring text = Text(child);
        // Several text controls are joined in enumeration order with nothing between them.
        if (!text.empty()) read.text += text;
      }
    } else if (SameText(cls, L"Button")) {
      read.buttons.push_back(Text(child));
    }
  }
  return read;
}

// ---- Quenlow -----------------------------------------------------------------

Quenlow::Quenlow(const std::wstring& name) : Quenlow(name, Options()) {}

Quenlow::Quenlow(const std::wstring& name, Options options) {
  folder_ = FreshFolder(name);
  // The folder is emptied at each start, but a store passed in from elsewhere keeps its content,
  // so a test can start the program again on the same data.
  store_ = options.store.empty() ? Join(folder_, L"store") : options.store;
  CreateDirectoryW(store_.c_str(), nullptr);
  trace_ = Join(folder_, L"view-trace.txt");
  cursor_log_ = Join(folder_, L"cursor-looks.txt");

  // All four names are removed even if not set again below, so a run without faults or trace does
  // not inherit them from the caller.
  std::vector<std::wstring> env = InheritedEnvironment(
      {L"ZENMOOR_STANDIN_HOME", L"ZENMOOR_STANDIN_FAULTS", L"QUENLOW_TRACE_VIEW",
       L"QUENLOW_UI_CURSOR_LOG"});
  env.push_back(L"ZENMOOR_STANDIN_HOME=" + store_);
  if (!options.faults.empty()) env.push_back(L"ZENMOOR_STANDIN_FAULTS=" + options.faults);
  if (options.traced) env.push_back(L"QUENLOW_TRACE_VIEW=" + trace_);
  // Read by the cursor probe once WatchCursors has put it in the process.
  env.push_back(L"QUENLOW_UI_CURSOR_LOG=" + cursor_log_);
  std::wstring block = EnvironmentBlock(env);

  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  const std::wstring& program = options.traced ? TestPaths().traced : TestPaths().program;
  const std::wstring line = L"\"" + program + L"\"";
  if (!test::StartProcess(program.c_str(), line, FALSE, CREATE_UNICODE_ENVIRONMENT,
                          block.data(), folder_.c_str(), &startup, &process_)) {
    start_failure_ = "CreateProcessW failed with error " + std::to_string(GetLastError());
    // With the handles cleared, running() is false and the destructor has no process to close.
    process_ = {};
    return;
  }
  // An idle process need not have shown its window yet, so the polling below looks for it, and
  // gives up early if the process ends.
  WaitForInputIdle(process_.hProcess, kPatienceMs);
  WaitUntil([&] {
    for (HWND window : TopLevelWindowsOf(process_.dwProcessId))
      if (ClassName(window) == L"TForm1") main_ = window;
    return main_ != nullptr || !running();
  });
  if (main_) return;
  DWORD code = 0;
  if (running())
    start_failure_ = "quenlow.exe runs but showed no TForm1 window";
  else if (GetExitCodeProcess(process_.hProcess, &code))
    start_failure_ = "quenlow.exe ended at start with exit code " + std::to_string(code);
}

Quenlow::~Quenlow() {
  // The hook procedure lives in the probe library, so the hook goes before the library is freed.
  if (hook_) UnhookWindowsHookEx(hook_);
  if (probe_) FreeLibrary(probe_);
  if (!process_.hProcess) return;
  if (running()) {
    // Answer whatever box is still up, then close as the user would.
    for (HWND box : Dialogs()) PostMessageW(box, WM_COMMAND, IDCANCEL, 0);
    if (main_) PostMessageW(main_, WM_CLOSE, 0, 0);
    if (WaitForSingleObject(process_.hProcess, kPatienceMs) != WAIT_OBJECT_0)
      TerminateProcess(process_.hProcess, 99);
    // TerminateProcess only starts the ending, so this second wait lets it finish before the
    // handles are closed. After a normal exit it returns at once.
    WaitForSingleObject(process_.hProcess, kPatienceMs);
  }
  CloseHandle(process_.hProcess);
  CloseHandle(process_.hThread);
}

std::vector<std::string> Quenlow::Trace() const {
  return CrlfLines(trace_);
}

size_t Quenlow::CountTrace(const std::string& line) const {
  const auto lines = Trace();
  return static_cast<size_t>(std::count(lines.begin(), lines.end(), line));
}

bool Quenlow::WatchCursors() {
  if (!main_ || TestPaths().cursor_probe.empty()) return false;
  if (!probe_) probe_ = LoadLibraryW(TestPaths().cursor_probe.c_str());
  if (!probe_) return false;
  auto hook = reinterpret_cast<HOOKPROC>(
      reinterpret_cast<void*>(GetProcAddress(probe_, "CursorProbeHook")));
  if (!hook) return false;
  // A hook on another process's thread must have its procedure in a DLL, which the system loads
  // into that process. Library and hook are kept, so a repeated call returns true without setting
  // a second hook.
  if (!hook_)
    hook_ = SetWindowsHookExW(WH_CALLWNDPROCRET, hook, probe_,
                              GetWindowThreadProcessId(main_, nullptr));
  return hook_ != nullptr;
}

std::vector<std::string> Quenlow::CursorLooks() const {
  return CrlfLines(cursor_log_);
}

bool Quenlow::FontOf(int id, LOGFONTW* font) {
  // Registering the same string gives the same message number in every process of the session, so
  // both sides can agree on it by name.
  static const UINT question = RegisterWindowMessageW(L"QuenlowUiFontProbe");
  if (!hook_ || !question) return false;
  // Counted before the question is sent, so that a line already in the log is not taken for the
  // answer.
  const size_t before = CursorLooks().size();
  DWORD_PTR ignored;
  SendMessageTimeoutW(control(id), question, 0, 0, SMTO_ABORTIFHUNG, kPatienceMs, &ignored);
  if (!WaitUntil([&] { return CursorLooks().size() > before; })) return false;
  const std::string line = CursorLooks().back();
  // font|HEIGHT|WEIGHT|FACE
  const size_t a = line.find('|'), b = line.find('|', a + 1), c = line.find('|', b + 1);
  if (line.rfind("font|", 0) != 0 || c == std::string::npos) return false;
  *font = LOGFONTW{};
  font->lfHeight = std::stol(line.substr(a + 1, b - a - 1));
  font->lfWeight = std::stol(line.substr(b + 1, c - b - 1));
  font->lfCharSet = DEFAULT_CHARSET;
  const std::wstring face = utf::ToWide(line.substr(c + 1));
  // Cuts a long face name to 31 characters and its null, the size of the field.
  lstrcpynW(font->lfFaceName, face.c_str(), LF_FACESIZE);
  return true;
}

void Quenlow::Convert(const std::wstring& path) {
  // This message is sent and waits for its answer, while the click is only posted, so the path is
  // in place before the run starts.
  SetText(control(1002 /* IDC_EDIT1 */), path);
  ClickConvert();
}

void Quenlow::ClickConvert() { PostMessageW(control(1003 /* IDC_BUTTON1 */), BM_CLICK, 0, 0); }

bool Quenlow::WaitForRunEnd(size_t runs, std::chrono::milliseconds timeout) {
  // Counts from the start of the process, not from this call: after a second Convert the caller
  // passes 2. The release writes no such line, so with it the wait runs out.
  return WaitUntil([&] { return CountTrace("RunEnded") >= runs; }, timeout);
}

std::vector<HWND> Quenlow::Dialogs() const {
  std::vector<HWND> dialogs;
  if (!process_.hProcess) return dialogs;
  for (HWND window : TopLevelWindowsOf(process_.dwProcessId))
    if (ClassName(window) == L"#32770") dialogs.push_back(window);
  return dialogs;
}

HWND Quenlow::WaitForDialog(std::chrono::milliseconds timeout) const {
  HWND found = nullptr;
  WaitUntil(
      [&] {
        auto dialogs = Dialogs();
        // Windows are enumerated from the top down, so the first is the uppermost of several.
        if (!dialogs.empty()) found = dialogs.front();
        return found != nullptr;
      },
      timeout);
  return found;
}

bool Quenlow::running() const {
  // A zero timeout only asks: the handle is signalled once the process has ended, so a timeout
  // means it still runs.
  return process_.hProcess && WaitForSingleObject(process_.hProcess, 0) == WAIT_TIMEOUT;
}

bool Quenlow::WaitForExit(DWORD* exit_code, std::chrono::milliseconds timeout) {
  if (!process_.hProcess) return false;
  if (WaitForSingleObject(process_.hProcess, static_cast<DWORD>(timeout.count())) !=
      WAIT_OBJECT_0)
    return false;
  if (exit_code) GetExitCodeProcess(process_.hProcess, exit_code);
  return true;
}

// ---- The stand-in's store -----------------------------------------------------

StoreView ReadStore(const std::wstring& store) {
  StoreView view;
  const std::wstring tool = L"\"" + TestPaths().standin_tool + L"\" --home \"" + store + L"\" ";
  // A read the tool could not make (its process failed) is made again
  // until the patience runs out, so that what a test sees is the store.
  WaitUntil([&] {
    // Preset to failure, because RunAndCapture leaves the code untouched when it cannot make its
    // pipe.
    DWORD dumped = 1, journaled = 1;
    // Each attempt makes both reads again, so dump and journal come from the same round. After the
    // last failed one, loaded stays false and the lists below are drawn from whatever was printed.
    view.json = RunAndCapture(tool + L"dump", {}, &dumped);
    view.journal = RunAndCapture(tool + L"journal", {}, &journaled);
    view.loaded = dumped == 0 && journaled == 0;
    return view.loaded;
  });
  view.books = JsonStringsAfter(view.json, "name");
  view.display_names = JsonStringsAfter(view.json, "display_name");
  return view;
}

}  // namespace quenlow::uitest
