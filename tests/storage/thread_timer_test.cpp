/*
 * Tests the thread timer with real threads and real time. Handlers count their calls in atomics,
 * and the tests compare those counts, the timer's count of started threads and the process's
 * number of threads before and after a change. Fixed sleeps are used where nothing may happen any
 * more, and polling with a 10 s limit mostly where a call is awaited. State that a handler refers
 * to must outlive the timer, so tests that enable one declare that state first.
 */
#include "engine/storage/thread_timer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <set>
#include <thread>

#include "tests/support/loop_form.h"

namespace deziva {
namespace {

using namespace std::chrono_literals;

// Linux lists one entry per live thread in this folder, so the count also shows a worker that was
// stopped but has not ended.
std::size_t ThreadsOfProcess() {
  std::size_t n = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator("/proc/self/task")) ++n;
  return n;
}

// A handler that counts its calls and records the threads they ran on.
struct TRecorder {
  // Raised after the thread id is stored, so a test that sees a count of n knows that the ids of
  // those n calls are already in the set.
  std::atomic<int> Calls{0};
  std::mutex Section;
  std::set<std::thread::id> Threads;
  TThreadTimer::TTimerEvent Handler() {
    // The handler holds a plain pointer to the recorder and does not keep it alive.
    return [this](TThreadTimer&) {
      {
        std::lock_guard<std::mutex> guard(Section);
        Threads.insert(std::this_thread::get_id());
      }
      ++Calls;
    };
  }
};

TEST(ThreadTimer, DefaultsAndNoThreadWhenNeverEnabled) {
  // The start counter belongs to the class, not to one timer, so tests compare it with a value
  // taken beforehand.
  const uint64_t starts = TThreadTimer::ThreadStartCount();
  {
    TThreadTimer timer;
    EXPECT_EQ(timer.Interval(), 1000);
    EXPECT_FALSE(timer.Enabled());
    EXPECT_FALSE(timer.OnTimer());
    TRecorder rec;
    timer.SetOnTimer(rec.Handler());
    // Handler and interval are set but Enabled stays false, which must be enough to start no
    // thread.
    timer.SetInterval(50);
  }
  EXPECT_EQ(TThreadTimer::ThreadStartCount(), starts);
}

TEST(ThreadTimer, FiresOnItsOwnThreadAtTheInterval) {
  TRecorder rec;
  TThreadTimer timer;
  timer.SetInterval(50);
  timer.SetOnTimer(rec.Handler());
  timer.SetEnabled(true);
  std::this_thread::sleep_for(280ms);
  // Stopping before the count is read keeps further calls from slipping in between the two checks
  // below.
  timer.SetEnabled(false);
  // Nominally 5 calls; a loaded machine may delay wake-ups, never add any.
  EXPECT_GE(rec.Calls.load(), 2);
  EXPECT_LE(rec.Calls.load(), 6);
  std::lock_guard<std::mutex> guard(rec.Section);
  EXPECT_FALSE(rec.Threads.contains(std::this_thread::get_id()));
}

TEST(ThreadTimer, IntervalZeroStopsAndAChangeRestarts) {
  TRecorder rec;
  TThreadTimer timer;
  timer.SetInterval(20);
  timer.SetOnTimer(rec.Handler());
  timer.SetEnabled(true);
  std::this_thread::sleep_for(100ms);
  timer.SetInterval(0);
  // Read right after the interval becomes 0 and compared again 200 ms later, ten old intervals.
  // This holds only if SetInterval does not return while a call could still raise the count.
  const int stoppedAt = rec.Calls.load();
  EXPECT_GT(stoppedAt, 0);
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(rec.Calls.load(), stoppedAt);
  timer.SetInterval(20);
  const auto until = std::chrono::steady_clock::now() + 10s;
  // Polling ends at the first new call, so a slow machine only makes the test longer.
  while (rec.Calls.load() == stoppedAt && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(5ms);
  EXPECT_GT(rec.Calls.load(), stoppedAt);
}

TEST(ThreadTimer, OnlyChangedValuesReplaceTheWorker) {
  TRecorder rec;
  TThreadTimer timer;
  timer.SetOnTimer(rec.Handler());
  const uint64_t before = TThreadTimer::ThreadStartCount();
  timer.SetEnabled(true);
  EXPECT_EQ(TThreadTimer::ThreadStartCount(), before + 1);
  timer.SetEnabled(true);
  // 1000 is already the default interval, so this is no change and the running worker stays.
  timer.SetInterval(1000);
  EXPECT_EQ(TThreadTimer::ThreadStartCount(), before + 1);
  timer.SetOnTimer(timer.OnTimer());  // the same handler again restarts the wait
  EXPECT_EQ(TThreadTimer::ThreadStartCount(), before + 2);
  // Clearing the handler while the timer is enabled must not start a replacement worker either;
  // the count checked below is still before + 2.
  timer.SetOnTimer(nullptr);
  timer.SetEnabled(false);
  timer.SetEnabled(true);  // no handler: nothing to run
  EXPECT_EQ(TThreadTimer::ThreadStartCount(), before + 2);
}

TEST(ThreadTimer, RapidIntervalChangesThenDestructionLeaveNoCallNorThread) {
  const std::size_t threadsBefore = ThreadsOfProcess();
  std::atomic<int> calls{0};
  std::atomic<bool> destroyed{false};
  std::atomic<int> callsAfterDestruction{0};
  {
    TThreadTimer timer;
    timer.SetOnTimer([&](TThreadTimer&) {
      // The flag is set only after the timer's scope has closed, so a call that sees it has
      // outlived the destructor.
      if (destroyed) ++callsAfterDestruction;
      ++calls;
      // A handler that takes a moment makes it likelier that a restart meets a call in progress.
      std::this_thread::sleep_for(100us);
    });
    timer.SetEnabled(true);
    // Each change restarts the worker; the sanitizer pass makes fewer of them.
    const int changes = tvtest::ByForm(2000, 10000, 10000);
    // Alternating between 1 and 2 makes each value differ from the one before, since an equal
    // value would not restart the worker.
    for (int i = 0; i < changes; ++i) timer.SetInterval(i % 2 == 0 ? 1 : 2);
    // A loaded machine may take a while to schedule the last worker: wait for its first call.
    const auto until = std::chrono::steady_clock::now() + 10s;
    while (calls == 0 && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(1ms);
  }
  destroyed = true;
  // Many intervals of 1 or 2 ms fit into this wait, so a surviving worker would show itself as a
  // late call or as an extra thread.
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(callsAfterDestruction.load(), 0);
  EXPECT_GT(calls.load(), 0);
  EXPECT_EQ(ThreadsOfProcess(), threadsBefore);
}

// Waits up to 10 s for `flag`.
void AwaitFlag(const std::atomic<bool>& flag) {
  // A timeout returns silently; the caller's own check afterwards reports it.
  const auto until = std::chrono::steady_clock::now() + 10s;
  while (!flag && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(2ms);
}

TEST(ThreadTimer, HandlerMayChangeOrDestroyItsOwnTimer) {
  std::atomic<int> calls{0};
  std::atomic<bool> changed{false};
  {
    TThreadTimer timer;
    timer.SetInterval(5);
    timer.SetOnTimer([&](TThreadTimer& t) {
      if (++calls != 3) return;
      // Runs on the worker thread itself, so the change must not wait for that worker to end,
      // which would never happen.
      t.SetInterval(0);
      changed = true;
    });
    timer.SetEnabled(true);
    AwaitFlag(changed);
    // Ten intervals of 5 ms: if the timer went on, the count would pass 3.
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(calls.load(), 3);
  }
  std::atomic<bool> armed{false};
  std::atomic<bool> done{false};
  auto owned = std::make_unique<TThreadTimer>();  // freed by its own handler, as an owner may be
  owned->SetInterval(5);
  owned->SetOnTimer([&](TThreadTimer&) {
    // The first call may come while the test thread is still inside SetEnabled. Waiting for
    // `armed`, set after that call returns, keeps the timer from being destroyed under it.
    if (!armed || done) return;
    // The test thread leaves `owned` alone once `armed` is set, so the two threads do not use the
    // pointer at the same time. The handler goes on after this line and may touch only its
    // captures, not the timer.
    owned.reset();
    done = true;
  });
  owned->SetEnabled(true);
  armed = true;
  AwaitFlag(done);
  EXPECT_TRUE(done);
  // `done` is set inside the handler, so the worker still has to return from it; this gives it
  // time before the locals go.
  std::this_thread::sleep_for(30ms);
}

}  // namespace
}  // namespace deziva
