#include "src/features/realtime/ws_commands.hpp"

#include "api_client/realtime/frame_reader.hpp"
#include "api_client/realtime/parts.hpp"
#include "api_client/realtime/supervisor.hpp"
#include "src/core/api_error_map.hpp"

#include <boost/asio/experimental/awaitable_operators.hpp>

namespace qarvo::app::realtime {

namespace {

namespace ws = api_client::realtime;

AppError http_failure(std::string text) { return AppError{app_error::Http{std::move(text)}}; }

// Waits until `connected` reads false; the change wakes it, nothing polls.
rt::Task<void> until_down(rt::WatchReceiver<bool> connected) {
  for (;;) {
    if (!connected.borrow_and_update()) co_return;
    const bool open = co_await connected.changed();
    if (!open) co_return;
  }
}

rt::Task<CommandResult<Json>> ready(CommandResult<Json> result) { co_return result; }

rt::Task<CommandResult<Json>> run_set_app_active(CommandContext& ctx, SetAppActiveArgs args) {
  return set_app_active(ctx.state, args.active);
}
rt::Task<CommandResult<Json>> run_ws_status(CommandContext& ctx, NoArgs) { return ready(ws_status(ctx.state)); }
// At once on the window thread: it only queues the frame, and a task of its own would
// add a hop through the runtime before the writer hears of it.
CommandResult<Json> run_ws_send(CommandContext& ctx, WsSendArgs args) { return ws_send(ctx.state, args.payload); }
rt::Task<CommandResult<Json>> run_ws_connect(CommandContext& ctx, NoArgs) {
  return ready(ws_connect(ctx.state, ctx.runtime.connection_executor()));
}

}  // namespace

rt::Task<CommandResult<Json>> set_app_active(AppState& state, bool active) {
  // Stored first and whatever follows: clients installed later start from it.
  state.app_active().store(active);
  auto current = state.current_api_client();
  if (!current) co_return codec::fail(current.take_error());
  api_client::ApiClient client = std::move(current).value();
  if (active && !ws::client_is_active(client)) {
    // Back from the background: the old pool's connections may be dead without knowing.
    auto rebuilt = co_await api_client::rebuild_http_client(client);
    if (!rebuilt) co_return codec::fail(app_error_of(rebuilt.error()));
  }
  ws::client_set_active(client, active);
  co_return Json(nullptr);
}

rt::Task<CommandResult<Json>> ws_reconnect(AppState& state, rt::Clock& clock) {
  using namespace boost::asio::experimental::awaitable_operators;
  auto current = state.current_api_client();
  if (!current) co_return codec::fail(current.take_error());
  api_client::ApiClient client = std::move(current).value();
  if (!state.app_active().load()) co_return Json(nullptr);
  if (client.ws && client.ws->connected.borrow()) {
    ws::client_set_active(client, false);
    auto went_down = co_await (until_down(client.ws->connected) || clock.sleep_for(kReconnectDownLimit));
    if (went_down.index() != 0) {
      ws::client_set_active(client, state.app_active().load());
      co_return codec::fail(http_failure("WS did not go down in time"));
    }
  }
  auto rebuilt = co_await api_client::rebuild_http_client(client);
  // The app's flag as it is now: a set_app_active meanwhile wins.
  ws::client_set_active(client, state.app_active().load());
  if (!rebuilt) co_return codec::fail(app_error_of(rebuilt.error()));
  co_return Json(nullptr);
}

CommandResult<Json> ws_status(const AppState& state) {
  auto current = state.current_api_client();
  if (!current) return codec::fail(current.take_error());
  return Json(ws::client_connected(current.value()));
}

CommandResult<Json> ws_send(const AppState& state, std::string_view payload) {
  // The payload is judged before anything else, so a bad one is reported as such even
  // without a client.
  auto frame = ws::read_outgoing_frame(payload);
  if (!frame) return codec::fail(http_failure("invalid outgoing ws frame: " + frame.error()));
  auto current = state.current_api_client();
  if (!current) return codec::fail(current.take_error());
  const api_client::ApiClient& client = current.value();
  if (!ws::client_connected(client)) return codec::fail(http_failure("websocket not connected"));
  switch (client.ws->outgoing_frames->try_put(std::move(frame).value())) {
    case ws::OutgoingQueue::Put::queued: return Json(nullptr);
    case ws::OutgoingQueue::Put::full: return codec::fail(http_failure("websocket send failed: no available capacity"));
    case ws::OutgoingQueue::Put::closed: break;
  }
  return codec::fail(http_failure("websocket send failed: channel closed"));
}

CommandResult<Json> ws_connect(const AppState& state, const rt::Executor& executor) {
  auto current = state.current_api_client();
  if (!current) return codec::fail(current.take_error());
  ws::ensure_websocket_started(current.value(), executor);
  return Json(nullptr);
}

CommandTable commands(rt::Clock* clock) {
  return {
      task<SetAppActiveArgs>("set_app_active", run_set_app_active),
      task<NoArgs>("ws_connect", run_ws_connect),
      task<NoArgs>("ws_reconnect", [clock](CommandContext& ctx, NoArgs) { return ws_reconnect(ctx.state, *clock); }),
      task<NoArgs>("ws_status", run_ws_status),
      at_once<WsSendArgs>("ws_send", run_ws_send),
  };
}

}  // namespace qarvo::app::realtime
