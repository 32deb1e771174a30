/*
 * Starts the running test program again as a child process and holds the code for both sides. The
 * parent calls Start, which builds the command line and environment, and then Wait for the exit
 * code. In the child, RunChildRole recognises the role from its arguments and goes on to run
 * conversions or to keep a file open. Results come back as the exit code and, for conversions, as
 * a report file with a trail beside it; the file holder keeps in step with the parent through two
 * named events.
 */
#include "tests/windows/com/child_process.h"

#include <shellapi.h>

#include <cwchar>
#include <filesystem>
#include <fstream>
#include <string_view>

#include "conversion/conversion_run.h"
#include "common/module_path_win.h"
#include "common/utf.h"
#include "groupware/busy.h"
#include "groupware/com_backend.h"
#include "tests/common/start_process.h"

namespace quenlow::comtest {
namespace {

// What the user would see, kept for the report; the run itself goes on as
// if every box had been dismissed.
//
// Every step is also written at once to a trail beside the report, so that
// a child that never ends shows how far it came.
class ReportView : public View {
 public:
  ReportView(std::string export_path, const std::filesystem::path& trail)
      : export_path_(std::move(export_path)), trail_(trail, std::ios::binary | std::ios::trunc) {}
  std::vector<std::string> lines;

  // std::endl flushes every line, so the trail survives even when the process is terminated.
  void Step(std::string_view what) { trail_ << what << std::endl; }
  std::string ExportPath() override { return export_path_; }
  // Captions go to the trail only; errors and the closing of the window go through Keep and reach
  // the report as well.
  void SetCaption(std::string_view c) override { Step("caption:" + std::string(c)); }
  void SetCursor(Target, Cursor) override {}
  void ShowError(std::string_view m) override { Keep("error:" + std::string(m)); }
  void ShowGeneralError(std::string_view m) override { Keep("general:" + std::string(m)); }
  void ProcessMessages() override {}
  void CloseMainWindow() override { Keep("close"); }
  std::string ProgramPath() override { return utf::ToUtf8(ModulePath()); }

