/*
 * Checks an event that stays signalled until it is unsignalled, and a lock that its owning thread
 * may take again. Helper threads are joined before their atomic results are read.
 */
#include "platform/os/os_sync.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace tvos {
namespace {

TEST(Event, ManualResetSignalTimeoutAndClose) {
  std::unique_ptr<TEvent> event = NewManualEvent();
  ASSERT_NE(event, nullptr);
  EXPECT_EQ(WaitForEvent(event.get(), 20), kWaitTimedOut);
  EXPECT_TRUE(SignalEvent(event.get()));
  EXPECT_EQ(WaitForEvent(event.get(), 0), kWaitSignalled);
  EXPECT_EQ(WaitForEvent(event.get(), kInfiniteWait), kWaitSignalled) << "stays signalled until reset";
  EXPECT_TRUE(UnsignalEvent(event.get()));
  EXPECT_EQ(WaitForEvent(event.get(), 0), kWaitTimedOut);
  CloseEventHandle(event);
  EXPECT_EQ(event, nullptr);
  // Closing through the owning pointer nulls it, and waiting on or signalling a null event reports
  // failure.
  EXPECT_EQ(WaitForEvent(event.get(), 0), kWaitFailed);
  EXPECT_FALSE(SignalEvent(event.get()));
}

TEST(Event, SignalWakesEveryWaiter) {
  TEvent event;
  std::atomic<int> woken{0};
  std::thread waiters[3];
  for (auto& waiter : waiters) {
    // A thread that reaches the wait after the signal still passes, so the test needs no start-up
    // handshake.
    waiter = std::thread([&] {
      if (event.Wait(kInfiniteWait) == kWaitSignalled) ++woken;
    });
  }
  event.Signal();
  for (auto& waiter : waiters) waiter.join();
  EXPECT_EQ(woken.load(), 3);
}

TEST(CriticalSection, IsReentrant) {
  TCriticalSection section;
  TSectionGuard outer(section);
  TSectionGuard inner(section);
  std::atomic<bool> entered{false};
  // Tried from another thread, because the owner itself would succeed.
  std::thread other([&] { entered = section.try_lock(); });
  other.join();
  EXPECT_FALSE(entered.load());
}

}  // namespace
}  // namespace tvos
