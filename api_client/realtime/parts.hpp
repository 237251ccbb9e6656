#pragma once
// The websocket parts every client carries: the broadcast of accepted inbound frames,
// the bounded queue of the UI's frames, the watched "connected" flag, and the state its
// supervisor takes over when it is started (at most once per client).
//
// The parts hang off the client handle, not its core, so they die with the last copy of
// the client. That is what lets a supervisor notice that its client was retired: the
// sending side of the outgoing queue closes and the queue says so.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "codec/json_document.hpp"
#include "runtime/channel.hpp"

namespace qarvo::api_client {
class ApiClient;
}

namespace qarvo::api_client::realtime {

inline constexpr std::size_t kInboundCapacity = 256;
inline constexpr std::size_t kOutgoingCapacity = 64;

// An inbound frame the connection accepted: a JSON object with a string "type". Kept as
// the text the page receives (compact, members sorted at every depth), written once by
// the reader, so that every receiver copies a string rather than a document.
struct InboundWsFrame {
  std::string frame_type;
  std::string text;
};

// A frame of the UI for the service; the connection adds the access token on writing.
struct OutgoingFrame {
  std::string type;
  std::string ref;
  nlohmann::json data;
  bool operator==(const OutgoingFrame&) const = default;
};

// A bounded first-in first-out queue that can be waited on without taking anything out,
// so that a connection that ends leaves every frame it has not written for the next one.
class OutgoingQueue {
 public:
  enum class Put { queued, full, closed };

  explicit OutgoingQueue(std::size_t capacity = kOutgoingCapacity) : capacity_(capacity) {}

  // Never waits for room.
  Put try_put(OutgoingFrame frame);
  std::optional<OutgoingFrame> try_take();
  std::size_t size() const;
  // Ready for the reader: a frame is waiting, or nothing ever will.
  bool ready() const;
  // The sending side is gone (the client was retired) and every frame was taken.
  bool finished() const;
  bool senders_gone() const;

  // Advances on every put and when the sending side closes.
  rt::WatchReceiver<std::uint64_t> notifier() const { return notify_.subscribe(); }
  // Called, outside the queue's lock, on every put and when the sending side closes: the
  // writer of the connection life sets one so that a frame wakes it in a single hop
  // rather than through the notifier's. Empty clears it.
  void set_waker(std::function<void()> waker);

  // Called once when the last handle of the client goes.
  void close_senders();

 private:
  mutable std::mutex mu_;
  std::deque<OutgoingFrame> queue_;
  std::size_t capacity_;
  bool senders_gone_ = false;
  std::shared_ptr<const std::function<void()>> waker_;
  rt::WatchSender<std::uint64_t> notify_{0};
};

// What the supervisor owns once started: the writing sides and the queue's reading side.
struct WsTaskState {
  rt::BroadcastSender<InboundWsFrame> inbound;
  rt::WatchSender<bool> connected;
  std::shared_ptr<OutgoingQueue> outgoing;
};

struct WsParts {
  WsParts();
  ~WsParts();
  WsParts(const WsParts&) = delete;
  WsParts& operator=(const WsParts&) = delete;

  rt::BroadcastSender<InboundWsFrame> inbound_frames;
  std::shared_ptr<OutgoingQueue> outgoing_frames;
  // The client's own reading handle, kept so that stores into the flag always land.
  rt::WatchReceiver<bool> connected;
  std::once_flag ws_start_once;
  std::mutex task_mu;
  std::optional<WsTaskState> ws_task_state;  // guarded by task_mu

 private:
  explicit WsParts(std::pair<rt::WatchSender<bool>, rt::WatchReceiver<bool>> connected_channel);
};

std::shared_ptr<WsParts> new_ws_parts();

// The current value of `connected`; false for a client without websocket parts.
bool client_connected(const ApiClient& client);

}  // namespace qarvo::api_client::realtime
