#include "groupware/busy.h"

#include <thread>

#include "groupware/dispatch.h"

namespace quenlow::gw::busy {
namespace {

class SystemClock final : public Clock {
 public:
  Millis Now() override {
    return std::chrono::duration_cast<Millis>(
        std::chrono::steady_clock::now().time_since_epoch());
  }
  void Wait(Millis pause) override { std::this_thread::sleep_for(pause); }
};

SystemClock g_system_clock;

}  // namespace

std::optional<Millis> NextPause(Rejection kind, Millis elapsed, Millis limit) {
  if (kind == Rejection::kOutright || elapsed >= limit) return std::nullopt;
  return elapsed < kQuickWhile ? kFirstPause : kLongestPause;
}

Policy::Policy() : clock_(&g_system_clock) {}

void Policy::set_clock(Clock* clock) { clock_ = clock ? clock : &g_system_clock; }

std::optional<Millis> Policy::Pause(Rejection kind, Millis elapsed) {
  const std::optional<Millis> pause = NextPause(kind, elapsed, limit_);
  if (pause && watcher_) watcher_(elapsed);
  return pause;
}

std::optional<Millis> Policy::FilterPause(Rejection kind, Millis elapsed) {
  const std::optional<Millis> pause = Pause(kind, elapsed);
  filter_gave_up_ = !pause;
  return pause;
}

Policy& Current() {
  static Policy policy;
  return policy;
}

Retry::Retry(Policy& policy) : policy_(policy) { policy_.filter_gave_up_ = false; }

bool Retry::Again(uint32_t code) {
  Rejection kind;
  if (code == kCodeRetryLater) {
    kind = Rejection::kRetryLater;
  } else if (code == kCodeCallRejected) {
    // COM fails a rejected call with this code when no filter is there to
    // ask, or when the filter gave up on it. Without a filter the code says
    // nothing of why; a busy client is what turns calls away, so it is
    // taken for "retry later". A filter's verdict stands.
    const bool decided = policy_.filter_gave_up_;
    policy_.filter_gave_up_ = false;
    if (decided) return false;
    kind = Rejection::kRetryLater;
  } else {
    return false;
  }
  // Counted from the first rejection rather than the first attempt: an
  // attempt the server turns away takes no time worth counting, and a call
  // that goes through at once costs no look at the clock.
  const Millis now = policy_.clock().Now();
  if (rejections_ == 0) start_ = now;
  const std::optional<Millis> pause = policy_.Pause(kind, now - start_);
  if (!pause) return false;
  ++rejections_;
  policy_.clock().Wait(*pause);
  return true;
}

}  // namespace quenlow::gw::busy
