#pragma once
// Channels between tasks: watch (latest value), broadcast (every receiver sees every
// value, or learns how many it missed), bounded and unbounded mpsc queues, and
// oneshot. All ends may live on different threads; closing is by dropping the ends.

#include "runtime/detail/waiter.hpp"

#include <cstdint>
#include <deque>
#include <list>
#include <mutex>
#include <optional>
#include <utility>

namespace qarvo::rt {

namespace detail {

// Wakes every node of `list` that is still linked with `value`.
template <class T, class Extra>
void wake_all(std::list<std::shared_ptr<WaitNode<T, Extra>>>& list, const T& value) {
  for (auto& n : list) {
    n->linked = false;
    complete(n, {}, T(value));
  }
  list.clear();
}

template <class T, class Extra>
bool unlink_from(std::mutex& mu, std::list<std::shared_ptr<WaitNode<T, Extra>>>& list,
                 const std::shared_ptr<WaitNode<T, Extra>>& node) {
  std::lock_guard lock(mu);
  if (!node->linked) return false;
  node->linked = false;
  list.remove(node);
  return true;
}

// Parks the caller on `st->waiters` until `ready()` holds (checked under `st->mu`)
// or a sender wakes the waiters. A plain function: see suspend().
template <class State, class Ready>
asio::awaitable<Unit> park_until(std::shared_ptr<State> st, Ready ready) {
  // Watches and broadcasts join tasks of different contexts (the connection thread's and
  // the workers'), and the unlink below holds the state it needs.
  return suspend<Unit, Unit, true>(
      [st, ready](const auto& node) {
        std::unique_lock lock(st->mu);
        if (ready()) {
          lock.unlock();
          complete(node, {}, Unit{});
          return;
        }
        node->linked = true;
        st->waiters.push_back(node);
      },
      [st](const auto& node) { return unlink_from(st->mu, st->waiters, node); });
}

}  // namespace detail

// ---------------------------------------------------------------- watch

template <class T>
class WatchSender;
template <class T>
class WatchReceiver;

namespace detail {
template <class T>
struct WatchState {
  std::mutex mu;
  T value;
  std::uint64_t version = 0;
  bool closed = false;
  std::size_t receivers = 0;
  std::list<std::shared_ptr<WaitNode<Unit>>> waiters;
  explicit WatchState(T v) : value(std::move(v)) {}
};
}  // namespace detail

template <class T>
class WatchReceiver {
 public:
  WatchReceiver(const WatchReceiver& o) : st_(o.st_), seen_(o.seen_) { attach(); }
  WatchReceiver(WatchReceiver&& o) noexcept : st_(std::move(o.st_)), seen_(o.seen_) {}
  WatchReceiver& operator=(WatchReceiver o) noexcept {
    std::swap(st_, o.st_);
    std::swap(seen_, o.seen_);
    return *this;
  }
  ~WatchReceiver() {
    if (st_) {
      std::lock_guard lock(st_->mu);
      --st_->receivers;
    }
  }

  // A copy of the current value; does not mark it seen.
  T borrow() const {
    std::lock_guard lock(st_->mu);
    return st_->value;
  }
  T borrow_and_update() {
    std::lock_guard lock(st_->mu);
    seen_ = st_->version;
    return st_->value;
  }
  bool has_changed() const {
    std::lock_guard lock(st_->mu);
    return st_->version != seen_;
  }

  // True once a value newer than the last one seen exists (several sends in a row
  // count once); false when the sender is gone and nothing newer is left.
  asio::awaitable<bool> changed() {
    for (;;) {
      {
        std::lock_guard lock(st_->mu);
        if (st_->version != seen_) {
          seen_ = st_->version;
          co_return true;
        }
        if (st_->closed) co_return false;
      }
      auto st = st_;
      auto seen = seen_;
      auto wait = detail::park_until(st, [st, seen] { return st->version != seen || st->closed; });
      co_await std::move(wait);
    }
  }

