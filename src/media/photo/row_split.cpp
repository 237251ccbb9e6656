/*
 * Spreads numbered jobs over the calling thread and helpers that may start late or never. All of
 * them draw indexes from one shared counter, and the caller returns or throws only once every
 * helper it admitted has left. The shared_ptr keeps the state alive for helpers that start after
 * that.
 */
#include "src/media/photo/row_split.hpp"

#include <atomic>
#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>

namespace qarvo::media {
namespace {

struct Bands {
  std::size_t jobs = 0;
  const std::function<void(std::size_t)>* job = nullptr;  // valid while the caller waits
  std::atomic<std::size_t> next{0};
  std::mutex mu;
  std::condition_variable idle;
  std::size_t helping = 0;
  bool closed = false;  // the caller stopped waiting for late helpers
  std::exception_ptr error;

  void work() {
    for (std::size_t i = next.fetch_add(1); i < jobs; i = next.fetch_add(1)) {
      try {
        (*job)(i);
      } catch (...) {
        std::lock_guard lock(mu);
        if (!error) error = std::current_exception();
        // Moves the counter to the end, so no index is handed out after a failure.
        next = jobs;
      }
    }
  }
};

}  // namespace

RowSplitter split_on(rt::Executor blocking, std::size_t helpers) {
  return [blocking, helpers](std::size_t jobs, const std::function<void(std::size_t)>& job) {
    auto bands = std::make_shared<Bands>();
    bands->jobs = jobs;
    bands->job = &job;
    const std::size_t asked = jobs > 1 ? std::min(helpers, jobs - 1) : 0;
    for (std::size_t i = 0; i < asked; ++i) {
      rt::post_blocking(blocking, [bands] {
        {
          std::lock_guard lock(bands->mu);
          if (bands->closed) return;
          ++bands->helping;
        }
        bands->work();
        std::lock_guard lock(bands->mu);
        if (--bands->helping == 0) bands->idle.notify_all();
      });
    }
    bands->work();
    std::unique_lock lock(bands->mu);
    // Set under the mutex: a helper has either counted itself by now or will leave without
    // touching job, which is only borrowed for this call.
    bands->closed = true;
    bands->idle.wait(lock, [&] { return bands->helping == 0; });
    if (bands->error) std::rethrow_exception(bands->error);
  };
}

}  // namespace qarvo::media
