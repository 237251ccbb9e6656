#include "api_client/realtime/forwarders.hpp"
#include "codec/json_document.hpp"

#include "api_client/realtime/parts.hpp"

namespace qarvo::api_client::realtime {

namespace {

// At most this much goes to the page in one handing-over; a burst beyond it is the next one's.
constexpr std::size_t kMostEventsAtOnce = 64;
constexpr std::size_t kMostBytesAtOnce = 256 * 1024;

std::string ws_event_payload(rt::BroadcastRecv<InboundWsFrame>& got, const FrameTypeLog& log) {
  if (got.status == rt::RecvStatus::lagged) return ws_ui_event_json(ws_ui_event::Lagged{got.skipped});
  // Logged here rather than by the page: a call back from the page for every frame was a
  // task of its own there, queued among the ones that draw what the frame brought.
  if (log) log(got.value->frame_type);
  return ws_ui_event_json(ws_ui_event::Message{std::move(got.value->text)});
}

rt::Task<void> ws_event_forwarder(std::shared_ptr<session::EventSink> events,
                                  rt::BroadcastReceiver<InboundWsFrame> frames, FrameTypeLog log) {
  // Whatever has come in by the time the forwarder runs goes out together, in order, so a
  // burst costs the page one delivery rather than one per frame.
  std::vector<std::string> batch;
  for (;;) {
    auto got = co_await frames.recv();
    if (got.status == rt::RecvStatus::closed) co_return;
    batch.clear();
    std::size_t bytes = 0;
    for (;;) {
      batch.push_back(ws_event_payload(got, log));
      bytes += batch.back().size();
      if (batch.size() >= kMostEventsAtOnce || bytes >= kMostBytesAtOnce) break;
      auto more = frames.try_recv();
      // The end stays to be found by the next recv.
      if (!more || more->status == rt::RecvStatus::closed) break;
      got = std::move(*more);
    }
    static_cast<void>(events->emit_all(kWsEventName, batch));
  }
}

rt::Task<void> ws_status_forwarder(std::shared_ptr<session::EventSink> events, rt::WatchReceiver<bool> connected) {
  // One event per notification, with the value found then: repeated stores repeat it.
  for (;;) {
    const bool open = co_await connected.changed();
    if (!open) co_return;  // the supervisor's writer is gone
    if (connected.borrow()) emit_ws_ui_event(*events, ws_ui_event::Open{});
    else emit_ws_ui_event(*events, ws_ui_event::Close{});
  }
}

}  // namespace

std::string ws_ui_event_json(const WsUiEvent& event) {
  if (const auto* message = std::get_if<ws_ui_event::Message>(&event)) {
    // The event of every inbound frame: its text escaped straight into place, without
    // building a second document around it.
    return R"({"kind":"message","data":)" +
           nlohmann::json(message->data).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "}";
  }
  nlohmann::ordered_json out;
  std::visit(
      [&out](const auto& e) {
        using E = std::decay_t<decltype(e)>;
        if constexpr (std::is_same_v<E, ws_ui_event::Open>) {
          out["kind"] = "open";
        } else if constexpr (std::is_same_v<E, ws_ui_event::Message>) {
          out["kind"] = "message";
          out["data"] = e.data;
        } else if constexpr (std::is_same_v<E, ws_ui_event::Lagged>) {
          out["kind"] = "lagged";
          out["skipped"] = e.skipped;
        } else if constexpr (std::is_same_v<E, ws_ui_event::Close>) {
          out["kind"] = "close";
          out["code"] = e.code;
          out["reason"] = e.reason;
        } else {
          out["kind"] = "error";
          out["message"] = e.message;
        }
      },
      event);
  return out.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

void emit_ws_ui_event(session::EventSink& sink, const WsUiEvent& event) {
  static_cast<void>(sink.emit(kWsEventName, ws_ui_event_json(event)));
}

std::vector<rt::TaskHandle> WsForwarders::start(const ApiClient& client) {
  std::vector<rt::TaskHandle> tasks;
  if (!client.ws || !events_) return tasks;
  tasks.push_back(rt::spawn(executor_, ws_event_forwarder(events_, client.ws->inbound_frames.subscribe(), log_)));
  tasks.push_back(rt::spawn(executor_, ws_status_forwarder(events_, client.ws->connected)));
  return tasks;
}

}  // namespace qarvo::api_client::realtime
