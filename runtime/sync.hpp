#pragma once
// Async locks for coroutines: a FIFO mutex, a fair reader-writer lock, a counting
// semaphore (a one-permit one is a gate) and a once-only cell. Waiting never blocks
// a thread, and an aborted task leaves the queue without taking the lock.

#include "runtime/detail/waiter.hpp"

#include <algorithm>
#include <cstddef>
#include <functional>
#include <list>
#include <mutex>
#include <optional>

namespace qarvo::rt {

class Semaphore {
 public:
  class Permit {
   public:
    Permit() = default;
    Permit(Permit&& o) noexcept : sem_(std::exchange(o.sem_, nullptr)), count_(o.count_) {}
    Permit& operator=(Permit&& o) noexcept {
      if (this != &o) {
        release();
        sem_ = std::exchange(o.sem_, nullptr);
        count_ = o.count_;
      }
      return *this;
    }
    ~Permit() { release(); }
    explicit operator bool() const { return sem_ != nullptr; }
    void release() {
      if (sem_) std::exchange(sem_, nullptr)->add_permits(count_);
    }

   private:
    friend class Semaphore;
    Permit(Semaphore* s, std::size_t n) : sem_(s), count_(n) {}
    Semaphore* sem_ = nullptr;
    std::size_t count_ = 0;
  };

  explicit Semaphore(std::size_t permits) : available_(permits) {}
  Semaphore(const Semaphore&) = delete;
  Semaphore& operator=(const Semaphore&) = delete;

  // Waits in arrival order; a large request at the head holds back smaller ones
  // behind it, so nobody starves.
  asio::awaitable<Permit> acquire(std::size_t n = 1) {
    // Free permits are taken without parking: a park costs a timer and a post, a
    // wake-up of another thread on a busy runtime.
    if (auto permit = try_acquire(n)) co_return std::move(*permit);
    auto wait = detail::suspend<Unit, std::size_t>(
        [this](const auto& node) {
          std::unique_lock lock(mu_);
          if (waiters_.empty() && available_ >= node->extra) {
            available_ -= node->extra;
            lock.unlock();
            detail::complete(node, {}, Unit{});
            return;
          }
          node->linked = true;
          waiters_.push_back(node);
        },
        [this](const auto& node) { return unlink(node); }, n);
    co_await std::move(wait);
    co_return Permit(this, n);
  }

  std::optional<Permit> try_acquire(std::size_t n = 1) {
    std::lock_guard lock(mu_);
    if (!waiters_.empty() || available_ < n) return std::nullopt;
    available_ -= n;
    return Permit(this, n);
  }

  std::size_t available() const {
    std::lock_guard lock(mu_);
    return available_;
  }

  // How many acquirers are queued; lets callers and tests see that a wait has begun.
  std::size_t waiting() const {
    std::lock_guard lock(mu_);
    return waiters_.size();
  }

  void add_permits(std::size_t n) {
    std::list<NodePtr> ready;
    {
      std::lock_guard lock(mu_);
      available_ += n;
      while (!waiters_.empty() && available_ >= waiters_.front()->extra) {
        auto node = waiters_.front();
        waiters_.pop_front();
        node->linked = false;
        available_ -= node->extra;
        ready.push_back(node);
      }
    }
    for (auto& node : ready) detail::complete(node, {}, Unit{});
  }

 private:
  using NodePtr = std::shared_ptr<detail::WaitNode<Unit, std::size_t>>;

  bool unlink(const NodePtr& node) {
    std::lock_guard lock(mu_);
    if (!node->linked) return false;
    node->linked = false;
    waiters_.remove(node);
    return true;
  }

  mutable std::mutex mu_;
  std::size_t available_;
  std::list<NodePtr> waiters_;
};

// A mutual-exclusion lock whose waiters are served strictly in arrival order.
class AsyncMutex {
 public:
  using Guard = Semaphore::Permit;
  AsyncMutex() : sem_(1) {}
  asio::awaitable<Guard> lock() { co_return co_await sem_.acquire(1); }
  std::optional<Guard> try_lock() { return sem_.try_acquire(1); }
  bool is_locked() const { return sem_.available() == 0; }
  std::size_t waiting() const { return sem_.waiting(); }

 private:
  Semaphore sem_;
};

// A reader-writer lock that queues readers and writers in arrival order: a writer
// waits for the readers ahead of it and holds back the readers behind it.
class AsyncRwLock {
 public:
  class ReadGuard;
  class WriteGuard;

