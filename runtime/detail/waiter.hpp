#pragma once
// Suspension points shared by the kit's primitives: a coroutine parks a node in a
// primitive's queue and sleeps on a timer of its own executor. Whoever completes
// the node stores the value and cancels that timer from the timer's executor; an
// abort of the task cancels the same timer through the coroutine's cancellation
// slot, and the node then leaves the queue.

#include <boost/asio/awaitable.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/system_error.hpp>

#include <atomic>
#include <memory>
#include <optional>
#include <utility>

namespace qarvo::rt {

namespace asio = boost::asio;
using error_code = boost::system::error_code;

// The value of an operation that yields nothing.
struct Unit {};

namespace detail {

template <class T, class Extra = Unit>
struct WaitNode {
  std::optional<asio::steady_timer> timer;
  // True while the node sits in a primitive's queue. Whoever unlinks it (under the
  // primitive's lock) owns the single completion.
  bool linked = false;
  std::atomic<bool> woken{false};
  T value{};
  Extra extra{};
};

// Hands `value` to the waiting coroutine. Call once per node, after unlinking it;
// safe under the primitive's lock (nothing runs inline).
template <class T, class Extra>
void complete(const std::shared_ptr<WaitNode<T, Extra>>& node, error_code, T value) {
  node->value = std::move(value);
  node->woken.store(true, std::memory_order_release);
  asio::post(node->timer->get_executor(), [node] { node->timer->cancel(); });
}

// Suspends the calling coroutine. `enqueue(node)` registers the node with the
// primitive (setting `linked`) or completes it at once. `unlink(node)` removes the
// node under the primitive's lock and returns whether it was still linked; it is
// called when the task is aborted during the wait.
//
// With `unlink_on_destroy`, a frame destroyed while parked (its context torn down with
// the runtime) also takes its node out of the queue: a sender that lives on in a frame of
// another context and closes later must not post to a context that is already gone. Only
// for primitives whose `unlink` holds its state, never a pointer the frame may outlive.
template <class T, class Extra, bool unlink_on_destroy, class Enqueue, class Unlink>
asio::awaitable<T> suspend_impl(Enqueue enqueue, Unlink unlink, Extra extra) {
  auto node = std::make_shared<WaitNode<T, Extra>>();
  node->extra = std::move(extra);
  node->timer.emplace(co_await asio::this_coro::executor, asio::steady_timer::time_point::max());
  enqueue(node);
  if (!node->woken.load(std::memory_order_acquire)) {
    struct Parked {
      Unlink& unlink;
      const std::shared_ptr<WaitNode<T, Extra>>& node;
      bool destroyed_while_parked = unlink_on_destroy;
      ~Parked() {
        if (destroyed_while_parked) static_cast<void>(unlink(node));
      }
    } parked{unlink, node};
    bool aborted = false;
    try {
      error_code ec;
      co_await node->timer->async_wait(asio::redirect_error(asio::use_awaitable, ec));
    } catch (const boost::system::system_error&) {
      aborted = true;  // cancelled before the wait began
    }
    parked.destroyed_while_parked = false;
    if (!node->woken.load(std::memory_order_acquire) || aborted) {
      // Still queued: this is an abort. Already unlinked: a completion won the race
      // and its value is delivered; the abort lands at the next suspension.
      if (unlink(node)) throw boost::system::system_error(asio::error::operation_aborted);
    }
  }
  T result = std::move(node->value);
  co_return result;
}

// Not a coroutine on purpose: callers pass lambda temporaries inside co_await, and
// g++ 12 destroys closure arguments of a coroutine called that way twice.
template <class T, class Extra = Unit, bool unlink_on_destroy = false, class Enqueue, class Unlink>
asio::awaitable<T> suspend(Enqueue enqueue, Unlink unlink, Extra extra = {}) {
  return suspend_impl<T, Extra, unlink_on_destroy>(std::move(enqueue), std::move(unlink), std::move(extra));
}

}  // namespace detail
}  // namespace qarvo::rt
