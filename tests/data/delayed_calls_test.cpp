/*
 * Runs the delayed-call timer against a scheduler whose clock moves when a test advances it, so
 * due times can be checked to the millisecond without waiting. Requests go in through
 * DelayedNotifyEx, the scheduler's ticks run what is due, and the callbacks write to a log or
 * counter that is then compared. A table of step lists covers order, replacing, repeating and
 * cancelling. The later tests cover arming, refused options, handles, exceptions, suspension and
 * calls that run the clock themselves.
 */
#include "data/delayed_calls.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/data/manual_scheduler.h"

namespace {

using namespace tvdata;
using tvtest::TManualScheduler;

// Milliseconds, 24 * 60 * 60 * 1000. The timer arms for at most this long, so a call further away
// is reached over several ticks. Twice this value, 172800000, still fits the int32_t delay.
constexpr int kDay = 86400000;

// One step of a scenario: queue a call, let time pass, or cancel by identifier.
struct TStep {
  enum class TKind { Queue, Advance, Cancel } Kind;
  // The delay of a queued call or the time to let pass; Cancel does not use it.
  int64_t Ms = 0;
  TDelayOptions Options = 0;
  std::string Id;
  std::string Label;
  // For Cancel: 0 removes the first match, 1 the last, and other values such as 2 or 7 remove them
  // all.
  int Mode = 0;
};
TStep Queue(int64_t delay, TDelayOptions options, std::string id, std::string label) {
  return {TStep::TKind::Queue, delay, options, std::move(id), std::move(label)};
}
TStep Advance(int64_t ms) {
  return {TStep::TKind::Advance, ms};
}
// The two zeros and the empty label fill the fields before Mode, since the aggregate is filled in
// declaration order.
TStep Cancel(std::string id, int mode) {
  return {TStep::TKind::Cancel, 0, 0, std::move(id), "", mode};
}

struct TScenario {
  const char* Name;
  std::vector<TStep> Steps;
  // "label@ms" for each call run, "+label" when DelayedNotifyEx returned.
  std::vector<std::string> Log;
  // The default of -1 skips the check, as no interval is negative.
  int64_t ArmedFor = -1;  // the timer's interval at the end, when checked
  uint32_t FirstTick = 1000;
};

TEST(DelayedCallsTest, Scenarios) {
  const TDelayOptions R = doReplaceQueued, N = doNotIfQueued;
  // Replacing restarts the wait: requests at 0, 100 and 300 ms with a delay of 500 leave one run,
  // at 300 + 500 = 800. Not-if-queued drops x2 because x1 waits until 300, but accepts x3 at 500,
  // which runs at 550. A repeating call with delay 0 runs at once and then every 10 ms. An empty
  // queue leaves the timer armed for a day. The last scenario starts 256 ticks before the 32-bit
  // counter wraps, so its first advance of 400 crosses the wrap.
  const TScenario scenarios[] = {
      {"delay 0 runs before the request returns", {Queue(0, 0, "", "a")}, {"a@0", "+a"}, kDay},
      {"calls run in due order",
       {Queue(300, 0, "", "b"), Queue(100, 0, "", "a"), Advance(400)},
       {"+b", "+a", "a@100", "b@300"}},
      {"replace-queued requests run once, 500 ms after the last",
       {Queue(500, R, "ChangeFilter", "f1"), Advance(100), Queue(500, R, "ChangeFilter", "f2"), Advance(200),
        Queue(500, R, "ChangeFilter", "f3"), Advance(1000)},
       {"+f1", "+f2", "+f3", "f3@800"}},
      {"not-if-queued drops the new request",
       {Queue(300, N, "X", "x1"), Advance(100), Queue(50, N, "X", "x2"), Advance(400),
        Queue(50, N, "X", "x3"), Advance(100)},
       {"+x1", "+x2", "x1@300", "+x3", "x3@550"}},
      {"identifiers differing in case differ",
       {Queue(100, R, "A", "upper"), Queue(100, R, "a", "lower"), Queue(100, N, "a", "again"), Advance(200)},
       {"+upper", "+lower", "+again", "upper@100", "lower@100"}},
      {"a call due in two days arms one day and does not run at its tick",
       {Queue(2 * kDay, 0, "", "far"), Advance(kDay)},
       {"+far"},
       kDay},
      {"a call due in two days runs when due",
       {Queue(2 * kDay, 0, "", "far"), Advance(2 * kDay)},
       {"+far", "far@172800000"},
       kDay},
      {"a repeating call runs every delay until cancelled",
       {Queue(100, doRepeat, "R", "r"), Advance(350), Cancel("R", 0), Advance(500)},
       {"+r", "r@100", "r@200", "r@300"}},
      {"a repeating call with delay 0 runs once per pass",
       {Queue(0, doRepeat, "Z", "z"), Advance(30), Cancel("Z", 2), Advance(30)},
       {"z@0", "+z", "z@10", "z@20", "z@30"}},
      {"cancel mode 1 removes the last match",
       {Queue(100, 0, "M", "m1"), Queue(200, 0, "M", "m2"), Queue(300, 0, "M", "m3"), Cancel("M", 1),
        Advance(400)},
       {"+m1", "+m2", "+m3", "m1@100", "m2@200"}},
      {"cancel mode 0 removes the first match",
       {Queue(100, 0, "M", "m1"), Queue(200, 0, "M", "m2"), Cancel("M", 0), Advance(400)},
       {"+m1", "+m2", "m2@200"}},
      {"other cancel modes remove every match",
       {Queue(100, 0, "M", "m1"), Queue(200, 0, "K", "k"), Queue(300, 0, "M", "m2"), Cancel("M", 7),
        Advance(400)},
       {"+m1", "+k", "+m2", "k@200"}},
      {"the clock rises across the tick wrap-around",
       {Queue(1000, 0, "", "w"), Advance(400), Queue(100, 0, "", "v"), Advance(1000)},
       {"+w", "+v", "v@500", "w@1000"},
       kDay,
       0xFFFFFF00u},
  };
  for (const TScenario& s : scenarios) {
    SCOPED_TRACE(s.Name);
    TManualScheduler scheduler(s.FirstTick);
    TqrwSharedTimer timer(scheduler);
    std::vector<std::string> log;
    for (const TStep& step : s.Steps) {
      switch (step.Kind) {
        case TStep::TKind::Queue: {
          // Copied, and captured by value below, because the callback can run in a later step,
          // when this block's variables are gone.
          std::string label = step.Label;
          timer.DelayedNotifyEx(static_cast<int32_t>(step.Ms), nullptr, step.Options, step.Id,
                                [&, label](void*) {
                                  // Ends a repeating call that never stops with an exception
                                  // instead of a hang.
                                  if (log.size() > 1000) throw std::runtime_error("runaway calls");
                                  log.push_back(label + "@" + std::to_string(scheduler.Elapsed()));
                                });
          // Logged after the request returns, even if it was dropped. A call run at once therefore
          // stands before its own "+" entry.
          log.push_back("+" + label);
          break;
        }
        case TStep::TKind::Advance:
          scheduler.Advance(step.Ms);
          break;
        case TStep::TKind::Cancel:
          timer.Cancel(step.Id, step.Mode);
          break;
      }
    }
    EXPECT_EQ(log, s.Log);
    if (s.ArmedFor >= 0) {
      // Comparing with a one-element list also catches a second interval left active.
      EXPECT_EQ(scheduler.ActiveIntervals(), std::vector<int64_t>{s.ArmedFor});
    }
  }
}

TEST(DelayedCallsTest, TheTimerIsArmedForTheFirstCallWithinADay) {
  TManualScheduler scheduler;
  TqrwSharedTimer timer(scheduler);
  int runs = 0;
  auto count = [&](void*) { ++runs; };
  timer.DelayedNotifyEx(2 * kDay, nullptr, 0, "", count);
  int fired = scheduler.Fired();
  scheduler.Advance(kDay);  // the one-day tick runs nothing and re-arms
  EXPECT_EQ(scheduler.Fired(), fired + 1);
  EXPECT_EQ(runs, 0);
  timer.DelayedNotifyEx(250, nullptr, 0, "", count);
  // Stops one millisecond short, so the next step proves the run happens at exactly 250. The timer
  // had been armed for a day and had to be re-armed for the nearer call.
  scheduler.Advance(249);
  EXPECT_EQ(runs, 0);
  scheduler.Advance(1);
  EXPECT_EQ(runs, 1);
  EXPECT_EQ(timer.QueuedCount(), 1u);
  const int64_t before = timer.Now64();
  // The far call was due at two days and the clock then stands 250 ms beyond that, so it has run.
  scheduler.Advance(kDay);
  EXPECT_EQ(runs, 2);
  EXPECT_EQ(timer.Now64() - before, kDay);
}

TEST(DelayedCallsTest, BadOptionsRaiseTheirTextsAndQueueNothing) {
  TManualScheduler scheduler;
  TqrwSharedTimer timer(scheduler);
  try {
    // With delay 0 an accepted request would run its callback at once, so FAIL there shows that
    // the options are checked first.
    timer.DelayedNotifyEx(0, nullptr, doReplaceQueued | doNotIfQueued, "X", [](void*) { FAIL(); });
    FAIL() << "no error";
  } catch (const EBadOptions& e) {
    EXPECT_STREQ(e.what(), "Can't have both doReplaceQueued doNotIfQueued in Options.");
  }
  // Either option looks for a queued call by its identifier, so each is refused without one.
  for (TDelayOptions options : {doReplaceQueued, doNotIfQueued}) {
    try {
      timer.DelayedNotifyEx(0, nullptr, options, "", [](void*) { FAIL(); });
      FAIL() << "no error";
    } catch (const EBadIdentifier& e) {
      EXPECT_STREQ(e.what(),
                   "If doReplaceQueued or doNotIfQueued are in Options then Identifier must not be ''.");
    }
  }
  EXPECT_EQ(timer.QueuedCount(), 0u);
}

TEST(DelayedCallsTest, HandlesStaySafeAndNotIfQueuedReturnsTheQueuedCall) {
  TManualScheduler scheduler;
  TqrwSharedTimer timer(scheduler);
  int sender = 0;
  void* seen = nullptr;
  TDelayedCallHandle ran = timer.DelayedNotifyEx(0, &sender, 0, "now", [&](void* s) { seen = s; });
  EXPECT_EQ(seen, &sender);
  ASSERT_TRUE(ran);
  EXPECT_FALSE(ran->Queued());  // it ran and left the list, yet the handle is still good
  EXPECT_EQ(ran->Identifier(), "now");

  TDelayedCallHandle first = timer.DelayedNotifyEx(100, nullptr, doNotIfQueued, "once", [](void*) {});
  TDelayedCallHandle second = timer.DelayedNotifyEx(100, nullptr, doNotIfQueued, "once", [](void*) {});
  // The second request queues nothing and hands back the handle of the call already waiting.
  EXPECT_EQ(first, second);
  EXPECT_TRUE(first->Queued());
  // Cancelling takes the call off the list, while the handle can still be asked for its state.
  timer.Cancel("once", 0);
  EXPECT_FALSE(first->Queued());
}

TEST(DelayedCallsTest, AFailingCallPropagatesAndTheOthersStillRun) {
  TManualScheduler scheduler;
  TqrwSharedTimer timer(scheduler);
  std::vector<std::string> log;
  timer.DelayedNotifyEx(100, nullptr, 0, "", [](void*) { throw std::runtime_error("boom"); });
  timer.DelayedNotifyEx(300, nullptr, 0, "", [&](void*) { log.push_back("later"); });
  EXPECT_THROW(scheduler.Advance(150), std::runtime_error);
  // Whether the clock stopped at 100 or went on to 150, another 200 ms reaches the call due at
  // 300.
  scheduler.Advance(200);
  EXPECT_EQ(log, std::vector<std::string>{"later"});
  // A call that fails while it runs at once raises to the requester; the timer stays armed.
  timer.DelayedNotifyEx(100, nullptr, 0, "", [&](void*) { log.push_back("after"); });
  EXPECT_THROW(timer.DelayedNotifyEx(0, nullptr, 0, "", [](void*) { throw std::runtime_error("now"); }),
               std::runtime_error);
  scheduler.Advance(100);
  EXPECT_EQ(log, (std::vector<std::string>{"later", "after"}));
}

TEST(DelayedCallsTest, SuspendHoldsCallsAndCallsMayQueueCalls) {
  TManualScheduler scheduler;
  TqrwSharedTimer timer(scheduler);
  std::vector<std::string> log;
  timer.Suspend();
  timer.DelayedNotifyEx(0, nullptr, 0, "", [&](void*) { log.push_back("held"); });
  EXPECT_TRUE(log.empty());
  // Resume runs the overdue call before it returns; no advance of the clock is needed.
  timer.Resume();
  EXPECT_EQ(log, std::vector<std::string>{"held"});
  // Runs at 50 and queues two calls from inside the callback. The one with delay 20 falls due at
  // 70, within the same advance of 100.
  timer.DelayedNotifyEx(50, nullptr, 0, "", [&](void*) {
    log.push_back("outer");
    timer.DelayedNotifyEx(0, nullptr, 0, "", [&](void*) { log.push_back("inner"); });
    timer.DelayedNotifyEx(20, nullptr, doReplaceQueued, "next", [&](void*) { log.push_back("next"); });
  });
  scheduler.Advance(100);
  EXPECT_EQ(log, (std::vector<std::string>{"held", "outer", "inner", "next"}));
}

TEST(DelayedCallsTest, TheProgramsTimerRunsOnTheInstalledScheduler) {
  // Clears a scheduler that another test may have installed; without one, asking for the shared
  // timer throws.
  SetAppScheduler(nullptr);
  EXPECT_THROW(SharedTimer(), ESharedTimer);
  TManualScheduler scheduler;
  SetAppScheduler(&scheduler);
  int runs = 0;
  DelayedNotify(200, nullptr, [&](void*) { ++runs; });
  DelayedNotifyEx(200, nullptr, doReplaceQueued, "x", [&](void*) { ++runs; });
  scheduler.Advance(200);
  EXPECT_EQ(runs, 2);
  // The scheduler is a local, so its pointer has to be withdrawn before it goes out of scope.
  SetAppScheduler(nullptr);
}

// A call that opens a modal dialog: its loop runs the timers until the dialog is answered at 6 s,
// with what fails meanwhile caught as the application's guard catches it.
TEST(DelayedCallsTest, CallsBehindAModalDialogRunAtTheirTime) {
  TManualScheduler scheduler;
  TqrwSharedTimer timer(scheduler);
  std::vector<std::string> log;
  auto at = [&](const std::string& what) { log.push_back(what + "@" + std::to_string(scheduler.Elapsed())); };
  // This callback moves the clock itself, inside the outer Advance(7000). The timer therefore has
  // to serve nested ticks while one of its calls is still running.
  timer.DelayedNotifyEx(1000, nullptr, 0, "", [&](void*) {
    at("dialog");
    while (scheduler.Elapsed() < 6000) {
      try {
        scheduler.Advance(100);
      } catch (const std::runtime_error& e) {
        // The failure at 3000 leaves the inner Advance and is caught here, so it does not end the
        // dialog or reach the outer Advance.
        at(e.what());
      }
    }
    at("closed");
  });
  timer.DelayedNotifyEx(3000, nullptr, 0, "", [](void*) { throw std::runtime_error("fails"); });
  timer.DelayedNotifyEx(5000, nullptr, 0, "", [&](void*) { at("calc"); });
  // Due at every multiple of 700, and it keeps that rhythm during and after the dialog.
  timer.DelayedNotifyEx(700, nullptr, doRepeat, "R", [&](void*) { at("repeat"); });
  scheduler.Advance(7000);
  EXPECT_EQ(
      log, (std::vector<std::string>{"repeat@700", "dialog@1000", "repeat@1400", "repeat@2100", "repeat@2800",
                                     "fails@3000", "repeat@3500", "repeat@4200", "repeat@4900", "calc@5000",
                                     "repeat@5600", "closed@6000", "repeat@6300", "repeat@7000"}));
  // A suspension still holds everything back, also inside a call's dialog, until it ends.
  log.clear();
  timer.Cancel("R", 2);
  // The clock stands at 7000, so this runs at 7100 and its own advance takes it to 8100. The call
  // queued below is due at 7500, inside the suspension, and waits for Resume. Logging "resume"
  // first fixes the order of the two entries.
  timer.DelayedNotifyEx(100, nullptr, 0, "", [&](void*) {
    timer.Suspend();
    scheduler.Advance(1000);
    at("resume");
    timer.Resume();
  });
  timer.DelayedNotifyEx(500, nullptr, 0, "", [&](void*) { at("held"); });
  scheduler.Advance(200);
  EXPECT_EQ(log, (std::vector<std::string>{"resume@8100", "held@8100"}));
}

}  // namespace
