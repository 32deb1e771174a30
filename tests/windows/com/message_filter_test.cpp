// The window's side of a busy client: what its message filter tells COM
// about a call turned away, and that a pause between two attempts lets the
// window's waiting messages in, as a wait for a slow reply does.
#include <gtest/gtest.h>

#include <windows.h>

#include <chrono>

#include "app/message_filter.h"
#include "groupware/busy.h"

namespace quenlow::app {
namespace {

using namespace std::chrono_literals;

// The filter registered on this thread now, as COM would ask it.
gw::com::com_ptr<IMessageFilter> RegisteredFilter() {
  gw::com::com_ptr<IMessageFilter> current;
  ::CoRegisterMessageFilter(nullptr, current.put());
  gw::com::com_ptr<IMessageFilter> none;
  ::CoRegisterMessageFilter(current.get(), none.put());
  return current;
}

TEST(WaitingMessages, TheFilterRetriesABusyClientAndNothingElse) {
  WaitingMessages waiting([] {});
  ASSERT_TRUE(waiting.registered());
  gw::com::com_ptr<IMessageFilter> filter = RegisteredFilter();
  ASSERT_TRUE(filter);
  gw::busy::Current().set_limit(2s);
  const struct {
    DWORD elapsed_ms, reject_type, answer;
  } cases[] = {
      {0, SERVERCALL_RETRYLATER, 100},
      {1500, SERVERCALL_RETRYLATER, 250},
      {2000, SERVERCALL_RETRYLATER, static_cast<DWORD>(-1)},  // past the limit
      {0, SERVERCALL_REJECTED, static_cast<DWORD>(-1)},       // refused outright
  };
  for (const auto& c : cases) {
    EXPECT_EQ(filter->RetryRejectedCall(nullptr, c.elapsed_ms, c.reject_type), c.answer)
        << c.elapsed_ms << " " << c.reject_type;
  }
  gw::busy::Current().set_limit(gw::busy::kDefaultLimit);
}

TEST(WaitingMessages, APauseForABusyClientLetsWaitingMessagesIn) {
  int pumped = 0;
  auto pump = [&pumped] {
    MSG msg;
    while (::PeekMessageW(&msg, nullptr, WM_APP, WM_APP, PM_REMOVE)) ++pumped;
  };
  {
    WaitingMessages waiting(pump);
    ASSERT_TRUE(::PostThreadMessageW(::GetCurrentThreadId(), WM_APP, 0, 0));
    const auto start = std::chrono::steady_clock::now();
    gw::busy::Current().clock().Wait(300ms);
    EXPECT_EQ(pumped, 1) << "the message waited out the pause";
    EXPECT_GE(std::chrono::steady_clock::now() - start, 300ms) << "the pause was cut short";
  }
  // Without the window the pause is a plain one.
  ASSERT_TRUE(::PostThreadMessageW(::GetCurrentThreadId(), WM_APP, 0, 0));
  gw::busy::Current().clock().Wait(100ms);
  EXPECT_EQ(pumped, 1);
  MSG msg;
  EXPECT_TRUE(::PeekMessageW(&msg, nullptr, WM_APP, WM_APP, PM_REMOVE));
}

}  // namespace
}  // namespace quenlow::app
