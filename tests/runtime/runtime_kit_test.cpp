/*
 * Tests the coroutine runtime kit: task outcomes and aborts, channels, async locks, intervals,
 * timeouts and the blocking pool. Most tests spawn coroutines on a fixture's runtime and watch
 * them from the test thread through atomics, joins and block_on. The coroutines work on locals of
 * the test, so a task is joined, or its runtime destroyed, before those locals go. Where a result
 * depends on a task being parked, the test first polls a waiter count or sleeps for a few
 * milliseconds.
 */
#include "runtime/channel.hpp"
#include "runtime/clock.hpp"
#include "runtime/runtime.hpp"
#include "runtime/sync.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

using namespace std::chrono_literals;
using namespace qarvo::rt;

namespace {

// On timeout the fatal assertion leaves only this function: the test is marked failed, yet its
// following lines still run. Such an assertion also needs a void return type.
template <class Pred>
void wait_until(Pred pred) {
  auto deadline = std::chrono::steady_clock::now() + 10s;
  while (!pred()) {
    ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "condition never became true";
    std::this_thread::sleep_for(1ms);
  }
}

class RuntimeKit : public ::testing::Test {
 protected:
  Runtime rt{RuntimeOptions{4, 4}};
};

TEST_F(RuntimeKit, AbortLandsAtTheNextSuspensionNeverInsideSynchronousCode) {
  std::atomic<bool> in_loop{false}, release{false}, loop_done{false}, after_await{false};
  // Captures live in the closure and not in the coroutine frame, so the flags go in as parameters:
  // the frame then holds the references itself, however long the closure lasts.
  auto body = [](auto& in_loop, auto& release, auto& loop_done, auto& after_await) -> Task<void> {
    in_loop = true;
    while (!release) std::this_thread::yield();  // synchronous: abort must not cut it short
    loop_done = true;
    co_await sleep_for(1h);
    after_await = true;
  };
  auto task = rt.spawn(body(in_loop, release, loop_done, after_await));
  wait_until([&] { return in_loop.load(); });
  task.abort();
  std::this_thread::sleep_for(20ms);
  EXPECT_FALSE(task.is_finished());
  release = true;
  // The pending abort takes effect at the one-hour sleep, the first suspension after the loop, so
  // the join returns at once.
  EXPECT_EQ(rt.block_on(task.join()), TaskOutcome::aborted);
  EXPECT_TRUE(loop_done);
  EXPECT_FALSE(after_await);
}

TEST_F(RuntimeKit, AbortOfAFinishedTaskAndJoinOfAFailedTask) {
  auto ok = rt.spawn([]() -> Task<void> { co_return; }());
  EXPECT_EQ(rt.block_on(ok.join()), TaskOutcome::completed);
  ok.abort();
  EXPECT_EQ(ok.outcome(), TaskOutcome::completed);

  auto bad = rt.spawn([]() -> Task<void> {
    co_await sleep_for(1ms);
    throw std::runtime_error("boom");
  }());
  EXPECT_EQ(rt.block_on(bad.join()), TaskOutcome::failed);
}

TEST_F(RuntimeKit, AbortOnDropCancelsAWaitingTask) {
  TaskHandle observer;
  {
    AbortOnDrop guard(rt.spawn(sleep_for(1h)));
    observer = *guard.get();
  }
  EXPECT_EQ(rt.block_on(observer.join()), TaskOutcome::aborted);
}

TEST_F(RuntimeKit, BroadcastReceiverFarBehindLearnsHowManyItLost) {
  auto [tx, rx] = broadcast_channel<int>(256);
  for (int i = 0; i < 300; ++i) tx.send(i);
  auto first = rt.block_on(rx.recv());
  // 300 sends into 256 places push out 0 to 43. The receiver first gets the count, 300 - 256 = 44,
  // without a value, and goes on from the oldest kept value, 44.
  ASSERT_EQ(first.status, RecvStatus::lagged);
  EXPECT_EQ(first.skipped, 44u);
  for (int expected = 44; expected < 300; ++expected) {
    auto r = rt.block_on(rx.recv());
    ASSERT_EQ(r.status, RecvStatus::value);
    ASSERT_EQ(*r.value, expected);
  }
  { auto gone = std::move(tx); }
  EXPECT_EQ(rt.block_on(rx.recv()).status, RecvStatus::closed);
}

TEST_F(RuntimeKit, BroadcastWakesEveryWaitingReceiver) {
  auto [tx, rx1] = broadcast_channel<std::string>(4);
  auto rx2 = tx.subscribe();
  std::atomic<int> got{0};
  auto listen = [](BroadcastReceiver<std::string> rx, std::atomic<int>& got) -> Task<void> {
    auto r = co_await rx.recv();
    if (r.status == RecvStatus::value && *r.value == "hi") ++got;
  };
  auto h1 = rt.spawn(listen(std::move(rx1), got));
  auto h2 = rt.spawn(listen(std::move(rx2), got));
  // Lets both listeners park, so that the send has to wake them. Both subscribed before it, so a
  // slower one still finds the value waiting.
  std::this_thread::sleep_for(10ms);
  EXPECT_EQ(tx.send("hi"), 2u);
  rt.block_on(h1.join());
  rt.block_on(h2.join());
  EXPECT_EQ(got, 2);
}

TEST_F(RuntimeKit, WatchCoalescesFastSendsAndEndsWhenTheSenderGoes) {
  auto [tx, rx] = watch_channel<int>(0);
  tx.send(1);
  tx.send(2);
  tx.send(3);
  // Three sends leave a single change with the last value. changed() marks it as seen, so
  // has_changed() is false afterwards although borrow() only looks.
  EXPECT_TRUE(rt.block_on(rx.changed()));
  EXPECT_EQ(rx.borrow(), 3);
  EXPECT_FALSE(rx.has_changed());

  auto wait_change = [](WatchReceiver<int>& rx) -> Task<void> { co_await rx.changed(); };
  auto waiter = rt.spawn(wait_change(rx));
  std::this_thread::sleep_for(10ms);
  EXPECT_FALSE(waiter.is_finished());
  tx.send(4);
  EXPECT_EQ(rt.block_on(waiter.join()), TaskOutcome::completed);
  EXPECT_EQ(rx.borrow_and_update(), 4);

  tx.send(5);
  { auto gone = std::move(tx); }
  EXPECT_TRUE(rt.block_on(rx.changed())) << "an unseen value comes before the end";
  EXPECT_EQ(rx.borrow(), 5);
  EXPECT_FALSE(rt.block_on(rx.changed()));
}

TEST_F(RuntimeKit, ClosedChannelEnds) {
  {
    // Values queued before the sender went are still delivered in order; nullopt comes after them.
    auto [tx, rx] = mpsc_channel<int>(4);
    rt.block_on(tx.send(1));
    rt.block_on(tx.send(2));
    { auto gone = std::move(tx); }
    EXPECT_EQ(rt.block_on(rx.recv()), 1);
    EXPECT_EQ(rt.block_on(rx.recv()), 2);
    EXPECT_EQ(rt.block_on(rx.recv()), std::nullopt);
  }
  {
    auto [tx, rx] = mpsc_channel<int>(4);
    { auto gone = std::move(rx); }
    // With the receiver gone there is never room again, so send gives up with false instead of
    // waiting, and try_send says closed rather than full.
    EXPECT_FALSE(rt.block_on(tx.send(1)));
    EXPECT_EQ(tx.try_send(1), TrySend::closed);
  }
  {
    auto [tx, rx] = oneshot_channel<int>();
    { auto gone = std::move(tx); }
    EXPECT_EQ(rt.block_on(rx.recv()), std::nullopt);
  }
  {
    auto [tx, rx] = oneshot_channel<int>();
    EXPECT_TRUE(tx.send(7));
    EXPECT_FALSE(tx.send(8));
    EXPECT_EQ(rt.block_on(rx.recv()), 7);
  }
}

TEST_F(RuntimeKit, BoundedQueueHoldsSendersBackUntilThereIsRoom) {
  auto [tx, rx] = mpsc_channel<int>(2);
  EXPECT_EQ(tx.try_send(1), TrySend::sent);
  EXPECT_EQ(tx.try_send(2), TrySend::sent);
  EXPECT_EQ(tx.try_send(3), TrySend::full);
  auto send = [](MpscSender<int>& tx) -> Task<void> { co_await tx.send(3); };
  auto sender = rt.spawn(send(tx));
  std::this_thread::sleep_for(10ms);
  EXPECT_FALSE(sender.is_finished());
  EXPECT_EQ(rx.try_recv(), 1);
  // Taking 1 made room for the parked sender. Joining it first matters, as try_recv does not wait:
  // 3 has to be in the queue before it is looked for.
  rt.block_on(sender.join());
  EXPECT_EQ(rx.try_recv(), 2);
  EXPECT_EQ(rx.try_recv(), 3);
}

TEST_F(RuntimeKit, MutexServesWaitersInArrivalOrderAndSkipsAbortedOnes) {
  AsyncMutex mutex;
  auto held = *mutex.try_lock();
  std::mutex order_mu;
  std::vector<int> order;
  std::vector<TaskHandle> tasks;
  for (int i = 0; i < 5; ++i) {
    auto take = [](AsyncMutex& mutex, std::mutex& order_mu, std::vector<int>& order, int i) -> Task<void> {
      auto guard = co_await mutex.lock();
      std::lock_guard lock(order_mu);
      order.push_back(i);
    };
    tasks.push_back(rt.spawn(take(mutex, order_mu, order, i)));
    // Task i must be queued before the next is spawned; on several workers the arrival order, and
    // so the expected result, would otherwise be chance.
    wait_until([&] { return mutex.waiting() == static_cast<std::size_t>(i + 1); });
  }
  tasks[2].abort();
  // Joined before the release, so the aborted waiter is out of the queue when the lock is handed
  // on from 1 to 3.
  EXPECT_EQ(rt.block_on(tasks[2].join()), TaskOutcome::aborted);
  held.release();
  for (auto& t : tasks) rt.block_on(t.join());
  EXPECT_EQ(order, (std::vector<int>{0, 1, 3, 4}));
  EXPECT_FALSE(mutex.is_locked());
}

TEST_F(RuntimeKit, RwLockWriterWaitsForReadersAndHoldsBackLaterReaders) {
  AsyncRwLock lock;
  auto r1 = lock.try_read();
  ASSERT_TRUE(r1);
  std::atomic<bool> writer_in{false}, late_reader_in{false};
  auto write = [](AsyncRwLock& lock, std::atomic<bool>& writer_in) -> Task<void> {
    auto g = co_await lock.write();
    writer_in = true;
    // Holds the write lock long enough for a reader let in too early to see writer_in still true.
    co_await sleep_for(20ms);
    writer_in = false;
  };
  auto writer = rt.spawn(write(lock, writer_in));
  wait_until([&] { return lock.waiting() == 1; });
  EXPECT_FALSE(lock.try_read()) << "a queued writer holds back new readers";
  auto read = [](AsyncRwLock& lock, std::atomic<bool>& writer_in, std::atomic<bool>& late_reader_in) -> Task<void> {
    auto g = co_await lock.read();
    late_reader_in = true;
    EXPECT_FALSE(writer_in.load());
  };
  auto reader = rt.spawn(read(lock, writer_in, late_reader_in));
  wait_until([&] { return lock.waiting() == 2; });
  EXPECT_FALSE(writer_in);
  EXPECT_FALSE(late_reader_in);
  r1.reset();
  rt.block_on(writer.join());
  rt.block_on(reader.join());
  EXPECT_TRUE(late_reader_in);
}

TEST_F(RuntimeKit, SemaphoreAndOnceCell) {
  Semaphore gate(1);
  auto p = gate.try_acquire();
  ASSERT_TRUE(p);
  EXPECT_FALSE(gate.try_acquire());
  p->release();
  EXPECT_TRUE(gate.try_acquire());

  OnceCell<int> cell;
  std::atomic<int> runs{0};
  auto init = [](std::atomic<int>& runs) -> Task<int> {
    ++runs;
    // Keeps the first initialisation under way while the other tasks arrive, so they have to wait
    // for its result instead of running their own.
    co_await sleep_for(10ms);
    co_return 42;
  };
  auto get = [](OnceCell<int>& cell, auto init, std::atomic<int>& runs) -> Task<void> {
    EXPECT_EQ(*co_await cell.get_or_init([&] { return init(runs); }), 42);
  };
  std::vector<TaskHandle> hs;
  for (int i = 0; i < 8; ++i) hs.push_back(rt.spawn(get(cell, init, runs)));
  for (auto& h : hs) EXPECT_EQ(rt.block_on(h.join()), TaskOutcome::completed);
  EXPECT_EQ(runs, 1);

  OnceCell<int> flaky;
  EXPECT_THROW(rt.block_on(flaky.get_or_init([]() -> Task<int> {
    throw std::runtime_error("no");
    // Not reached, but co_return makes the lambda a coroutine, so the exception travels through
    // the task instead of leaving the lambda call directly.
    co_return 0;
  })),
               std::runtime_error);
  // A failed initialisation leaves the cell empty, and the next call may try again with its own
  // function.
  EXPECT_EQ(flaky.get(), nullptr);
  EXPECT_EQ(*rt.block_on(flaky.get_or_init([]() -> Task<int> { co_return 5; })), 5);
}

TEST_F(RuntimeKit, IntervalAfterAStallTicksOnceThenKeepsThePeriod) {
  ManualClock clock;
  Interval interval(clock, 100ms);
  auto t0 = clock.now();
  EXPECT_EQ(rt.block_on(interval.tick()), t0);

  std::atomic<int> ticks{0};
  auto ticker = [](Interval& interval, std::atomic<int>& ticks) -> Task<void> {
    co_await interval.tick();
    ++ticks;
  };
  auto h = rt.spawn(ticker(interval, ticks));
  // One sleeper on the manual clock proves that the tick really waits; time moves here only
  // through advance().
  wait_until([&] { return clock.sleepers() == 1; });
  clock.advance(100ms);
  rt.block_on(h.join());
  EXPECT_EQ(ticks, 1);

  clock.advance(300ms);  // a stall of three periods with nobody ticking
  h = rt.spawn(ticker(interval, ticks));
  rt.block_on(h.join());
  EXPECT_EQ(ticks, 2) << "one tick for the whole stall";

  h = rt.spawn(ticker(interval, ticks));
  wait_until([&] { return clock.sleepers() == 1; });
  // The stall's tick came at 400 ms, so the next is due at 500 ms: 499 ms must leave the ticker
  // asleep, and the last millisecond wakes it.
  clock.advance(99ms);
  std::this_thread::sleep_for(10ms);
  EXPECT_EQ(ticks, 2) << "no burst of catch-up ticks";
  clock.advance(1ms);
  rt.block_on(h.join());
  EXPECT_EQ(ticks, 3);
}

TEST_F(RuntimeKit, BlockingWorkAndTimeouts) {
  auto exec = rt.blocking_executor();
  auto main_thread = std::this_thread::get_id();
  auto value = rt.block_on(spawn_blocking(exec, [main_thread] {
    EXPECT_NE(std::this_thread::get_id(), main_thread);
    return 21 * 2;
  }));
  EXPECT_EQ(value, 42);
  EXPECT_THROW(rt.block_on(spawn_blocking(exec, []() -> int { throw std::logic_error("x"); })), std::logic_error);
  // The task made now and awaited later keeps the executor it was given, though that was a
  // temporary gone at the end of its statement.
  EXPECT_EQ(rt.block_on([this]() -> Task<int> {
    auto op = spawn_blocking(rt.blocking_executor(), [] { return 5; });
    co_await sleep_for(1ms);
    co_return co_await std::move(op);
  }()),
            5);

  auto slow = []() -> Task<int> {
    co_await sleep_for(1h);
    co_return 1;
  };
  EXPECT_EQ(rt.block_on(timeout(10ms, slow())), std::nullopt);
  EXPECT_EQ(rt.block_on(timeout(10s, []() -> Task<int> { co_return 3; }())), 3);

  // A timed-out wait on a lock leaves the lock's queue.
  AsyncMutex m;
  auto held = *m.try_lock();
  auto lock_it = [](AsyncMutex& m) -> Task<void> { auto g = co_await m.lock(); };
  EXPECT_FALSE(rt.block_on(timeout(10ms, lock_it(m))));
  held.release();
  // Succeeds only if the release did not pass the lock to the waiter that had timed out.
  EXPECT_TRUE(m.try_lock());
}

// The connection thread runs every task given to it on that one thread, and channels
// carry wakes both ways between it and the workers.
TEST_F(RuntimeKit, ConnectionThreadKeepsItsTasksOnOneThreadAndWakesTheWorkers) {
  auto [to_conn, conn_rx] = broadcast_channel<int>(8);
  auto [to_workers, workers_rx] = watch_channel<int>(0);
  std::mutex mu;
  std::set<std::thread::id> conn_threads;
  // This closure captures by reference, and its coroutines reach those locals through it after
  // each suspension. It must therefore outlive the tasks, which the joins further down ensure.
  auto on_connection = [&](BroadcastReceiver<int> rx, int id) -> Task<void> {
    for (;;) {
      {
        std::lock_guard lock(mu);
        // Recorded again on every pass, so a wake that resumed the task on another thread would
        // add a second id.
        conn_threads.insert(std::this_thread::get_id());
      }
      auto got = co_await rx.recv();
      if (got.status == RecvStatus::closed) co_return;
      if (id == 0 && got.status == RecvStatus::value) to_workers.send(*got.value);
    }
  };
  std::vector<TaskHandle> tasks;
  for (int id = 0; id < 3; ++id)
    tasks.push_back(
        spawn(rt.connection_executor(), on_connection(id == 0 ? std::move(conn_rx) : to_conn.subscribe(), id)));
  // A watch channel may skip 1 to 4, but the last value stays readable, so waiting for 5 cannot
  // miss it.
  auto until_five = [](WatchReceiver<int> rx) -> Task<void> {
    while (rx.borrow_and_update() != 5) co_await rx.changed();
  };
  auto worker = rt.spawn(until_five(std::move(workers_rx)));
  for (int i = 1; i <= 5; ++i) {
    to_conn.send(i);
    std::this_thread::sleep_for(1ms);
  }
  EXPECT_EQ(rt.block_on(worker.join()), TaskOutcome::completed);
  { auto gone = std::move(to_conn); }
  // Dropping the only sender ends the receive loops with closed; without it these joins would not
  // return.
  for (auto& t : tasks) EXPECT_EQ(rt.block_on(t.join()), TaskOutcome::completed);
  std::lock_guard lock(mu);
  ASSERT_EQ(conn_threads.size(), 1u);
  EXPECT_NE(*conn_threads.begin(), std::this_thread::get_id());
}

// Tasks left parked on each other across the two contexts when the runtime goes: the
// workers' task waits on a sender held by the connection thread's task, which is
// destroyed after it. The waiter must have left the sender's queue by then, or that
// sender's close would post to the workers' context after it is gone.
TEST(RuntimeTeardown, TasksParkedOnEachOtherAcrossContextsGoWithTheRuntime) {
  for (bool shut_down_first : {false, true}) {
    auto runtime = std::make_unique<Runtime>(RuntimeOptions{2, 2});
    // Crossed on purpose: each task holds the sender that the other one waits on, so neither wait
    // can end by itself.
    auto [conn_tx, workers_rx] = watch_channel<int>(0);
    auto [workers_tx, conn_rx] = watch_channel<int>(0);
    std::atomic<int> parked{0};
    auto hold_and_wait = [](WatchSender<int> held, WatchReceiver<int> rx, std::atomic<int>& parked) -> Task<void> {
      ++parked;
      co_await rx.changed();
      held.send(1);
    };
    spawn(runtime->connection_executor(), hold_and_wait(std::move(conn_tx), std::move(conn_rx), parked));
    runtime->spawn(hold_and_wait(std::move(workers_tx), std::move(workers_rx), parked));
    wait_until([&] { return parked.load() == 2; });
    // parked is raised before the wait begins, so the count alone does not show that the tasks are
    // suspended.
    std::this_thread::sleep_for(20ms);  // both inside their wait
    if (shut_down_first) runtime->shutdown();
    runtime.reset();
    EXPECT_EQ(parked.load(), 2) << "neither task ran on: they were destroyed where they waited";
  }
}

}  // namespace

