// What the window does while one of its calls waits for a server in
// another process. COM keeps the thread waiting in a loop of its own, which
// lets painting through but leaves clicks, keys and the close queued behind
// the whole run; this filter hands them to the window as they come, where
// the run's guards decide what each may do.
#pragma once

#include <windows.h>
#include <objidl.h>

#include <functional>

#include "groupware/busy.h"
#include "groupware/com_raii.h"

namespace quenlow::app {

// Registers a filter on the calling thread's apartment for its lifetime;
// `pump` handles the messages waiting when COM reports some during a call,
// and those that come while a call turned away by a busy server waits for
// its next attempt.
class WaitingMessages {
 public:
  explicit WaitingMessages(std::function<void()> pump);
  ~WaitingMessages();
  WaitingMessages(const WaitingMessages&) = delete;
  WaitingMessages& operator=(const WaitingMessages&) = delete;

  bool registered() const { return registered_; }

 private:
  using Millis = gw::busy::Millis;
  class PumpingClock final : public gw::busy::Clock {
   public:
    explicit PumpingClock(std::function<void()> pump) : pump_(std::move(pump)) {}
    Millis Now() override;
    void Wait(Millis pause) override;

   private:
    std::function<void()> pump_;
  };

  PumpingClock clock_;
  gw::com::com_ptr<IMessageFilter> filter_;
  gw::com::com_ptr<IMessageFilter> previous_;
  bool registered_ = false;
};

}  // namespace quenlow::app
