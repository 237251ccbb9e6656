/*
 * Gives coroutines a clock to sleep on, either real time through an Asio timer or a manual time
 * that moves only when advance() is called. ManualClock keeps its sleepers under mu_, and
 * advance() completes those that have come due. Interval builds periodic ticks on either clock.
 */
#include "runtime/clock.hpp"

#include <boost/asio/steady_timer.hpp>

namespace qarvo::rt {

Task<void> Clock::sleep_for(Duration d) { co_await sleep_until(now() + d); }

// A deadline already past completes at once; a cancelled wait throws, as use_awaitable turns
// errors into exceptions.
Task<void> SystemClock::sleep_until(Instant deadline) {
  asio::steady_timer timer(co_await asio::this_coro::executor, deadline);
  co_await timer.async_wait(asio::use_awaitable);
}

Clock& system_clock() {
  static SystemClock clock;
  return clock;
}

ManualClock::ManualClock()
    : now_(std::chrono::steady_clock::time_point{} + std::chrono::hours(24)),
      system_now_(std::chrono::system_clock::time_point{} + std::chrono::seconds(1'700'000'000)) {}

Clock::Instant ManualClock::now() const {
  std::lock_guard lock(mu_);
  return now_;
}

Clock::SystemTime ManualClock::system_now() const {
  std::lock_guard lock(mu_);
  return system_now_;
}

// Wakes nobody: sleepers are measured against now_, which this leaves alone.
void ManualClock::set_system_time(SystemTime t) {
  std::lock_guard lock(mu_);
  system_now_ = t;
}

std::size_t ManualClock::sleepers() const {
  std::lock_guard lock(mu_);
  return sleepers_.size();
}

Task<void> ManualClock::sleep_until(Instant deadline) {
  auto wait = detail::suspend<Unit, Instant>(
      [this](const std::shared_ptr<Node>& node) {
        std::unique_lock lock(mu_);
        if (node->extra <= now_) {
          lock.unlock();
          detail::complete(node, {}, Unit{});
          return;
        }
        node->linked = true;
        // Kept sorted by deadline, equal ones in arrival order, because advance() looks only at
        // the front.
        auto it = sleepers_.begin();
        while (it != sleepers_.end() && (*it)->extra <= node->extra) ++it;
        sleepers_.insert(it, node);
      },
      [this](const std::shared_ptr<Node>& node) {
        std::lock_guard lock(mu_);
        // Not linked means advance() has already taken the node and will complete it.
        if (!node->linked) return false;
        node->linked = false;
        sleepers_.remove(node);
        return true;
      },
      deadline);
  co_await std::move(wait);
}

void ManualClock::advance(Duration d) {
  std::list<std::shared_ptr<Node>> due;
  {
    std::lock_guard lock(mu_);
    now_ += d;
    system_now_ += std::chrono::duration_cast<std::chrono::system_clock::duration>(d);
    while (!sleepers_.empty() && sleepers_.front()->extra <= now_) {
      auto node = sleepers_.front();
      sleepers_.pop_front();
      node->linked = false;
      due.push_back(node);
    }
  }
  for (auto& node : due) detail::complete(node, {}, Unit{});
}

Task<Clock::Instant> Interval::tick() {
  if (!started_) {
    started_ = true;
    auto now = clock_.now();
    next_ = now + period_;
    co_return now;
  }
  // Returns the planned time, not the wake time. With a period of 10 and a tick due at 20, waking
  // at 23 returns 20 and plans 33; waking at exactly 20 plans 30.
  auto due = next_;
  co_await clock_.sleep_until(due);
  auto now = clock_.now();
  // Late by more than a period's fraction: start counting again from now.
  next_ = now > due ? now + period_ : due + period_;
  co_return due;
}

}  // namespace qarvo::rt
