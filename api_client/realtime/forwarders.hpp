#pragma once
// The realtime connection as the UI hears it: every accepted inbound frame and every
// store into `connected` becomes one "api-ws://event". The tasks hold only their
// receivers, never the client, and are aborted when the next client is installed.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "api_client/session/install.hpp"

namespace qarvo::api_client::realtime {

inline constexpr std::string_view kWsEventName = "api-ws://event";

namespace ws_ui_event {
struct Open {};
struct Message {
  std::string data;
};
struct Lagged {
  std::uint64_t skipped = 0;
};
struct Close {
  std::uint16_t code = 1000;
  std::string reason = "disconnected";
};
struct Error {
  std::string message;
};
}  // namespace ws_ui_event
using WsUiEvent =
    std::variant<ws_ui_event::Open, ws_ui_event::Message, ws_ui_event::Lagged, ws_ui_event::Close, ws_ui_event::Error>;

// {"kind": ..., then the variant's members in order}.
std::string ws_ui_event_json(const WsUiEvent& event);
void emit_ws_ui_event(session::EventSink& sink, const WsUiEvent& event);

// Hears the type of every inbound frame handed to the page, in order, on the forwarder's
// thread: the app's log of the realtime traffic, kept without the frames' contents.
using FrameTypeLog = std::function<void(std::string_view type)>;

class WsForwarders final : public session::RealtimeForwarders {
 public:
  WsForwarders(rt::Executor executor, std::shared_ptr<session::EventSink> events, FrameTypeLog log = {})
      : executor_(std::move(executor)), events_(std::move(events)), log_(std::move(log)) {}
  std::vector<rt::TaskHandle> start(const ApiClient& client) override;

 private:
  rt::Executor executor_;
  std::shared_ptr<session::EventSink> events_;
  FrameTypeLog log_;
};

}  // namespace qarvo::api_client::realtime