 private:
  friend class WatchSender<T>;
  WatchReceiver(std::shared_ptr<detail::WatchState<T>> st, std::uint64_t seen) : st_(std::move(st)), seen_(seen) {
    attach();
  }
  void attach() {
    if (!st_) return;
    std::lock_guard lock(st_->mu);
    ++st_->receivers;
  }
  std::shared_ptr<detail::WatchState<T>> st_;
  std::uint64_t seen_ = 0;
};

template <class T>
class WatchSender {
 public:
  explicit WatchSender(T initial) : st_(std::make_shared<detail::WatchState<T>>(std::move(initial))) {}
  WatchSender(WatchSender&&) noexcept = default;
  WatchSender& operator=(WatchSender&& o) noexcept {
    close();
    st_ = std::move(o.st_);
    return *this;
  }
  WatchSender(const WatchSender&) = delete;
  ~WatchSender() { close(); }

  void send(T value) {
    send_modify([&](T& v) { v = std::move(value); });
  }
  template <class F>
  void send_modify(F&& modify) {
    std::list<std::shared_ptr<detail::WaitNode<Unit>>> waiters;
    {
      std::lock_guard lock(st_->mu);
      modify(st_->value);
      ++st_->version;
      waiters.swap(st_->waiters);
    }
    detail::wake_all(waiters, Unit{});
  }
  T borrow() const {
    std::lock_guard lock(st_->mu);
    return st_->value;
  }
  // A receiver that has seen the current value.
  WatchReceiver<T> subscribe() const {
    std::uint64_t version;
    {
      std::lock_guard lock(st_->mu);
      version = st_->version;
    }
    return WatchReceiver<T>(st_, version);
  }
  std::size_t receiver_count() const {
    std::lock_guard lock(st_->mu);
    return st_->receivers;
  }

 private:
  void close() {
    if (!st_) return;
    std::list<std::shared_ptr<detail::WaitNode<Unit>>> waiters;
    {
      std::lock_guard lock(st_->mu);
      st_->closed = true;
      waiters.swap(st_->waiters);
    }
    detail::wake_all(waiters, Unit{});
    st_.reset();
  }
  std::shared_ptr<detail::WatchState<T>> st_;
};

template <class T>
std::pair<WatchSender<T>, WatchReceiver<T>> watch_channel(T initial) {
  WatchSender<T> tx(std::move(initial));
  auto rx = tx.subscribe();
  return {std::move(tx), std::move(rx)};
}

// ---------------------------------------------------------------- broadcast

enum class RecvStatus { value, lagged, closed };

template <class T>
struct BroadcastRecv {
  RecvStatus status = RecvStatus::closed;
  std::optional<T> value;     // set when status == value
  std::uint64_t skipped = 0;  // set when status == lagged: values this receiver lost
};

namespace detail {
template <class T>
struct BroadcastState {
  std::mutex mu;
  std::size_t capacity;
  std::deque<T> ring;          // the newest `capacity` values
  std::uint64_t next_seq = 0;  // sequence number the next sent value gets
  std::size_t senders = 0;
  std::size_t receivers = 0;
  std::list<std::shared_ptr<WaitNode<Unit>>> waiters;
  explicit BroadcastState(std::size_t cap) : capacity(cap == 0 ? 1 : cap) {}
  std::uint64_t oldest_seq() const { return next_seq - ring.size(); }
};
}  // namespace detail

template <class T>
class BroadcastReceiver;

template <class T>
class BroadcastSender {
 public:
  BroadcastSender(const BroadcastSender& o) : st_(o.st_) { attach(); }
  BroadcastSender(BroadcastSender&& o) noexcept : st_(std::move(o.st_)) {}
  BroadcastSender& operator=(BroadcastSender o) noexcept {
    std::swap(st_, o.st_);
    return *this;
  }
  ~BroadcastSender() { detach(); }

  // The number of receivers that will see the value (0: it was dropped).
  std::size_t send(T value) {
    std::list<std::shared_ptr<detail::WaitNode<Unit>>> waiters;
    std::size_t receivers;
    {
      std::lock_guard lock(st_->mu);
      receivers = st_->receivers;
      if (receivers == 0) return 0;
      st_->ring.push_back(std::move(value));
      if (st_->ring.size() > st_->capacity) st_->ring.pop_front();
      ++st_->next_seq;
      waiters.swap(st_->waiters);
    }
    detail::wake_all(waiters, Unit{});
    return receivers;
  }
  BroadcastReceiver<T> subscribe() const;
  std::size_t receiver_count() const {
    std::lock_guard lock(st_->mu);
    return st_->receivers;
  }

