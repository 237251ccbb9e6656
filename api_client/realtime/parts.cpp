/*
 * Carries the UI's frames from the client to its connection and ties their lifetime to the client.
 * Each change to the queue is made under its mutex and announced after the lock is released, first
 * through the waker and then through the counter. WsParts creates the channels, parks the writing
 * ends in its task state for the supervisor to take, and closes the queue when it is destroyed.
 */
#include "api_client/realtime/parts.hpp"

#include "api_client/client.hpp"

namespace qarvo::api_client::realtime {

// A closed queue answers closed even when it is also full. In both cases the frame is dropped.
OutgoingQueue::Put OutgoingQueue::try_put(OutgoingFrame frame) {
  std::shared_ptr<const std::function<void()>> waker;
  {
    std::lock_guard lock(mu_);
    if (senders_gone_) return Put::closed;
    if (queue_.size() >= capacity_) return Put::full;
    queue_.push_back(std::move(frame));
    // The copied pointer keeps the callback alive if set_waker replaces it meanwhile, so an old
    // waker may still run once after its replacement. Calling it unlocked lets it use the queue
    // without deadlock.
    waker = waker_;
  }
  if (waker) (*waker)();
  notify_.send_modify([](std::uint64_t& v) { ++v; });
  return Put::queued;
}

void OutgoingQueue::set_waker(std::function<void()> waker) {
  auto held = waker ? std::make_shared<const std::function<void()>>(std::move(waker)) : nullptr;
  std::lock_guard lock(mu_);
  waker_ = std::move(held);
}

std::optional<OutgoingFrame> OutgoingQueue::try_take() {
  std::lock_guard lock(mu_);
  if (queue_.empty()) return std::nullopt;
  std::optional<OutgoingFrame> frame(std::move(queue_.front()));
  queue_.pop_front();
  return frame;
}

std::size_t OutgoingQueue::size() const {
  std::lock_guard lock(mu_);
  return queue_.size();
}

// Also true once the senders are gone, so that a waiting reader wakes to learn of the end.
bool OutgoingQueue::ready() const {
  std::lock_guard lock(mu_);
  return !queue_.empty() || senders_gone_;
}

bool OutgoingQueue::finished() const {
  std::lock_guard lock(mu_);
  return queue_.empty() && senders_gone_;
}

bool OutgoingQueue::senders_gone() const {
  std::lock_guard lock(mu_);
  return senders_gone_;
}

void OutgoingQueue::close_senders() {
  std::shared_ptr<const std::function<void()>> waker;
  {
    std::lock_guard lock(mu_);
    // Set before the notification, so that whoever is woken by it finds the flag. Frames already
    // queued stay and can still be taken.
    senders_gone_ = true;
    waker = waker_;
  }
  if (waker) (*waker)();
  notify_.send_modify([](std::uint64_t& v) { ++v; });
}

WsParts::WsParts() : WsParts(rt::watch_channel(false)) {}

WsParts::WsParts(std::pair<rt::WatchSender<bool>, rt::WatchReceiver<bool>> connected_channel)
    // The receiver made with the broadcast goes at once: frames sent while nobody
    // subscribed are lost rather than kept for a late subscriber.
    : inbound_frames(rt::broadcast_channel<InboundWsFrame>(kInboundCapacity).first),
      outgoing_frames(std::make_shared<OutgoingQueue>()),
      connected(std::move(connected_channel.second)) {
  // The queue is shared, not lent, so the supervisor can still read it after these parts are
  // destroyed.
  ws_task_state.emplace(WsTaskState{inbound_frames, std::move(connected_channel.first), outgoing_frames});
}

WsParts::~WsParts() { outgoing_frames->close_senders(); }

std::shared_ptr<WsParts> new_ws_parts() { return std::make_shared<WsParts>(); }

bool client_connected(const ApiClient& client) { return client.ws && client.ws->connected.borrow(); }

}  // namespace qarvo::api_client::realtime
