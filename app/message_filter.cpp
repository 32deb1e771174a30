#include "app/message_filter.h"

#include <chrono>
#include <new>
#include <utility>

namespace quenlow::app {
namespace {

class Filter final : public gw::com::ComObject<IMessageFilter> {
 public:
  explicit Filter(std::function<void()> pump) : pump_(std::move(pump)) {}

  // The window serves no objects; whatever calls in is handled as usual.
  DWORD STDMETHODCALLTYPE HandleInComingCall(DWORD, HTASK, DWORD, LPINTERFACEINFO) override {
    return SERVERCALL_ISHANDLED;
  }
  // A busy server's "retry later" is tried again after the pause the
  // policy gives (COM waits it with messages flowing); an outright refusal,
  // or one past the limit, fails the call.
  DWORD STDMETHODCALLTYPE RetryRejectedCall(HTASK, DWORD elapsed, DWORD reject_type) override {
    const auto kind = reject_type == SERVERCALL_RETRYLATER ? gw::busy::Rejection::kRetryLater
                                                           : gw::busy::Rejection::kOutright;
    const auto pause = gw::busy::Current().FilterPause(kind, gw::busy::Millis(elapsed));
    return pause ? static_cast<DWORD>(pause->count()) : static_cast<DWORD>(-1);
  }
  DWORD STDMETHODCALLTYPE MessagePending(HTASK, DWORD, DWORD pending_type) override {
    // Only for the program's own calls; a call nested in an incoming one
    // keeps COM's default.
    if (pending_type == PENDINGTYPE_TOPLEVEL && !pumping_) {
      pumping_ = true;
      // Nothing thrown may unwind into COM's wait.
      try {
        pump_();
      } catch (...) {
      }
      pumping_ = false;
    }
    return PENDINGMSG_WAITDEFPROCESS;
  }

 private:
  bool pumping_ = false;
  std::function<void()> pump_;
};

}  // namespace

gw::busy::Millis WaitingMessages::PumpingClock::Now() {
  return std::chrono::duration_cast<gw::busy::Millis>(
      std::chrono::steady_clock::now().time_since_epoch());
}

void WaitingMessages::PumpingClock::Wait(gw::busy::Millis pause) {
  // A pause between two attempts at a busy server is a wait for that
  // server like any other: the window paints, and input meets the run's
  // guards, as while a slow call is under way. Timed by the fine clock:
  // the system's tick count moves in steps of up to 16 ms, which would end
  // a pause early.
  using std::chrono::steady_clock;
  const steady_clock::time_point end = steady_clock::now() + pause;
  for (;;) {
    const steady_clock::time_point now = steady_clock::now();
    if (now >= end) return;
    // Rounded up, so the last wait does not come back a moment early.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(end - now);
    if (::MsgWaitForMultipleObjectsEx(0, nullptr, static_cast<DWORD>(left.count()), QS_ALLINPUT,
                                      MWMO_INPUTAVAILABLE) == WAIT_OBJECT_0) {
      try {
        pump_();
      } catch (...) {
      }
    }
  }
}

WaitingMessages::WaitingMessages(std::function<void()> pump)
    : clock_(pump),
      filter_(gw::com::com_ptr<IMessageFilter>(new (std::nothrow)
                                                          Filter(std::move(pump)))) {
  if (filter_) {
    registered_ = SUCCEEDED(::CoRegisterMessageFilter(filter_.get(), previous_.put()));
  }
  gw::busy::Current().set_clock(&clock_);
}

WaitingMessages::~WaitingMessages() {
  gw::busy::Current().set_clock(nullptr);
  if (!registered_) return;
  gw::com::com_ptr<IMessageFilter> ours;
  ::CoRegisterMessageFilter(previous_.get(), ours.put());
}

}  // namespace quenlow::app
