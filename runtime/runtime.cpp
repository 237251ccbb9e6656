/*
 * Starts detached tasks, records how they end, and sets up and tears down the threads they run on.
 * A spawned task, its handles and its joiners share one state object, so the outcome stays
 * readable after the task or a handle is gone. Its mutex orders the end of the task against late
 * joiners, while its strand orders an abort against the task's own steps.
 */
#include "runtime/runtime.hpp"

#include <cstdio>
#include <iostream>

namespace qarvo::rt {

namespace detail {

// A null `e` means the task completed. An operation_aborted error counts as aborted whatever
// cancelled the operation, so it is not reported below.
void finish_task(const std::shared_ptr<TaskState>& st, std::exception_ptr e) {
  TaskOutcome outcome = TaskOutcome::completed;
  if (e) {
    outcome = TaskOutcome::failed;
    try {
      std::rethrow_exception(e);
    } catch (const boost::system::system_error& err) {
      if (err.code() == asio::error::operation_aborted) outcome = TaskOutcome::aborted;
    } catch (...) {
    }
  }
  if (outcome == TaskOutcome::failed) {
    try {
      std::rethrow_exception(e);
    } catch (const std::exception& err) {
      std::fprintf(stderr, "[runtime] a task ended with an error: %s\n", err.what());
    } catch (...) {
      std::fprintf(stderr, "[runtime] a task ended with an unknown error\n");
    }
  }
  // The outcome is set and the queue emptied under one lock, so a joiner is either in this list or
  // sees the final outcome and never parks.
  std::list<std::shared_ptr<WaitNode<Unit>>> joiners;
  {
    std::lock_guard lock(st->mu);
    st->outcome = outcome;
    st->error = e;
    joiners.swap(st->joiners);
  }
  for (auto& j : joiners) {
    j->linked = false;
    complete(j, {}, Unit{});
  }
}

}  // namespace detail

TaskHandle spawn(const Executor& executor, Task<void> task) {
  auto st = std::make_shared<detail::TaskState>();
  st->strand = asio::make_strand(executor);
  // The handler's copy of `st` keeps the signal alive while the task can still be cancelled
  // through its slot.
  asio::co_spawn(
      st->strand, std::move(task),
      asio::bind_cancellation_slot(st->signal.slot(), [st](std::exception_ptr e) { detail::finish_task(st, e); }));
  return TaskHandle(st);
}

void TaskHandle::abort() const {
  if (!st_) return;
  // Posted because the signal may only be emitted where the task itself runs; the copied pointer
  // lets the handle go away meanwhile.
  asio::post(st_->strand, [st = st_] {
    {
      std::lock_guard lock(st->mu);
      if (st->outcome != TaskOutcome::running) return;
    }
    st->signal.emit(asio::cancellation_type::terminal);
  });
}

bool TaskHandle::is_finished() const { return outcome() != TaskOutcome::running; }

TaskOutcome TaskHandle::outcome() const {
  if (!st_) return TaskOutcome::completed;
  std::lock_guard lock(st_->mu);
  return st_->outcome;
}

namespace {
// A free function so the coroutine owns its state instead of pointing at the handle.
Task<TaskOutcome> join_task(std::shared_ptr<detail::TaskState> st) {
  auto wait = detail::suspend<Unit>(
      [st](const auto& node) {
        std::unique_lock lock(st->mu);
        if (st->outcome != TaskOutcome::running) {
          lock.unlock();
          detail::complete(node, {}, Unit{});
          return;
        }
        node->linked = true;
        st->joiners.push_back(node);
      },
      [st](const auto& node) {
        std::lock_guard lock(st->mu);
        if (!node->linked) return false;
        node->linked = false;
        st->joiners.remove(node);
        return true;
      });
  co_await std::move(wait);
  std::lock_guard lock(st->mu);
  co_return st->outcome;
}
}  // namespace

Task<TaskOutcome> TaskHandle::join() const {
  // The lambda captures nothing, so the coroutine may outlive it.
  if (!st_) return []() -> Task<TaskOutcome> { co_return TaskOutcome::completed; }();
  return join_task(st_);
}

namespace {
// The count is 0 when unknown; taking 2 then gives 2 workers and a blocking limit of max(8, 4 * 2)
// = 8.
unsigned cores() {
  auto n = std::thread::hardware_concurrency();
  return n == 0 ? 2 : n;
}
}  // namespace

Runtime::Runtime(RuntimeOptions options)
    : blocking_(options.blocking_threads ? options.blocking_threads : std::max(8u, 4 * cores()),
                options.blocking_idle) {
  // Must precede the threads: run() returns at once on a context without work.
  work_.emplace(io_.get_executor());
  unsigned n = options.workers ? options.workers : std::max(2u, cores());
  workers_.reserve(n);
  for (unsigned i = 0; i < n; ++i) workers_.emplace_back([this] { io_.run(); });
}

Runtime::~Runtime() { shutdown(); }

Executor Runtime::connection_executor() {
  std::lock_guard lock(connection_mu_);
  // Once stopped, no thread may start, as nothing would join it.
  if (!stopped_ && !connection_thread_.joinable()) {
    connection_work_.emplace(connection_io_.get_executor());
    connection_thread_ = std::thread([this] { connection_io_.run(); });
  }
  return connection_io_.get_executor();
}

// Later calls, the destructor's included, do nothing. Not for a worker thread, which would join
// itself.
void Runtime::shutdown() {
  std::call_once(shutdown_once_, [this] {
    {
      std::lock_guard lock(connection_mu_);
      stopped_ = true;
      connection_work_.reset();
      connection_io_.stop();
      if (connection_thread_.joinable()) connection_thread_.join();
    }
    work_.reset();
    io_.stop();
    for (auto& t : workers_) t.join();
    blocking_.stop();
    blocking_.join();
  });
}

Task<void> sleep_for(std::chrono::steady_clock::duration d) {
  asio::steady_timer timer(co_await asio::this_coro::executor, d);
  co_await timer.async_wait(asio::use_awaitable);
}

Task<bool> timeout(std::chrono::steady_clock::duration limit, Task<void> op) {
  using namespace asio::experimental::awaitable_operators;
  // Returns after both sides have ended, so an `op` slow to react to cancellation extends the wait
  // past `limit`.
  auto result = co_await (std::move(op) || sleep_for(limit));
  co_return result.index() == 0;
}

}  // namespace qarvo::rt
