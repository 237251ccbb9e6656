#pragma once
// Time as the code sees it. Code that sleeps, backs off or stamps times takes a
// Clock so tests can drive time by hand instead of waiting for it.

#include "runtime/runtime.hpp"

#include <chrono>
#include <list>
#include <mutex>

namespace qarvo::rt {

class Clock {
 public:
  using Instant = std::chrono::steady_clock::time_point;
  using Duration = std::chrono::steady_clock::duration;
  using SystemTime = std::chrono::system_clock::time_point;

  virtual ~Clock() = default;
  virtual Instant now() const = 0;
  virtual SystemTime system_now() const = 0;
  // Suspends until `deadline` (cancellable); returns at once when it has passed.
  virtual Task<void> sleep_until(Instant deadline) = 0;
  Task<void> sleep_for(Duration d);
};

// The real clocks. Stateless: one shared instance serves everyone.
class SystemClock final : public Clock {
 public:
  Instant now() const override { return std::chrono::steady_clock::now(); }
  SystemTime system_now() const override { return std::chrono::system_clock::now(); }
  Task<void> sleep_until(Instant deadline) override;
};
Clock& system_clock();

// A clock that moves only when told to. Sleepers whose deadline is reached by
// `advance` are resumed in deadline order.
class ManualClock final : public Clock {
 public:
  ManualClock();
  Instant now() const override;
  SystemTime system_now() const override;
  Task<void> sleep_until(Instant deadline) override;
  void advance(Duration d);
  void set_system_time(SystemTime t);
  std::size_t sleepers() const;

 private:
  using Node = detail::WaitNode<Unit, Instant>;
  mutable std::mutex mu_;
  Instant now_;
  SystemTime system_now_;
  std::list<std::shared_ptr<Node>> sleepers_;
};

// Periodic ticks. The first tick is immediate. A tick that comes late (the caller
// was busy) is followed by the next one a whole period later, never by a burst of
// catch-up ticks.
class Interval {
 public:
  Interval(Clock& clock, Clock::Duration period) : clock_(clock), period_(period) {}
  // Returns the instant the tick was due.
  Task<Clock::Instant> tick();
  void reset() { started_ = false; }

 private:
  Clock& clock_;
  Clock::Duration period_;
  bool started_ = false;
  Clock::Instant next_{};
};

}  // namespace qarvo::rt