 private:
  template <class U>
  friend std::pair<BroadcastSender<U>, BroadcastReceiver<U>> broadcast_channel(std::size_t);
  explicit BroadcastSender(std::shared_ptr<detail::BroadcastState<T>> st) : st_(std::move(st)) { attach(); }
  void attach() {
    std::lock_guard lock(st_->mu);
    ++st_->senders;
  }
  void detach() {
    if (!st_) return;
    std::list<std::shared_ptr<detail::WaitNode<Unit>>> waiters;
    {
      std::lock_guard lock(st_->mu);
      if (--st_->senders == 0) waiters.swap(st_->waiters);
    }
    detail::wake_all(waiters, Unit{});
    st_.reset();
  }
  std::shared_ptr<detail::BroadcastState<T>> st_;
};

template <class T>
class BroadcastReceiver {
 public:
  BroadcastReceiver(const BroadcastReceiver& o) : st_(o.st_), next_(o.next_) { attach(); }
  BroadcastReceiver(BroadcastReceiver&& o) noexcept : st_(std::move(o.st_)), next_(o.next_) {}
  BroadcastReceiver& operator=(BroadcastReceiver o) noexcept {
    std::swap(st_, o.st_);
    std::swap(next_, o.next_);
    return *this;
  }
  ~BroadcastReceiver() {
    if (st_) {
      std::lock_guard lock(st_->mu);
      --st_->receivers;
    }
  }

  // The next value; `lagged` with the number lost when this receiver fell more than
  // the capacity behind (the following call resumes at the oldest value kept);
  // `closed` once every sender is gone and everything was received.
  asio::awaitable<BroadcastRecv<T>> recv() {
    for (;;) {
      if (auto r = try_recv()) co_return std::move(*r);
      auto st = st_;
      auto next = next_;
      auto wait = detail::park_until(st, [st, next] { return st->next_seq != next || st->senders == 0; });
      co_await std::move(wait);
    }
  }

  // Nothing when no value is waiting and senders remain.
  std::optional<BroadcastRecv<T>> try_recv() {
    std::lock_guard lock(st_->mu);
    auto oldest = st_->oldest_seq();
    if (next_ < oldest) {
      BroadcastRecv<T> r{RecvStatus::lagged, std::nullopt, oldest - next_};
      next_ = oldest;
      return r;
    }
    if (next_ < st_->next_seq) {
      BroadcastRecv<T> r{RecvStatus::value, st_->ring[next_ - oldest], 0};
      ++next_;
      return r;
    }
    if (st_->senders == 0) return BroadcastRecv<T>{RecvStatus::closed, std::nullopt, 0};
    return std::nullopt;
  }

 private:
  friend class BroadcastSender<T>;
  template <class U>
  friend std::pair<BroadcastSender<U>, BroadcastReceiver<U>> broadcast_channel(std::size_t);
  BroadcastReceiver(std::shared_ptr<detail::BroadcastState<T>> st, std::uint64_t next)
      : st_(std::move(st)), next_(next) {}
  void attach() {
    std::lock_guard lock(st_->mu);
    ++st_->receivers;
  }
  std::shared_ptr<detail::BroadcastState<T>> st_;
  std::uint64_t next_ = 0;
};

template <class T>
BroadcastReceiver<T> BroadcastSender<T>::subscribe() const {
  std::lock_guard lock(st_->mu);
  ++st_->receivers;
  return BroadcastReceiver<T>(st_, st_->next_seq);
}

template <class T>
std::pair<BroadcastSender<T>, BroadcastReceiver<T>> broadcast_channel(std::size_t capacity) {
  auto st = std::make_shared<detail::BroadcastState<T>>(capacity);
  BroadcastSender<T> tx(st);
  {
    std::lock_guard lock(st->mu);
    ++st->receivers;
  }
  return {std::move(tx), BroadcastReceiver<T>(st, 0)};
}

// ---------------------------------------------------------------- mpsc

enum class TrySend { sent, full, closed };

namespace detail {
template <class T>
struct MpscState {
  std::mutex mu;
  std::size_t capacity;  // 0 = unbounded
  std::deque<T> queue;
  std::size_t senders = 0;
  bool receiver_alive = true;
  std::shared_ptr<WaitNode<std::optional<T>>> recv_waiter;
  // Senders waiting for room, each holding its value until there is room for it.
  std::list<std::shared_ptr<WaitNode<bool, std::optional<T>>>> send_waiters;
  explicit MpscState(std::size_t cap) : capacity(cap) {}
  bool has_room() const { return capacity == 0 || queue.size() < capacity; }
};
}  // namespace detail

template <class T>
class MpscReceiver;

template <class T>
class MpscSender {
 public:
  MpscSender(const MpscSender& o) : st_(o.st_) { attach(); }
  MpscSender(MpscSender&& o) noexcept : st_(std::move(o.st_)) {}
  MpscSender& operator=(MpscSender o) noexcept {
    std::swap(st_, o.st_);
    return *this;
  }
  ~MpscSender() { detach(); }

