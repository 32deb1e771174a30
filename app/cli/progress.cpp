/*
 * Draws one status line that overwrites itself. Start sets the total and the clock, Tick and Busy
 * build the text and hand it to Show, and Clear blanks it. Show and Clear rely on shown_ to know
 * how much old text to cover.
 */
#include "app/cli/progress.h"

#include "conversion/user_texts.h"

namespace quenlow::cli {

std::string Progress::Line(uint64_t done, uint64_t total, double seconds) {
  const double rate = seconds > 0 ? static_cast<double>(done) / seconds : 0;
  // Without total > done the unsigned subtraction could wrap. 30 of 100 in 10 seconds is 3 a
  // second, and 70 / 3 + 0.5 is cut to 23 seconds.
  const uint64_t left =
      rate > 0 && total > done ? static_cast<uint64_t>((total - done) / rate + 0.5) : 0;
  return cli_text::ProgressLine(done, total, rate, left);
}

std::string Progress::BusyLine(uint64_t done, uint64_t total, std::chrono::milliseconds waited) {
  // A moment's rejection is nothing to tell anyone about.
  if (waited < std::chrono::seconds(1)) return {};
  return cli_text::BusyProgressLine(done, total, static_cast<long long>(waited.count() / 1000));
}

void Progress::Start(uint64_t total) {
  total_ = total;
  start_ = Clock::now();
  last_ = {};
}

void Progress::Tick(uint64_t done) {
  if (!enabled_) return;
  const Clock::time_point now = Clock::now();
  // Stored before the throttle, so that Busy has the newest count even when this tick draws
  // nothing.
  done_ = done;
  if (done < total_ && !busy_shown_ && now - last_ < std::chrono::milliseconds(200)) return;
  last_ = now;
  busy_shown_ = false;
  const double seconds = std::chrono::duration<double>(now - start_).count();
  Show(Line(done, total_, seconds));
}

void Progress::Busy(std::chrono::milliseconds waited) {
  if (!enabled_) return;
  std::string line = BusyLine(done_, total_, waited);
  if (line.empty()) return;
  busy_shown_ = true;
  Show(std::move(line));
}

void Progress::Show(std::string line) {
  const size_t length = line.size();
  // 35 characters over a line of 40 get 5 spaces, or the old tail would stay visible.
  if (length < shown_) line.append(shown_ - length, ' ');
  shown_ = length;
  std::fputc('\r', out_);
  std::fputs(line.c_str(), out_);
  std::fflush(out_);
}

void Progress::Clear() {
  if (!enabled_ || shown_ == 0) return;
  std::string blank(shown_ + 2, ' ');
  blank.front() = blank.back() = '\r';
  std::fputs(blank.c_str(), out_);
  std::fflush(out_);
  shown_ = 0;
}

}  // namespace quenlow::cli
