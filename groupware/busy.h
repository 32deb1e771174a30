// What a call does when the groupware client is busy. The client is a
// desktop program: while it shows a modal dialog it answers incoming calls
// with "retry later", and a call so rejected was never carried out, so it
// is safe to make again. Every such rejection, whether COM hands it to the
// message filter or it comes back as a call's failure, is decided here.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>

namespace quenlow::gw::busy {

using Millis = std::chrono::milliseconds;

// How the server turned a call away.
enum class Rejection {
  kRetryLater,  // busy for now: the call may be made again
  kOutright,    // refused: making it again would only be refused again
};

inline constexpr Millis kDefaultLimit{60000};
// Short enough that a dialog closed is noticed at once, long enough not to
// flood a server that is still busy.
inline constexpr Millis kFirstPause{100};
inline constexpr Millis kLongestPause{250};

// Within this long of the first rejection a dialog is often just closing,
// so the call is tried again quickly; beyond it, the client waits on its
// user and the attempts are spaced out.
inline constexpr Millis kQuickWhile{1000};

// The pause before the next attempt of a call just rejected, which has been
// turned away for `elapsed` (a filter counts from the call's first attempt,
// the client's own path from its first rejection), or nothing: the call
// fails now. A limit of zero never retries.
std::optional<Millis> NextPause(Rejection kind, Millis elapsed, Millis limit);

// Time as the policy sees it, and how it waits: the window waits with its
// messages flowing, tests wait on a clock of their own.
class Clock {
 public:
  virtual ~Clock() = default;
  virtual Millis Now() = 0;
  virtual void Wait(Millis pause) = 0;
};

// The process's settings. Calls come from the one thread that talks to the
// groupware client; the settings are made before its first call.
class Policy {
 public:
  Policy();
  Policy(const Policy&) = delete;
  Policy& operator=(const Policy&) = delete;

  Millis limit() const { return limit_; }
  void set_limit(Millis limit) { limit_ = limit; }

  Clock& clock() { return *clock_; }
  // Null puts the system's clock back. The clock must outlive its use.
  void set_clock(Clock* clock);

  // Told, before each pause, how long the call has been turned away.
  using Watcher = std::function<void(Millis waited)>;
  void set_watcher(Watcher watcher) { watcher_ = std::move(watcher); }

  // For a message filter that COM asks about a rejected call `elapsed`
  // after it was first made: the pause, or nothing when COM is to fail the
  // call. A call so failed comes back as a rejection the caller must not
  // retry again, so it is remembered until the caller asks.
  std::optional<Millis> FilterPause(Rejection kind, Millis elapsed);

 private:
  friend class Retry;
  // The one decision both ways share: the pause, told to the watcher.
  std::optional<Millis> Pause(Rejection kind, Millis elapsed);

  Millis limit_ = kDefaultLimit;
  Clock* clock_;
  Watcher watcher_;
  bool filter_gave_up_ = false;
};

Policy& Current();

// The rejections of one call: made before its first attempt, asked after
// each failed one.
class Retry {
 public:
  explicit Retry(Policy& policy = Current());
  // True when the failure with `code` was a rejection worth another
  // attempt; the pause before it has then been waited.
  bool Again(uint32_t code);
  uint32_t rejections() const { return rejections_; }

 private:
  Policy& policy_;
  Millis start_{0};
  uint32_t rejections_ = 0;
};

}  // namespace quenlow::gw::busy
