// Waiting for a child a test forked.
#pragma once

#include <signal.h>
#include <sys/types.h>
#include <sys/wait.h>

#include <chrono>
#include <thread>

namespace quenlow::test {

// waitpid(child, status, 0) with a deadline that only a hang reaches: a
// child not ended by then is killed, and false says it hung, so the test
// fails saying so rather than wait for ever.
inline bool WaitForChild(pid_t child, int* status,
                         std::chrono::seconds limit = std::chrono::seconds(300)) {
  const auto until = std::chrono::steady_clock::now() + limit;
  for (;;) {
    const pid_t got = waitpid(child, status, WNOHANG);
    if (got == child) return true;
    if (got < 0) return false;
    if (std::chrono::steady_clock::now() > until) {
      kill(child, SIGKILL);
      waitpid(child, status, 0);
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

}  // namespace quenlow::test
