#pragma once
// The pool behind the runtime's blocking executor.

#include <boost/asio/execution.hpp>
#include <boost/asio/execution_context.hpp>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

namespace qarvo::rt::detail {

namespace asio = boost::asio;

// Threads start when work arrives and finds none waiting, up to `max_threads`, and
// end once they have waited `idle_limit` without work. Starting a thread costs about a
// quarter of a millisecond here, so a pool that started its whole limit up front made
// every process, tool and test pay ~10 ms for threads most of them never use; and a
// burst of work (an archive, a folder of photos) no longer leaves its threads behind.
class BlockingPool : public asio::execution_context {
 public:
  class executor_type;
  static constexpr std::chrono::seconds kDefaultIdleLimit{30};

  explicit BlockingPool(unsigned max_threads, std::chrono::steady_clock::duration idle_limit = kDefaultIdleLimit);
  ~BlockingPool();
  BlockingPool(const BlockingPool&) = delete;
  BlockingPool& operator=(const BlockingPool&) = delete;

  executor_type get_executor() noexcept;

  // Work not yet started is dropped; work running finishes. Later work is dropped too.
  void stop();
  // Waits for every thread to end; call after stop().
  void join();

  unsigned threads_started() const;
  unsigned threads_waiting() const;

 private:
  struct Job {
    virtual ~Job() = default;
    virtual void run() = 0;
  };
  template <class F>
  struct JobOf final : Job {
    template <class G>
    explicit JobOf(G&& g) : f(std::forward<G>(g)) {}
    void run() override { f(); }
    F f;
  };

  void push(std::unique_ptr<Job> job);
  void work();
  // Takes the calling thread out of the pool; called with `lock` held, returns without it.
  void retire(std::unique_lock<std::mutex>& lock);

  const unsigned max_threads_;
  const std::chrono::steady_clock::duration idle_limit_;
  mutable std::mutex mu_;
  std::condition_variable ready_;
  std::deque<std::unique_ptr<Job>> queue_;
  std::vector<std::thread> threads_;
  // The last thread that ended for idleness, joined by the next one to end or by join().
  std::thread retired_;
  unsigned idle_ = 0;
  bool stopped_ = false;
};

class BlockingPool::executor_type {
 public:
  explicit executor_type(BlockingPool& pool) noexcept : pool_(&pool) {}

  template <class F>
  void execute(F&& f) const {
    pool_->push(std::make_unique<JobOf<std::decay_t<F>>>(std::forward<F>(f)));
  }

  BlockingPool& query(asio::execution::context_t) const noexcept { return *pool_; }
  static constexpr asio::execution::blocking_t query(asio::execution::blocking_t) noexcept {
    return asio::execution::blocking.never;
  }
  executor_type require(asio::execution::blocking_t::never_t) const noexcept { return *this; }

  friend bool operator==(const executor_type&, const executor_type&) noexcept = default;

 private:
  BlockingPool* pool_;
};

inline BlockingPool::executor_type BlockingPool::get_executor() noexcept { return executor_type(*this); }

}  // namespace qarvo::rt::detail
