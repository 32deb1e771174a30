// One progress line on a terminal: contacts done of the total, the rate and
// the time left; or, once the groupware client has been turning a call
// away for a second, that it is busy. Written over itself with a carriage return, at most a few
// times a second, and cleared before any other text is printed.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>

namespace quenlow::cli {

class Progress {
 public:
  using Clock = std::chrono::steady_clock;
  // Shows nothing unless `enabled` (stderr is a terminal).
  Progress(std::FILE* out, bool enabled) : out_(out), enabled_(enabled) {}

  void Start(uint64_t total);
  void Tick(uint64_t done);
  // The call under way has been turned away by a busy client for `waited`.
  void Busy(std::chrono::milliseconds waited);
  // Takes the line away so that other text starts on a clean line.
  void Clear();

  // The text of the line, for a given moment.
  static std::string Line(uint64_t done, uint64_t total, double seconds);
  // The same while the client is busy, or empty while it has not been busy
  // long enough to be worth saying.
  static std::string BusyLine(uint64_t done, uint64_t total,
                              std::chrono::milliseconds waited);

 private:
  std::FILE* out_;
  bool enabled_;
  uint64_t total_ = 0;
  Clock::time_point start_{}, last_{};
  void Show(std::string line);

  size_t shown_ = 0;  // characters on the line now
  uint64_t done_ = 0;
  bool busy_shown_ = false;  // the next count shows at once, over the busy line
};

}  // namespace quenlow::cli
