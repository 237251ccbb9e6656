#pragma once
// Locks of the updater's state. Each changeable field has a lock of its own, held only to
// copy, replace or edit that field. An operation that fails abnormally (throws) while
// holding one poisons it: later users of that field get an error instead of a value that
// may be half changed, while the other fields keep working.

#include "codec/result.hpp"
#include "ui_updater/error.hpp"

#include <atomic>
#include <filesystem>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <type_traits>
#include <utility>

namespace qarvo::ui_updater {

template <class T>
class Guarded {
 public:
  Guarded() = default;
  explicit Guarded(T value) : value_(std::move(value)) {}

  // `f(T&)`'s result, or LockPoisoned.
  template <class F>
  auto with(F&& f) -> codec::Result<
      std::conditional_t<std::is_void_v<std::invoke_result_t<F, T&>>, codec::Done, std::invoke_result_t<F, T&>>,
      HotswapError> {
    std::lock_guard lock(mu_);
    if (poisoned_) return codec::fail(HotswapError::lock_poisoned());
    try {
      if constexpr (std::is_void_v<std::invoke_result_t<F, T&>>) {
        f(value_);
        return codec::Done{};
      } else {
        return f(value_);
      }
    } catch (...) {
      poisoned_ = true;
      throw;
    }
  }
  codec::Result<T, HotswapError> get() {
    return with([](T& v) { return v; });
  }
  codec::Status<HotswapError> set(T value) {
    return with([&](T& v) { v = std::move(value); });
  }

 private:
  std::mutex mu_;
  bool poisoned_ = false;
  T value_{};
};

// The folder of the bundle being served, shared by the asset provider (readers, one whole
// lookup each) and the commands that activate or roll back a bundle (writers, only to
// replace the path).
class LiveDir {
 public:
  explicit LiveDir(std::optional<std::filesystem::path> dir = std::nullopt) : dir_(std::move(dir)) {}

  // Runs `f(const optional<path>&)` under the read lock; none when the lock is poisoned.
  template <class F>
  auto read(F&& f) const -> std::optional<std::invoke_result_t<F, const std::optional<std::filesystem::path>&>> {
    std::shared_lock lock(mu_);
    if (poisoned_.load(std::memory_order_relaxed)) return std::nullopt;
    return f(dir_);
  }
  // False when the lock is poisoned (the folder then stays as it was).
  bool replace(std::optional<std::filesystem::path> dir) {
    std::unique_lock lock(mu_);
    if (poisoned_.load(std::memory_order_relaxed)) return false;
    try {
      dir_ = std::move(dir);
    } catch (...) {
      poisoned_.store(true);
      throw;
    }
    return true;
  }
  std::optional<std::filesystem::path> current() const {
    auto got = read([](const std::optional<std::filesystem::path>& d) { return d; });
    return got ? *got : std::nullopt;
  }

 private:
  mutable std::shared_mutex mu_;
  std::atomic<bool> poisoned_{false};
  std::optional<std::filesystem::path> dir_;
};

}  // namespace qarvo::ui_updater