namespace {

// The blocking pool starts threads only as work needs them, but still runs as many
// jobs at once as its limit allows: jobs that wait for each other must not deadlock.
TEST(BlockingPool, GrowsToTheWorkAtHandAndNoFurther) {
  detail::BlockingPool pool(4);
  EXPECT_EQ(pool.threads_started(), 0u);

  for (int i = 0; i < 20; ++i) {
    std::promise<void> done;
    asio::post(pool.get_executor(), [&done] { done.set_value(); });
    done.get_future().wait();
    // The promise is fulfilled while the thread is still inside the job. Unless it is idle again
    // before the next post, the pool could start a second thread and the count of 1 would fail.
    wait_until([&] { return pool.threads_waiting() == pool.threads_started(); });
  }
  EXPECT_EQ(pool.threads_started(), 1u) << "one job at a time needs one thread";

  // Four jobs that finish only once all four run; two more queue behind them.
  std::atomic<int> running{0}, finished{0};
  for (int i = 0; i < 6; ++i)
    asio::post(pool.get_executor(), [&] {
      ++running;
      while (running.load() < 4 && finished.load() == 0) std::this_thread::yield();
      ++finished;
    });
  wait_until([&] { return finished.load() == 6; });
  EXPECT_EQ(pool.threads_started(), 4u);

  // Through the runtime's type-erased executor, as every caller uses it.
  Executor any = pool.get_executor();
  Runtime rt{RuntimeOptions{2, 4}};
  EXPECT_EQ(rt.block_on(spawn_blocking(any, [] { return 7; })), 7);
  // The pool's thread hands the answer to the runtime and may still be inside that
  // hand-over when block_on returns: the pool's threads end before the runtime does.
  pool.stop();
  pool.join();
}

// Threads that found no work for the idle limit end; work arriving later starts new
// ones, and a pool whose threads all ended still stops and joins cleanly.
TEST(BlockingPool, IdleThreadsEndAndWorkStartsThemAgain) {
  detail::BlockingPool pool(3, 20ms);
  // The tasks finish only once all three run at once, so a burst that ends had three
  // threads. Their count is not read afterwards: a slow run (the thread sanitizer) may
  // already see the first idle thread gone.
  auto burst = [&pool] {
    std::atomic<int> running{0}, finished{0};
    for (int i = 0; i < 3; ++i)
      post_blocking(pool.get_executor(), [&] {
        ++running;
        while (running.load() < 3) std::this_thread::yield();
        ++finished;
      });
    wait_until([&] { return finished.load() == 3; });
  };
  burst();
  // threads_started goes down as threads end, so it is a count of living threads rather than of
  // all starts.
  wait_until([&] { return pool.threads_started() == 0; });
  EXPECT_EQ(pool.threads_waiting(), 0u);

  burst();  // the same work needs the same threads again
  // At least one thread has ended by now while others may still be idle, so stop and join can meet
  // a partly emptied pool.
  wait_until([&] { return pool.threads_started() < 3; });
  pool.stop();
  pool.join();
  EXPECT_EQ(pool.threads_started(), 0u);
}

TEST(BlockingPool, StopDropsQueuedWorkAndRefusesMore) {
  detail::BlockingPool pool(1);
  std::promise<void> release;
  auto gate = release.get_future().share();
  std::atomic<bool> started{false};
  std::atomic<int> ran{0};
  // Each job that copies the token raises its use count; a count of 1 means that only the test
  // still holds it.
  auto token = std::make_shared<int>(0);
  asio::post(pool.get_executor(), [&, gate] {
    started = true;
    gate.wait();
    ++ran;
  });
  asio::post(pool.get_executor(), [&, token] { ++ran; });
  // The only thread must be inside the first job before the stop, or that job would be dropped
  // with the queue and ran would end at 0.
  wait_until([&] { return started.load(); });
  pool.stop();
  EXPECT_EQ(token.use_count(), 1) << "the queued job was destroyed with what it held";
  asio::post(pool.get_executor(), [&, token] { ++ran; });
  EXPECT_EQ(token.use_count(), 1);
  // Has to precede join, which would otherwise wait for ever on the job held at the gate.
  release.set_value();
  pool.join();
  EXPECT_EQ(ran.load(), 1) << "the running job finished; the others never ran";
}

}  // namespace
