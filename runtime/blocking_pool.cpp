#include "runtime/detail/blocking_pool.hpp"

namespace qarvo::rt::detail {

BlockingPool::BlockingPool(unsigned max_threads) : max_threads_(max_threads == 0 ? 1 : max_threads) {}

BlockingPool::~BlockingPool() {
  stop();
  join();
}

void BlockingPool::push(std::unique_ptr<Job> job) {
  std::unique_lock lock(mu_);
  if (stopped_) return;
  queue_.push_back(std::move(job));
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
    ready_.wait(lock, [this] { return stopped_ || !queue_.empty(); });
    --idle_;
    if (stopped_) return;
    auto job = std::move(queue_.front());
    queue_.pop_front();
    lock.unlock();
    job->run();
    job.reset();
    lock.lock();
  }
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
  std::vector<std::thread> threads;
  {
    std::lock_guard lock(mu_);
    threads.swap(threads_);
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
