#pragma once
// The async runtime: worker threads that run coroutine tasks, a blocking pool for
// file, archive and media work, and detached tasks with an abort handle.
//
// Abort is cooperative: it cancels the operation the task is suspended in and makes
// its next co_await throw operation_aborted, so synchronous code between two
// suspension points always runs to its end.

#include "runtime/detail/blocking_pool.hpp"
#include "runtime/detail/waiter.hpp"

#include <boost/asio/executor_work_guard.hpp>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>

#include <atomic>
#include <chrono>
#include <exception>
#include <functional>
#include <future>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

namespace qarvo::rt {

template <class T = void>
using Task = asio::awaitable<T>;
using Executor = asio::any_io_executor;

enum class TaskOutcome { running, completed, aborted, failed };

namespace detail {
struct TaskState {
  Executor strand;
  asio::cancellation_signal signal;  // emitted on the strand only
  std::mutex mu;
  TaskOutcome outcome = TaskOutcome::running;
  std::exception_ptr error;
  std::list<std::shared_ptr<WaitNode<Unit>>> joiners;
};
void finish_task(const std::shared_ptr<TaskState>& st, std::exception_ptr e);
}  // namespace detail

// Dropping a handle detaches the task; it keeps running.
class TaskHandle {
 public:
  TaskHandle() = default;
  // Cancels the task at its current or next suspension point. Safe from any thread,
  // any number of times, also after the task ended.
  void abort() const;
  bool is_finished() const;
  TaskOutcome outcome() const;
  // Waits for the task to end and reports how it ended.
  Task<TaskOutcome> join() const;

 private:
  friend TaskHandle spawn(const Executor&, Task<void>);
  explicit TaskHandle(std::shared_ptr<detail::TaskState> st) : st_(std::move(st)) {}
  std::shared_ptr<detail::TaskState> st_;
};

// Aborts its task when destroyed: for tasks that must not outlive their owner.
class AbortOnDrop {
 public:
  AbortOnDrop() = default;
  explicit AbortOnDrop(TaskHandle h) : h_(std::move(h)) {}
  AbortOnDrop(AbortOnDrop&&) noexcept = default;
  AbortOnDrop& operator=(AbortOnDrop&& o) noexcept {
    if (this != &o) {
      if (h_) h_->abort();
      h_ = std::move(o.h_);
      o.h_.reset();
    }
    return *this;
  }
  ~AbortOnDrop() {
    if (h_) h_->abort();
  }
  const TaskHandle* get() const { return h_ ? &*h_ : nullptr; }

 private:
  std::optional<TaskHandle> h_;
};

// Starts `task` detached on a strand of its own over `executor`'s context. A task
// that ends with an exception other than an abort is reported on standard error.
TaskHandle spawn(const Executor& executor, Task<void> task);

struct RuntimeOptions {
  unsigned workers = 0;           // 0: one per core, at least 2
  unsigned blocking_threads = 0;  // the most; 0: four per core, at least 8. Started as work needs them.
  // How long a blocking thread waits for work before it ends.
  std::chrono::steady_clock::duration blocking_idle = detail::BlockingPool::kDefaultIdleLimit;
};

class Runtime {
 public:
  explicit Runtime(RuntimeOptions options = {});
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  Executor executor() { return io_.get_executor(); }
  Executor blocking_executor() { return blocking_.get_executor(); }
  // One thread of its own, started on first use, for a long-lived socket loop such as the
  // realtime connection's: each completion of a busy socket resumes the loop on that same
  // thread, where on the workers it wakes whichever one is idle, and a burst then costs a
  // thread hop per frame. After shutdown it hands out an executor that runs nothing.
  Executor connection_executor();
  TaskHandle spawn(Task<void> task) { return rt::spawn(executor(), std::move(task)); }

  // Runs `task` and blocks the calling thread (never a worker) until it ends,
  // rethrowing its exception. For tests, tools and start-up code.
  template <class T>
  T block_on(Task<T> task);

  // Stops the workers and joins every thread; tasks still suspended are destroyed.
  void shutdown();

 private:
  // co_spawn's completion needs a default-constructible value.
  template <class T>
  T block_on_default_constructible(Task<T> task);

