#pragma once
// One life of a client's websocket to the service: token, upgrade, then serving the open
// socket until something ends it. Retrying and logging belong to the supervisor.
//
// The upgrade goes out over Boost.Beast with the trust, name pinning and proxy of the
// client's HTTP/1.1 client, and carries the client's REST default headers. The server
// is never allowed to switch on compression: an answer that names an extension ends the
// life and clears the offer for the following ones.

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "api_client/client.hpp"
#include "api_client/errors.hpp"
#include "api_client/realtime/parts.hpp"
#include "api_client/session/session_state.hpp"
#include "codec/result.hpp"
#include "runtime/channel.hpp"
#include "runtime/runtime.hpp"

namespace qarvo::api_client::realtime {

inline constexpr std::chrono::seconds kPingPeriod{10};
inline constexpr std::chrono::seconds kSilenceLimit{35};
inline constexpr std::size_t kMaxInboundMessage = 1'048'576;
inline constexpr std::size_t kSocketBuffer = 131'072;
inline constexpr int kMaxInboundDepth = 128;

// "wss://host/api/v1/ws" from an https base ("ws://" from http); any other scheme is kept.
std::string ws_url(std::string_view api_base);
// The access token as the session holds it now; never refreshes.
std::optional<std::string> ws_current_token(const session::SessionState& session);

// A duration as "35.2s", "36s", "40.001s": whole seconds, then the fraction without
// trailing zeros.
std::string debug_seconds(std::chrono::nanoseconds d);

// An inbound text's JSON, rewritten compact with sorted members: nothing when it is not
// one JSON value, nests deeper than 128, or is not an object with a string "type".
std::optional<InboundWsFrame> accept_inbound_text(std::string_view text);
// The wire form of a queued frame: compact, members sorted at every depth.
std::string outgoing_wire_text(const OutgoingFrame& frame, std::string_view token);

// What the supervisor lends to one life. The handles are its own, so a change the life
// has seen does not wake the supervisor again.
struct LifeInputs {
  std::shared_ptr<ClientCore> core;
  std::shared_ptr<session::SessionState> session;
  rt::WatchReceiver<std::optional<session::Session>>* session_rx;
  rt::WatchReceiver<bool>* active_rx;
  rt::BroadcastSender<InboundWsFrame>* inbound;
  rt::WatchSender<bool>* connected;
  OutgoingQueue* outgoing;
  bool* offer_deflate;
};

// Success when the life ended in order (signed out, inactive, the client retired, no
// token for a frame); Auth "not signed in" without a token at the start; Http with the
// reason otherwise.
rt::Task<codec::Status<ApiError>> ws_run_connection(LifeInputs in);

}  // namespace qarvo::api_client::realtime
