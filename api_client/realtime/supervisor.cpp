#include "api_client/realtime/supervisor.hpp"

#include <boost/asio/experimental/awaitable_operators.hpp>

#include <algorithm>

#include "api_client/realtime/connection.hpp"
#include "api_client/realtime/parts.hpp"
#include "api_client/session/session_state.hpp"

namespace qarvo::api_client::realtime {

namespace {

using session::SessionState;

// Waits for the next change of `rx` (marking it seen); false once the client is retired.
// The race runs on a copy of the handle, so losing it consumes no change.
template <class T>
rt::Task<bool> next_change(rt::WatchReceiver<T>& rx, const OutgoingQueue& queue) {
  using namespace boost::asio::experimental::awaitable_operators;
  for (;;) {
    auto retired = queue.notifier();
    if (queue.senders_gone()) co_return false;
    if (rx.has_changed()) {
      rx.borrow_and_update();
      co_return true;
    }
    auto copy = rx;
    co_await (copy.changed() || retired.changed());
  }
}

void warn(const SessionState& state, const std::string& text) {
  if (auto log = state.env().log) log->warning(text);
}

rt::Task<void> ws_reconnect_loop(std::shared_ptr<ClientCore> core, std::shared_ptr<SessionState> state,
                                 WsTaskState parts) {
  auto session_rx = state->session_watch();
  auto active_rx = state->active_watch();
  ReconnectBackoff backoff;
  bool offer_deflate = true;
  rt::Clock& clock = *state->env().clock;
  OutgoingQueue& queue = *parts.outgoing;

  for (;;) {
    if (queue.senders_gone()) co_return;
    if (!state->current_session()) {
      if (!co_await next_change(session_rx, queue)) co_return;
      continue;
    }
    if (!active_rx.borrow_and_update()) {
      parts.connected.send(false);
      do {
        if (!co_await next_change(active_rx, queue)) co_return;
      } while (!active_rx.borrow());
      backoff.reset();
    }

    auto life = ws_run_connection(
        LifeInputs{core, state, &session_rx, &active_rx, &parts.inbound, &parts.connected, &queue, &offer_deflate});
    auto outcome = co_await std::move(life);
    // The life raises the flag once its socket is open and never lowers it; every path
    // below lowers it again before the next life.
    const bool opened = parts.connected.borrow();
    if (outcome) {
      parts.connected.send(false);
      backoff.reset();
      continue;
    }
    const ApiError& error = outcome.error();
    if (error.is<api_error::Auth>()) {
      warn(*state, "[ws] auth error, waiting for next sign-in");
      parts.connected.send(false);
      if (!co_await next_change(session_rx, queue)) co_return;
      backoff.reset();
      continue;
    }
    const auto wait = backoff.after_failure(opened);
    warn(*state,
         "[ws] connection error: " + api_error_display(error) + "; retrying in " + std::to_string(wait.count()) + "s");
    parts.connected.send(false);
    if (!state->current_session()) {
      backoff.reset();
      continue;
    }
    co_await clock.sleep_for(wait);
  }
}

}  // namespace

void ensure_websocket_started(const ApiClient& client, const rt::Executor& executor) {
  if (!client.ws) return;
  auto state = session::session_state(client);
  if (!state) return;
  std::call_once(client.ws->ws_start_once, [&] {
    std::lock_guard lock(client.ws->task_mu);
    if (!client.ws->ws_task_state) return;
    WsTaskState taken = std::move(*client.ws->ws_task_state);
    client.ws->ws_task_state.reset();
    // Detached: the supervisor ends by itself once its client is retired.
    rt::spawn(executor, ws_reconnect_loop(client.core, state, std::move(taken)));
  });
}

bool client_is_active(const ApiClient& client) {
  auto state = session::session_state(client);
  return !state || state->client_is_active();
}

void client_set_active(const ApiClient& client, bool active) {
  if (auto state = session::session_state(client)) state->set_client_active_flag(active);
}

}  // namespace qarvo::api_client::realtime