  // Declared before the workers' context so that it is destroyed after it: a task of the
  // workers' destroyed first may still wake one parked here (a lock it held), which posts
  // here. Waits on channels leave their queues as their frames go, in either order.
  asio::io_context connection_io_{1};
  std::mutex connection_mu_;
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> connection_work_;  // guarded
  std::thread connection_thread_;                                                              // guarded
  bool stopped_ = false;                                                                       // guarded

  asio::io_context io_;
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work_;
  std::vector<std::thread> workers_;
  detail::BlockingPool blocking_;
  std::once_flag shutdown_once_;
};

// Runs `f` on the blocking pool without waiting for it: the one way work is handed to
// the pool, which starts a thread for work that finds none waiting.
template <class F>
void post_blocking(const Executor& blocking, F&& f) {
  asio::post(blocking, std::forward<F>(f));
}

// Runs `f` on the blocking pool and resumes the caller on its own executor with the
// result (or `f`'s exception). An abort meanwhile takes effect after `f` returns.
// `blocking` is taken by value: the task starts only when awaited, after a temporary
// executor given to it would be gone.
template <class F>
Task<std::invoke_result_t<F&>> spawn_blocking(Executor blocking, F f) {
  using R = std::invoke_result_t<F&>;
  using Value = std::conditional_t<std::is_void_v<R>, Unit, R>;
  auto init = [&blocking, &f](auto handler) {
    auto executor = asio::get_associated_executor(handler);
    post_blocking(blocking, [f = std::move(f), handler = std::move(handler), executor]() mutable {
      std::exception_ptr error;
      std::optional<Value> value;
      try {
        if constexpr (std::is_void_v<R>) {
          f();
          value.emplace();
        } else {
          value.emplace(f());
        }
      } catch (...) {
        error = std::current_exception();
      }
      asio::post(executor, [handler = std::move(handler), error, value = std::move(value)]() mutable {
        std::move(handler)(error, std::move(value));
      });
    });
  };
  auto result =
      co_await asio::async_initiate<const asio::use_awaitable_t<>&, void(std::exception_ptr, std::optional<Value>)>(
          init, asio::use_awaitable);
  if constexpr (!std::is_void_v<R>) co_return std::move(*result);
}

// Suspends the calling task for `d` (cancellable).
Task<void> sleep_for(std::chrono::steady_clock::duration d);

// Runs `op` with a time limit: nothing when the limit passed first (`op` is then
// cancelled at its suspension point).
template <class T>
Task<std::optional<T>> timeout(std::chrono::steady_clock::duration limit, Task<T> op) {
  using namespace asio::experimental::awaitable_operators;
  auto wrapped = [](Task<T> inner) -> Task<std::optional<T>> { co_return co_await std::move(inner); };
  auto result = co_await (wrapped(std::move(op)) || sleep_for(limit));
  if (result.index() == 0) co_return std::move(std::get<0>(result));
  co_return std::nullopt;
}
// For operations without a value: true when `op` finished in time.
Task<bool> timeout(std::chrono::steady_clock::duration limit, Task<void> op);

// The task's value in an optional: Asio's completion paths (co_spawn, the awaitable
// operators) hand over a default-constructed value on failure, which a Result lacks.
template <class T>
Task<std::optional<T>> boxed(Task<T> task) {
  co_return co_await std::move(task);
}

template <class T>
T Runtime::block_on(Task<T> task) {
  if constexpr (std::is_void_v<T> || std::is_default_constructible_v<T>)
    return block_on_default_constructible(std::move(task));
  else return std::move(*block_on_default_constructible(boxed(std::move(task))));
}

template <class T>
T Runtime::block_on_default_constructible(Task<T> task) {
  std::promise<std::conditional_t<std::is_void_v<T>, Unit, T>> done;
  auto fut = done.get_future();
  asio::co_spawn(asio::make_strand(io_), std::move(task), [&done](std::exception_ptr e, auto... value) {
    if (e) done.set_exception(e);
    else if constexpr (sizeof...(value) == 0) done.set_value(Unit{});
    else done.set_value(std::move(value)...);
  });
  if constexpr (std::is_void_v<T>) fut.get();
  else return fut.get();
}

}  // namespace qarvo::rt