  // A free lock is taken without parking, as with the semaphore.
  asio::awaitable<ReadGuard> read() {
    if (auto guard = try_read()) co_return std::move(*guard);
    co_await acquire(false);
    co_return ReadGuard(this);
  }
  asio::awaitable<WriteGuard> write() {
    if (auto guard = try_write()) co_return std::move(*guard);
    co_await acquire(true);
    co_return WriteGuard(this);
  }
  std::optional<ReadGuard> try_read() {
    std::lock_guard lock(mu_);
    if (writer_ || !waiters_.empty()) return std::nullopt;
    ++readers_;
    return ReadGuard(this);
  }
  std::optional<WriteGuard> try_write() {
    std::lock_guard lock(mu_);
    if (writer_ || readers_ > 0 || !waiters_.empty()) return std::nullopt;
    writer_ = true;
    return WriteGuard(this);
  }
  std::size_t waiting() const {
    std::lock_guard lock(mu_);
    return waiters_.size();
  }

  class ReadGuard {
   public:
    ReadGuard(ReadGuard&& o) noexcept : lock_(std::exchange(o.lock_, nullptr)) {}
    ReadGuard& operator=(ReadGuard&&) = delete;
    ~ReadGuard() {
      if (lock_) lock_->release(false);
    }

   private:
    friend class AsyncRwLock;
    explicit ReadGuard(AsyncRwLock* l) : lock_(l) {}
    AsyncRwLock* lock_;
  };
  class WriteGuard {
   public:
    WriteGuard(WriteGuard&& o) noexcept : lock_(std::exchange(o.lock_, nullptr)) {}
    WriteGuard& operator=(WriteGuard&&) = delete;
    ~WriteGuard() {
      if (lock_) lock_->release(true);
    }

   private:
    friend class AsyncRwLock;
    explicit WriteGuard(AsyncRwLock* l) : lock_(l) {}
    AsyncRwLock* lock_;
  };

 private:
  using NodePtr = std::shared_ptr<detail::WaitNode<Unit, bool>>;

  asio::awaitable<void> acquire(bool write) {
    auto wait = detail::suspend<Unit, bool>(
        [this](const NodePtr& node) {
          std::unique_lock lock(mu_);
          if (waiters_.empty() && can_grant(node->extra)) {
            grant(node->extra);
            lock.unlock();
            detail::complete(node, {}, Unit{});
            return;
          }
          node->linked = true;
          waiters_.push_back(node);
        },
        [this](const NodePtr& node) {
          std::list<NodePtr> ready;
          bool was_linked = false;
          {
            std::lock_guard lock(mu_);
            if (node->linked) {
              node->linked = false;
              waiters_.remove(node);
              was_linked = true;
              // A cancelled writer at the head may have been holding back readers.
              collect_ready(ready);
            }
          }
          for (auto& n : ready) detail::complete(n, {}, Unit{});
          return was_linked;
        },
        write);
    co_await std::move(wait);
  }

  bool can_grant(bool write) const { return write ? (!writer_ && readers_ == 0) : !writer_; }
  void grant(bool write) {
    if (write) writer_ = true;
    else ++readers_;
  }
  void collect_ready(std::list<NodePtr>& ready) {
    while (!waiters_.empty() && can_grant(waiters_.front()->extra)) {
      auto node = waiters_.front();
      waiters_.pop_front();
      node->linked = false;
      grant(node->extra);
      ready.push_back(node);
      if (node->extra) break;
    }
  }
  void release(bool write) {
    std::list<NodePtr> ready;
    {
      std::lock_guard lock(mu_);
      if (write) writer_ = false;
      else --readers_;
      collect_ready(ready);
    }
    for (auto& n : ready) detail::complete(n, {}, Unit{});
  }

  mutable std::mutex mu_;
  std::size_t readers_ = 0;
  bool writer_ = false;
  std::list<NodePtr> waiters_;
};

// A value set at most once. Concurrent first callers of get_or_init run one
// initialiser; if it fails, the next caller tries again.
template <class T>
class OnceCell {
 public:
  const T* get() const {
    std::lock_guard lock(mu_);
    return value_ ? &*value_ : nullptr;
  }

  bool set(T value) {
    std::lock_guard lock(mu_);
    if (value_) return false;
    value_.emplace(std::move(value));
    return true;
  }

  // `init` returns asio::awaitable<T>; its exception leaves the cell empty and
  // reaches this caller.
  template <class Init>
  asio::awaitable<const T*> get_or_init(Init init) {
    // A plain function in front of the coroutine: see detail::suspend.
    return get_or_init_impl(std::move(init));
  }

 private:
  template <class Init>
  asio::awaitable<const T*> get_or_init_impl(Init init) {
    if (auto* v = get()) co_return v;
    auto guard = co_await init_lock_.lock();
    if (auto* v = get()) co_return v;
    T value = co_await init();
    std::lock_guard lock(mu_);
    value_.emplace(std::move(value));
    co_return &*value_;
  }

  mutable std::mutex mu_;
  std::optional<T> value_;
  AsyncMutex init_lock_;
};

}  // namespace qarvo::rt
