#include "tests/windows/com/server_pins.h"

#include <tlhelp32.h>

#include <algorithm>

namespace quenlow::comtest {
namespace {

constexpr wchar_t kServerExe[] = L"zenmoor-standin-server.exe";

// Often enough to meet a server that is killed at its first call: starting
// one under Wine takes far longer.
constexpr DWORD kLookEveryMs = 10;

}  // namespace

std::vector<DWORD> ServerProcesses() {
  std::vector<DWORD> found;
  HANDLE snapshot = ::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snapshot == INVALID_HANDLE_VALUE) return found;
  PROCESSENTRY32W entry{};
  entry.dwSize = sizeof entry;
  for (BOOL more = ::Process32FirstW(snapshot, &entry); more;
       more = ::Process32NextW(snapshot, &entry)) {
    if (::lstrcmpiW(entry.szExeFile, kServerExe) == 0) found.push_back(entry.th32ProcessID);
  }
  ::CloseHandle(snapshot);
  return found;
}

ServerPins::ServerPins() : thread_([this] { Watch(); }) {}

ServerPins::~ServerPins() {
  stop_ = true;
  thread_.join();
  for (HANDLE process : held_) ::CloseHandle(process);
}

void ServerPins::Watch() {
  while (!stop_) {
    // An id held once is never another process's while it is held.
    for (DWORD id : ServerProcesses()) {
      if (std::find(ids_.begin(), ids_.end(), id) != ids_.end()) continue;
      if (HANDLE process = ::OpenProcess(SYNCHRONIZE, FALSE, id)) {
        ids_.push_back(id);
        held_.push_back(process);
      }
    }
    ::Sleep(kLookEveryMs);
  }
}

}  // namespace quenlow::comtest
