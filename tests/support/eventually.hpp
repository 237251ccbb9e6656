#pragma once
// Waiting in tests for what another thread or process brings about. Limits are far
// beyond what a wait takes on an idle machine, so a busy one does not turn them into
// failures; running into one means the awaited thing never came.

#include <chrono>
#include <functional>
#include <thread>

namespace qarvo::testing {

// Polls `done` until it holds; false when `limit` passed first.
inline bool eventually(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
  const auto until = std::chrono::steady_clock::now() + limit;
  for (;;) {
    if (done()) return true;
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

// True when `happened` stays false for the whole `window`. Only for what must not happen
// where nothing marks the moment it would have; anything that can be waited for is.
inline bool stays_false(const std::function<bool()>& happened, std::chrono::milliseconds window) {
  const auto until = std::chrono::steady_clock::now() + window;
  while (std::chrono::steady_clock::now() < until) {
    if (happened()) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return !happened();
}

}  // namespace qarvo::testing