  // Waits for room; false when the receiver is gone (the value is dropped).
  asio::awaitable<bool> send(T value) {
    auto st = st_;
    auto wait = detail::suspend<bool, std::optional<T>>(
        [st](const auto& node) {
          std::unique_lock lock(st->mu);
          if (!st->receiver_alive) {
            lock.unlock();
            detail::complete(node, {}, false);
            return;
          }
          if (st->send_waiters.empty() && st->has_room()) {
            push_locked(*st, std::move(*node->extra), lock);
            detail::complete(node, {}, true);
            return;
          }
          node->linked = true;
          st->send_waiters.push_back(node);
        },
        [st](const auto& node) { return detail::unlink_from(st->mu, st->send_waiters, node); },
        std::optional<T>(std::move(value)));
    co_return co_await std::move(wait);
  }

  TrySend try_send(T value) {
    std::unique_lock lock(st_->mu);
    if (!st_->receiver_alive) return TrySend::closed;
    if (!st_->send_waiters.empty() || !st_->has_room()) return TrySend::full;
    push_locked(*st_, std::move(value), lock);
    return TrySend::sent;
  }

  bool is_closed() const {
    std::lock_guard lock(st_->mu);
    return !st_->receiver_alive;
  }

 private:
  template <class U>
  friend std::pair<MpscSender<U>, MpscReceiver<U>> mpsc_channel(std::size_t);
  template <class U>
  friend std::pair<MpscSender<U>, MpscReceiver<U>> unbounded_channel();
  explicit MpscSender(std::shared_ptr<detail::MpscState<T>> st) : st_(std::move(st)) { attach(); }

  // Hands the value to a waiting receiver or queues it; unlocks `lock`.
  static void push_locked(detail::MpscState<T>& st, T value, std::unique_lock<std::mutex>& lock) {
    if (auto waiter = std::exchange(st.recv_waiter, nullptr)) {
      waiter->linked = false;
      lock.unlock();
      detail::complete(waiter, {}, std::optional<T>(std::move(value)));
      return;
    }
    st.queue.push_back(std::move(value));
    lock.unlock();
  }
  void attach() {
    std::lock_guard lock(st_->mu);
    ++st_->senders;
  }
  void detach() {
    if (!st_) return;
    std::shared_ptr<detail::WaitNode<std::optional<T>>> waiter;
    {
      std::lock_guard lock(st_->mu);
      if (--st_->senders == 0 && st_->queue.empty()) {
        waiter = std::exchange(st_->recv_waiter, nullptr);
        if (waiter) waiter->linked = false;
      }
    }
    if (waiter) detail::complete(waiter, {}, std::optional<T>());
    st_.reset();
  }
  std::shared_ptr<detail::MpscState<T>> st_;
};

template <class T>
class MpscReceiver {
 public:
  MpscReceiver(MpscReceiver&& o) noexcept : st_(std::move(o.st_)) {}
  MpscReceiver& operator=(MpscReceiver&& o) noexcept {
    close_and_release();
    st_ = std::move(o.st_);
    return *this;
  }
  MpscReceiver(const MpscReceiver&) = delete;
  ~MpscReceiver() { close_and_release(); }

  // The next value; nothing once every sender is gone and the queue is empty.
  asio::awaitable<std::optional<T>> recv() {
    if (auto v = try_recv()) co_return v;
    auto st = st_;
    auto wait = detail::suspend<std::optional<T>>(
        [st, this](const auto& node) {
          std::unique_lock lock(st->mu);
          if (auto v = pop_locked(lock)) {
            detail::complete(node, {}, std::move(v));
            return;
          }
          if (st->senders == 0) {
            lock.unlock();
            detail::complete(node, {}, std::optional<T>());
            return;
          }
          node->linked = true;
          st->recv_waiter = node;
        },
        [st](const auto& node) {
          std::lock_guard lock(st->mu);
          if (!node->linked) return false;
          node->linked = false;
          st->recv_waiter.reset();
          return true;
        });
    co_return co_await std::move(wait);
  }

