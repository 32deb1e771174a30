// The COM tests started again in a role, for what needs a process of its
// own: a conversion against a stand-in configured afresh (the stand-in
// reads its store folder and faults once per process), or someone else
// holding the export open.
#pragma once

#include <windows.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace quenlow::comtest {

// Called first thing from main: when the command line names a role, plays
// it and returns the exit status; otherwise returns -1.
//
//   --child-convert EXPORT REPORT RUNS
//       converts EXPORT RUNS times through COM, as the Convert button
//       does, then writes what a user would have seen to REPORT, one
//       "error:TEXT", "general:TEXT" or "close" a line; each step, those
//       and the captions among them, goes at once to TrailOf(REPORT)
//   --child-hold PATH SHARE READY RELEASE
//       opens PATH for reading with share mode SHARE (a number), sets the
//       event READY, waits for the event RELEASE and closes it again; exit
//       status 3 when the open fails
int RunChildRole();
std::filesystem::path TrailOf(const std::filesystem::path& report);

// One handle, closed when it goes.
class OwnedHandle {
 public:
  OwnedHandle() = default;
  explicit OwnedHandle(HANDLE h) : h_(h == INVALID_HANDLE_VALUE ? nullptr : h) {}
  ~OwnedHandle() {
    if (h_) ::CloseHandle(h_);
  }
  OwnedHandle(const OwnedHandle&) = delete;
  OwnedHandle& operator=(const OwnedHandle&) = delete;
  OwnedHandle(OwnedHandle&& other) noexcept : h_(std::exchange(other.h_, nullptr)) {}
  OwnedHandle& operator=(OwnedHandle&& other) noexcept {
    if (this != &other) {
      if (h_) ::CloseHandle(h_);
      h_ = std::exchange(other.h_, nullptr);
    }
    return *this;
  }
  HANDLE get() const { return h_; }
  explicit operator bool() const { return h_ != nullptr; }

 private:
  HANDLE h_ = nullptr;
};

// This test program run again with `args`, the environment inherited but
// for the variables in `env` (an empty value removes one). Ended by force
// if still running when it goes.
class ChildProcess {
 public:
  ChildProcess() = default;
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  bool Start(const std::vector<std::wstring>& args,
             const std::vector<std::pair<std::wstring, std::wstring>>& env, std::string* why);
  // The exit status, or -1 when it has not ended within `ms`.
  int Wait(DWORD ms);
  HANDLE handle() const { return process_.get(); }

 private:
  OwnedHandle process_;
};

}  // namespace quenlow::comtest
