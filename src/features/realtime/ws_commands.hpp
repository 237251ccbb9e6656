#pragma once
// The UI's commands for the realtime connection of the current client: start its
// supervisor, say whether the app is active, force a reconnect over a fresh HTTP client,
// report whether a websocket is up, and queue a frame for the service.

#include "codec/schema.hpp"
#include "runtime/clock.hpp"
#include "src/core/app_state.hpp"
#include "src/core/command.hpp"

#include <chrono>
#include <string>
#include <string_view>

namespace qarvo::app::realtime {

// How long `ws_reconnect` waits for the connection to report down.
inline constexpr std::chrono::seconds kReconnectDownLimit{3};

struct SetAppActiveArgs {
  bool active = false;
};
struct WsSendArgs {
  std::string payload;
};
struct NoArgs {};

rt::Task<CommandResult<Json>> set_app_active(AppState& state, bool active);
rt::Task<CommandResult<Json>> ws_reconnect(AppState& state, rt::Clock& clock);
CommandResult<Json> ws_status(const AppState& state);
CommandResult<Json> ws_send(const AppState& state, std::string_view payload);
CommandResult<Json> ws_connect(const AppState& state, const rt::Executor& executor);

// `clock` times the reconnect's wait; it must outlive the table.
CommandTable commands(rt::Clock* clock = &rt::system_clock());

}  // namespace qarvo::app::realtime

template <>
struct qarvo::codec::Record<qarvo::app::realtime::SetAppActiveArgs> {
  using A = qarvo::app::realtime::SetAppActiveArgs;
  static constexpr std::string_view name = "SetAppActiveArgs";
  static constexpr auto fields = std::tuple{field("active", &A::active, Presence::required)};
};
template <>
struct qarvo::codec::Record<qarvo::app::realtime::WsSendArgs> {
  using A = qarvo::app::realtime::WsSendArgs;
  static constexpr std::string_view name = "WsSendArgs";
  static constexpr auto fields = std::tuple{field("payload", &A::payload, Presence::required)};
};
