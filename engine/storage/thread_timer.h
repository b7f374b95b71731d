#pragma once
// TThreadTimer: an interval timer whose OnTimer handler runs on a worker thread of its own
// (TTimerThread) instead of a message loop. Sessions use it to time the remote keep-alive ping.
//
// It runs exactly while Interval <> 0, Enabled is true and a handler is set; every change of one
// of these re-evaluates that, and a (re)start always replaces the worker.
//
// Stopping: a worker's stop flag is never cleared, its wait ends at once when the flag is set, and
// the flag is checked before every handler call, so a stop is never lost. Setting or destroying
// the timer waits for the old worker to end (including a handler call under way), so once a setter
// or the destructor has returned no call of an old worker follows. A setter called from inside the
// handler cannot wait for its own thread; that worker is then joined when the timer is destroyed.
//
// Thread-safety: the setters and the destructor are called on the owner's thread (or from the
// handler); the handler runs on the worker and synchronises what it shares.
// Raises: nothing (std::system_error when no thread can be started).

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace deziva {

class TThreadTimer;

// One worker: waits for the interval, calls the handler, until stopped.
class TTimerThread {
 public:
  TTimerThread(TThreadTimer& timer, uint32_t interval, std::function<void(TThreadTimer&)> handler);
  ~TTimerThread();  // stops and joins (unless called on the worker itself, which then detaches)
  TTimerThread(const TTimerThread&) = delete;
  TTimerThread& operator=(const TTimerThread&) = delete;

  // Lets the worker begin its first wait (it is created suspended).
  void Start();
  // Marks the worker stopped and wakes it; safe from any thread.
  void Stop();
  // Stops and waits for the thread to end. REQUIRES: not called on the worker itself.
  void Join();
  bool IsWorkerThread() const { return std::this_thread::get_id() == FThread.get_id(); }

 private:
  struct TState {
    std::mutex Section;
    std::condition_variable Wake;
    bool Started = false;
    bool Stopped = false;
  };
  static void Execute(std::shared_ptr<TState> state, TThreadTimer* timer, uint32_t interval,
                      std::function<void(TThreadTimer&)> handler);

  std::shared_ptr<TState> FState;
  std::thread FThread;
};

class TThreadTimer {
 public:
  using TTimerEvent = std::function<void(TThreadTimer&)>;

  TThreadTimer() = default;  // interval 1000 ms, disabled, no handler, no worker
  ~TThreadTimer();
  TThreadTimer(const TThreadTimer&) = delete;
  TThreadTimer& operator=(const TThreadTimer&) = delete;

  bool Enabled() const { return FEnabled; }
  void SetEnabled(bool enabled);
  // Milliseconds between two calls; 0 keeps the timer from running. A negative value waits as
  // its unsigned 32-bit reading (about 49 days).
  int32_t Interval() const { return FInterval; }
  void SetInterval(int32_t interval);
  const TTimerEvent& OnTimer() const { return FOnTimer; }
  // Always re-evaluates, so setting the same handler again restarts the wait.
  void SetOnTimer(TTimerEvent handler);

  // Calls the handler when one is set.
  void Timer();

  // Worker threads started by all timers of the process (for tests).
  static uint64_t ThreadStartCount();

 private:
  friend class TTimerThread;
  void UpdateTimer();
  void RetireWorker();

  int32_t FInterval = 1000;
  std::unique_ptr<TTimerThread> FWorker;
  std::vector<std::unique_ptr<TTimerThread>> FRetired;  // stopped workers that could not be joined yet
  TTimerEvent FOnTimer;
  bool FEnabled = false;
};

}  // namespace deziva
