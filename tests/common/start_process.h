// Starting a program from a test under Wine.
#pragma once

#include <windows.h>

#include <cstdio>
#include <string>

namespace quenlow::test {

// CreateProcessW, made again when Wine reports that the new process ended
// while Wine itself was still setting it up (ERROR_INTERNAL_ERROR). Under
// load that happens now and then, before the program's own entry point was
// reached, so the program under test never ran; a program that fails by
// itself fails the same way each time and still fails the test. Every such
// attempt is written to stderr, so it shows in the test's log.
inline BOOL StartProcess(const wchar_t* application, const std::wstring& command_line,
                         BOOL inherit_handles, DWORD flags, void* environment,
                         const wchar_t* directory, STARTUPINFOW* startup,
                         PROCESS_INFORMATION* process) {
  constexpr int kAttempts = 3;
  for (int attempt = 1;; ++attempt) {
    std::wstring line = command_line;  // CreateProcessW may write into it
    if (CreateProcessW(application, line.data(), nullptr, nullptr, inherit_handles, flags,
                       environment, directory, startup, process))
      return TRUE;
    const DWORD error = GetLastError();
    if (error != ERROR_INTERNAL_ERROR || attempt == kAttempts) {
      SetLastError(error);
      return FALSE;
    }
    std::fprintf(stderr,
                 "note: Wine ended a new process while starting it (error %lu, attempt %d of "
                 "%d); starting it again\n",
                 static_cast<unsigned long>(error), attempt, kAttempts);
    std::fflush(stderr);
  }
}

}  // namespace quenlow::test
