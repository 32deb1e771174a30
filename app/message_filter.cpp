#include "app/message_filter.h"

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
  // A server that rejects a call fails it at once, as without a filter.
  DWORD STDMETHODCALLTYPE RetryRejectedCall(HTASK, DWORD, DWORD) override {
    return static_cast<DWORD>(-1);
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

WaitingMessages::WaitingMessages(std::function<void()> pump)
    : filter_(gw::com::com_ptr<IMessageFilter>::attach(new (std::nothrow)
                                                          Filter(std::move(pump)))) {
  if (filter_) {
    registered_ = SUCCEEDED(::CoRegisterMessageFilter(filter_.get(), previous_.put()));
  }
}

WaitingMessages::~WaitingMessages() {
  if (!registered_) return;
  gw::com::com_ptr<IMessageFilter> ours;
  ::CoRegisterMessageFilter(previous_.get(), ours.put());
}

}  // namespace quenlow::app
