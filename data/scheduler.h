#pragma once
// The scheduler the data layer's timers run on: Qt's event loop in the program, a manual clock in
// tests. The data layer never reads the system's tick count or starts a platform timer by itself.
//
// Thread-safety: GUI thread only; timers fire on the GUI thread, never while stopped.

#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>

namespace tvdata {

// A re-armable GUI-thread timer: after Start(interval) it fires every interval until Stop (a new
// Start re-arms it with the new interval). The handler may stop or re-arm it; an exception it
// raises goes to whoever runs the event loop.
class TTimer {
 public:
  virtual ~TTimer() = default;
  virtual void Start(int64_t intervalMs) = 0;
  virtual void Stop() = 0;
  virtual bool Active() const = 0;
  virtual int64_t Interval() const = 0;
};

class TScheduler {
 public:
  virtual ~TScheduler() = default;
  // Milliseconds of a 32-bit counter that wraps around (about every 49.7 days).
  virtual uint32_t TickCount() = 0;
  // A stopped timer that calls onTick when it fires. The scheduler must outlive it.
  virtual std::unique_ptr<TTimer> CreateTimer(std::function<void()> onTick) = 0;
};

// The program's scheduler, installed by the user interface at start (tests install a manual
// one). Raises ESharedTimer when none is installed. Installing another one (or none) frees the
// shared timer that ran on the old one, with its queued calls.
TScheduler& AppScheduler();
void SetAppScheduler(TScheduler* scheduler);

class ESharedTimer : public std::runtime_error {
 public:
  explicit ESharedTimer(const std::string& message) : std::runtime_error(message) {}
};

}  // namespace tvdata