 private:
  void Keep(std::string line) {
    Step(line);
    lines.push_back(std::move(line));
  }
  std::string export_path_;
  std::ofstream trail_;
};

// Returns 0 once the report is written, even if it lists conversion errors, and 2 if COM or the
// report fails. A negative busy limit leaves the present one alone. The apartment is declared
// first so that it outlives every COM object made below.
int Convert(const std::wstring& export_path, const std::wstring& report, int runs,
            long long busy_limit_ms = -1) {
  gw::ComApartment apartment;
  if (!apartment.ok()) return 2;
  if (busy_limit_ms >= 0) gw::busy::Current().set_limit(gw::busy::Millis(busy_limit_ms));
  ReportView view(utf::ToUtf8(export_path), TrailOf(report));
  {
    // The activator has a block of its own, so its release is over before the trail says so and
    // while the apartment still stands.
    gw::ComActivator activator;
    for (int i = 0; i < runs; ++i) {
      ConversionRun run(view, activator);
      run.Convert();
      view.Step("converted");
      run.ReleaseAutomation();
      view.Step("released");
    }
  }
  view.Step("activator gone");
  std::ofstream out(std::filesystem::path(report), std::ios::binary | std::ios::trunc);
  for (const std::string& line : view.lines) out << line << "\n";
  // Closed before the check, so that a write failing only at the last flush still counts.
  out.close();
  return out ? 0 : 2;
}

// Keeps the file open with the given share mode until told to let go. The events must already
// exist, since they are only opened here. Ready is signalled after the file is open, so the
// waiting side can rely on the hold. Returns 3 if the file cannot be opened and 2 if an event
// cannot.
int Hold(const std::wstring& path, DWORD share, const std::wstring& ready,
         const std::wstring& release) {
  OwnedHandle file(::CreateFileW(path.c_str(), GENERIC_READ, share, nullptr, OPEN_EXISTING,
                                 FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file) return 3;
  OwnedHandle ready_event(::OpenEventW(EVENT_MODIFY_STATE, FALSE, ready.c_str()));
  OwnedHandle release_event(::OpenEventW(SYNCHRONIZE, FALSE, release.c_str()));
  if (!ready_event || !release_event) return 2;
  ::SetEvent(ready_event.get());
  // Let go in the end even if the test that started this never says so.
  ::WaitForSingleObject(release_event.get(), 120000);
  return 0;
}

// The command line as the C runtime splits it: backslashes count only
// before a quote.
void AppendQuoted(std::wstring& line, const std::wstring& arg) {
  // Quotes are put around every argument, so that empty ones and those with spaces arrive as one.
  line += L'"';
  size_t backslashes = 0;
  for (wchar_t c : arg) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    // Backslashes before a quote are doubled and one more escapes the quote: one backslash and a
    // quote become three backslashes and a quote. Before other characters they stay as they are.
    line.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
    backslashes = 0;
    line += c;
  }
  // The closing quote follows, so a trailing backslash, as in C:\dir\, must be doubled or it would
  // escape that quote.
  line.append(backslashes * 2, L'\\');
  line += L'"';
}

bool SameName(std::wstring_view a, std::wstring_view b) {
  return a.size() == b.size() &&
         ::CompareStringOrdinal(a.data(), static_cast<int>(a.size()), b.data(),
                                static_cast<int>(b.size()), TRUE) == CSTR_EQUAL;
}

}  // namespace

// Appends to the file name itself: "r.txt" gives "r.txt.trail" in the same folder.
std::filesystem::path TrailOf(const std::filesystem::path& report) {
  std::filesystem::path trail = report;
  trail += L".trail";
  return trail;
}

// Returns -1 when the arguments name no child role. The counts include the program's own name, and
// a sixth argument to --child-convert is the busy limit in milliseconds.
int RunChildRole() {
  int argc = 0;
  LPWSTR* argv = ::CommandLineToArgvW(::GetCommandLineW(), &argc);
  if (!argv) return -1;
  std::vector<std::wstring> args(argv, argv + argc);
  ::LocalFree(argv);
  if (args.size() == 5 && args[1] == L"--child-convert") {
    return Convert(args[2], args[3], std::stoi(args[4]));
  }
  if (args.size() == 6 && args[1] == L"--child-convert") {
    return Convert(args[2], args[3], std::stoi(args[4]), std::stoll(args[5]));
  }
  if (args.size() == 6 && args[1] == L"--child-hold") {
    return Hold(args[2], static_cast<DWORD>(std::stoul(args[3])), args[4], args[5]);
  }
  return -1;
}

// A wait of zero only asks whether the child still runs. Termination is not immediate, hence the
// second wait, limited to ten seconds.
ChildProcess::~ChildProcess() {
  if (process_ && ::WaitForSingleObject(process_.get(), 0) == WAIT_TIMEOUT) {
    ::TerminateProcess(process_.get(), 1);
    ::WaitForSingleObject(process_.get(), 10000);
  }
}

bool ChildProcess::Start(const std::vector<std::wstring>& args,
                         const std::vector<std::pair<std::wstring, std::wstring>>& env,
                         std::string* why) {
  const std::wstring exe = ModulePath();
  std::wstring line;
  // The program's path comes first, so the role lands in args[1] of the child.
  AppendQuoted(line, exe);
  for (const std::wstring& a : args) {
    line += L' ';
    AppendQuoted(line, a);
  }

  // The inherited block minus the variables given, then those given.
  std::wstring block;
  // The block is a row of null-terminated "name=value" strings ended by an empty one, which is
  // where this loop stops.
  if (LPWCH inherited = ::GetEnvironmentStringsW()) {
    for (LPWCH p = inherited; *p; p += std::wcslen(p) + 1) {
      std::wstring_view entry(p);
      // Entries such as "=C:=C:\" name a drive's folder, not a variable.
      size_t eq = entry.find(L'=', 1);
      bool replaced = false;
      for (const auto& [name, value] : env) {
        replaced = replaced || (eq != std::wstring_view::npos && SameName(entry.substr(0, eq), name));
      }
      if (!replaced) {
        block += entry;
        block += L'\0';
      }
    }
    ::FreeEnvironmentStringsW(inherited);
  }
  for (const auto& [name, value] : env) {
    // An empty value removes the variable: the inherited one was left out above and nothing takes
    // its place.
    if (value.empty()) continue;
    block += name + L"=" + value;
    block += L'\0';
  }
  block += L'\0';

  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION info{};
  // The flag is needed because the block holds wide characters.
  if (!test::StartProcess(exe.c_str(), line, FALSE, CREATE_UNICODE_ENVIRONMENT, block.data(),
                          nullptr, &startup, &info)) {
    *why = "CreateProcessW failed: " + std::to_string(::GetLastError());
    return false;
  }
  ::CloseHandle(info.hThread);
  process_ = OwnedHandle(info.hProcess);
  return true;
}

// Gives -1 if the child was never started, is still running after ms, or its code cannot be read.
// A timeout leaves the child running, so Wait can be called again.
int ChildProcess::Wait(DWORD ms) {
  if (!process_ || ::WaitForSingleObject(process_.get(), ms) != WAIT_OBJECT_0) return -1;
  DWORD code = 0;
  if (!::GetExitCodeProcess(process_.get(), &code)) return -1;
  return static_cast<int>(code);
}

}  // namespace quenlow::comtest
