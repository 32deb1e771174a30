// What the UI driver arranges for itself before its first test.
//
// Its output: the driver runs on a Wine virtual desktop, started by
// explorer, where its stdout reaches nobody; QUENLOW_UI_OUTPUT names the
// file scripts/wine-group.sh shows in the test's log once the desktop
// closes, written unbuffered so that a driver ended early leaves what it
// had said.
//
// What it starts: every process the tests start (the window, the CLI, the
// local server the window's COM starts) belongs to one job that ends with
// the driver, so nothing a failed test left running holds the desktop open
// (explorer returns only once no process uses it) until CTest's limit.
//
// A hang: a test that outlasts every wait it could make has hung where the
// waits do not see (the program under test, Wine, a call with no time
// limit). At a deadline the driver writes what the screen holds, every
// top-level window with its class, caption, state and texts, and ends
// with a failure.
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>

#include "common/utf.h"
#include "tests/windows/ui/ui_harness.h"

namespace quenlow::uitest {
namespace {

// Below CTest's ten minutes for a test, above what a test's own waits add
// up to on a busy machine.
constexpr auto kHangDeadline = 420s;

// Not the harness's Text(), which waits a test's whole patience: the screen
// is written within seconds, whatever its windows do.
std::string QuickText(HWND window) {
  wchar_t text[512] = {};
  DWORD_PTR copied = 0;
  if (!SendMessageTimeoutW(window, WM_GETTEXT, 512, reinterpret_cast<LPARAM>(text),
                           SMTO_ABORTIFHUNG, 2000, &copied))
    return "<no answer>";
  return utf::ToUtf8(std::wstring(text, std::min<size_t>(copied, 511)));
}

std::string ClassOf(HWND window) { return utf::ToUtf8(ClassName(window)); }

BOOL CALLBACK PrintChild(HWND child, LPARAM) {
  if (!IsWindowVisible(child)) return TRUE;
  std::printf("      %s \"%s\"%s\n", ClassOf(child).c_str(), QuickText(child).c_str(),
              IsWindowEnabled(child) ? "" : " (disabled)");
  return TRUE;
}

BOOL CALLBACK PrintWindow(HWND window, LPARAM) {
  if (!IsWindowVisible(window)) return TRUE;
  DWORD pid = 0;
  const DWORD thread = GetWindowThreadProcessId(window, &pid);
  GUITHREADINFO info{};
  info.cbSize = sizeof info;
  GetGUIThreadInfo(thread, &info);
  std::printf("  pid %lu thread %lu: %s \"%s\"%s%s, focus on %p\n",
              static_cast<unsigned long>(pid), static_cast<unsigned long>(thread),
              ClassOf(window).c_str(), QuickText(window).c_str(),
              IsWindowEnabled(window) ? "" : " (disabled)",
              IsHungAppWindow(window) ? " (not answering)" : "",
              static_cast<void*>(info.hwndFocus));
  EnumChildWindows(window, PrintChild, 0);
  return TRUE;
}

class HangWatch : public ::testing::EmptyTestEventListener {
 public:
  HangWatch() : thread_([this] { Watch(); }) {}
  ~HangWatch() override {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      quit_ = true;
    }
    changed_.notify_all();
    thread_.join();
  }

  void OnTestStart(const ::testing::TestInfo& test) override {
    std::lock_guard<std::mutex> lock(mutex_);
    name_ = std::string(test.test_suite_name()) + "." + test.name();
    running_ = true;
    ++generation_;
    changed_.notify_all();
  }
  void OnTestEnd(const ::testing::TestInfo&) override {
    std::lock_guard<std::mutex> lock(mutex_);
    running_ = false;
    changed_.notify_all();
  }

 private:
  void Watch() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      changed_.wait(lock, [this] { return quit_ || running_; });
      if (quit_) return;
      const unsigned generation = generation_;
      if (changed_.wait_for(lock, kHangDeadline,
                            [&] { return quit_ || !running_ || generation_ != generation; }))
        continue;
      std::printf("\n%s has run for %lld s: it hangs. The screen now:\n", name_.c_str(),
                  static_cast<long long>(kHangDeadline.count()));
      lock.unlock();
      EnumWindows(PrintWindow, 0);
      std::fflush(stdout);
      // The job ends the program under test and whatever it started.
      ExitProcess(3);
    }
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  std::string name_;
  bool running_ = false;
  bool quit_ = false;
  unsigned generation_ = 0;
  std::thread thread_;
};

void SendOutputToTheRunnersFile() {
  wchar_t path[MAX_PATH] = {};
  const DWORD n = GetEnvironmentVariableW(L"QUENLOW_UI_OUTPUT", path, MAX_PATH);
  if (n == 0 || n >= MAX_PATH) return;
  if (_wfreopen(path, L"w", stdout)) std::setvbuf(stdout, nullptr, _IONBF, 0);
  if (_wfreopen(path, L"a", stderr)) std::setvbuf(stderr, nullptr, _IONBF, 0);
}

void TieStartedProcessesToTheDriver() {
  // Kept open until the driver ends, which closes it and ends the job.
  HANDLE job = CreateJobObjectW(nullptr, nullptr);
  if (!job) return;
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
  limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
  if (!SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof limits) ||
      !AssignProcessToJobObject(job, GetCurrentProcess())) {
    std::printf("note: the driver's job could not be set up (error %lu); what a test leaves "
                "running may hold the desktop open\n",
                static_cast<unsigned long>(GetLastError()));
    CloseHandle(job);
  }
}

// gtest_main owns main(); all of this happens before it runs.
const bool kGuarded = [] {
  SendOutputToTheRunnersFile();
  TieStartedProcessesToTheDriver();
  ::testing::UnitTest::GetInstance()->listeners().Append(new HangWatch);
  return true;
}();

}  // namespace
}  // namespace quenlow::uitest