  std::optional<T> try_recv() {
    std::unique_lock lock(st_->mu);
    return pop_locked(lock);
  }

  // Refuses further sends; values already queued can still be received.
  void close() {
    std::list<std::shared_ptr<detail::WaitNode<bool, std::optional<T>>>> waiters;
    {
      std::lock_guard lock(st_->mu);
      st_->receiver_alive = false;
      waiters.swap(st_->send_waiters);
    }
    detail::wake_all(waiters, false);
  }

 private:
  template <class U>
  friend std::pair<MpscSender<U>, MpscReceiver<U>> mpsc_channel(std::size_t);
  template <class U>
  friend std::pair<MpscSender<U>, MpscReceiver<U>> unbounded_channel();
  explicit MpscReceiver(std::shared_ptr<detail::MpscState<T>> st) : st_(std::move(st)) {}

  // Takes the head value and lets one waiting sender in; unlocks `lock` if it
  // returns a value.
  std::optional<T> pop_locked(std::unique_lock<std::mutex>& lock) {
    auto& st = *st_;
    if (st.queue.empty()) return std::nullopt;
    std::optional<T> v(std::move(st.queue.front()));
    st.queue.pop_front();
    std::shared_ptr<detail::WaitNode<bool, std::optional<T>>> admitted;
    if (!st.send_waiters.empty() && st.receiver_alive) {
      admitted = st.send_waiters.front();
      st.send_waiters.pop_front();
      admitted->linked = false;
      st.queue.push_back(std::move(*admitted->extra));
    }
    lock.unlock();
    if (admitted) detail::complete(admitted, {}, true);
    return v;
  }
  void close_and_release() {
    if (!st_) return;
    close();
    st_.reset();
  }
  std::shared_ptr<detail::MpscState<T>> st_;
};

template <class T>
std::pair<MpscSender<T>, MpscReceiver<T>> mpsc_channel(std::size_t capacity) {
  auto st = std::make_shared<detail::MpscState<T>>(capacity == 0 ? 1 : capacity);
  return {MpscSender<T>(st), MpscReceiver<T>(st)};
}

template <class T>
std::pair<MpscSender<T>, MpscReceiver<T>> unbounded_channel() {
  auto st = std::make_shared<detail::MpscState<T>>(0);
  return {MpscSender<T>(st), MpscReceiver<T>(st)};
}

// ---------------------------------------------------------------- oneshot

template <class T>
class OneshotSender;
template <class T>
class OneshotReceiver;

template <class T>
std::pair<OneshotSender<T>, OneshotReceiver<T>> oneshot_channel() {
  auto [tx, rx] = mpsc_channel<T>(1);
  return {OneshotSender<T>(std::move(tx)), OneshotReceiver<T>(std::move(rx))};
}

template <class T>
class OneshotSender {
 public:
  // False when the receiver is gone or a value was already sent.
  bool send(T value) {
    if (!tx_) return false;
    auto r = tx_->try_send(std::move(value));
    tx_.reset();
    return r == TrySend::sent;
  }
  bool is_closed() const { return !tx_ || tx_->is_closed(); }

 private:
  friend std::pair<OneshotSender<T>, OneshotReceiver<T>> oneshot_channel<T>();
  explicit OneshotSender(MpscSender<T> tx) : tx_(std::move(tx)) {}
  std::optional<MpscSender<T>> tx_;
};

template <class T>
class OneshotReceiver {
 public:
  // The value, or nothing when the sender was dropped without sending.
  asio::awaitable<std::optional<T>> recv() { co_return co_await rx_.recv(); }
  std::optional<T> try_recv() { return rx_.try_recv(); }

 private:
  friend std::pair<OneshotSender<T>, OneshotReceiver<T>> oneshot_channel<T>();
  explicit OneshotReceiver(MpscReceiver<T> rx) : rx_(std::move(rx)) {}
  MpscReceiver<T> rx_;
};

}  // namespace qarvo::rt
