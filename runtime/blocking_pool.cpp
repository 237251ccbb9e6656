/*
 * Runs queued jobs on threads started on demand, and lets a thread go once it has waited
 * idle_limit_ without work. push() wakes a worker or starts one, and work() takes jobs in queue
 * order and runs them with mu_ released. Shutdown is stop(), which drops queued jobs, then join().
 */
#include "runtime/detail/blocking_pool.hpp"

#include <algorithm>

namespace qarvo::rt::detail {

BlockingPool::BlockingPool(unsigned max_threads, std::chrono::steady_clock::duration idle_limit)
    : max_threads_(max_threads == 0 ? 1 : max_threads), idle_limit_(idle_limit) {}

BlockingPool::~BlockingPool() {
  stop();
  join();
}

void BlockingPool::push(std::unique_ptr<Job> job) {
  std::unique_lock lock(mu_);
  if (stopped_) return;
  queue_.push_back(std::move(job));
  // idle_ may still count workers already notified, so it is compared with the whole queue: with 2
  // idle, a second queued job only notifies, a third starts a thread if the limit allows.
  if (queue_.size() <= idle_ || threads_.size() >= max_threads_) {
    lock.unlock();
    ready_.notify_one();
    return;
  }
  try {
    threads_.emplace_back([this] { work(); });
  } catch (const std::system_error&) {
    // Out of threads: those running take the job, unless there are none.
    if (threads_.empty()) {
      queue_.pop_back();
      throw;
    }
  }
}

void BlockingPool::work() {
  std::unique_lock lock(mu_);
  for (;;) {
    ++idle_;
    const bool woken = ready_.wait_for(lock, idle_limit_, [this] { return stopped_ || !queue_.empty(); });
    --idle_;
    if (stopped_) return;
    if (!woken) {
      retire(lock);
      return;
    }
    auto job = std::move(queue_.front());
    queue_.pop_front();
    lock.unlock();
    job->run();
    job.reset();
    lock.lock();
  }
}

// A thread cannot join itself, so it leaves its handle in retired_ and joins the one left there
// before; join() collects the last.
void BlockingPool::retire(std::unique_lock<std::mutex>& lock) {
  const auto self = std::this_thread::get_id();
  auto it = std::find_if(threads_.begin(), threads_.end(), [self](const std::thread& t) { return t.get_id() == self; });
  if (it == threads_.end()) return;  // join() has taken it and waits for it
  std::thread previous = std::exchange(retired_, std::move(*it));
  threads_.erase(it);
  lock.unlock();
  // The previous one has left its loop already; this only waits for its exit.
  if (previous.joinable()) previous.join();
}

void BlockingPool::stop() {
  std::deque<std::unique_ptr<Job>> dropped;
  {
    std::lock_guard lock(mu_);
    stopped_ = true;
    dropped.swap(queue_);
  }
  ready_.notify_all();
}

void BlockingPool::join() {
  // The handles are moved out first because exiting workers need mu_, so joining under it would
  // deadlock.
  std::vector<std::thread> threads;
  {
    std::lock_guard lock(mu_);
    threads.swap(threads_);
    if (retired_.joinable()) threads.push_back(std::move(retired_));
  }
  for (auto& t : threads)
    if (t.joinable() && t.get_id() != std::this_thread::get_id()) t.join();
    else if (t.joinable()) t.detach();
}

unsigned BlockingPool::threads_started() const {
  std::lock_guard lock(mu_);
  return static_cast<unsigned>(threads_.size());
}

unsigned BlockingPool::threads_waiting() const {
  std::lock_guard lock(mu_);
  return idle_;
}

}  // namespace qarvo::rt::detail
