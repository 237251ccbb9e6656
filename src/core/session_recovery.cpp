/*
 * Listens to a client's authentication events and passes them to the UI, trying to refresh the
 * session before reporting a failure that may pass. A forwarding task runs per started client and
 * spawns a recovery task when needed; the shared `running` flag admits one recovery at a time.
 * Each refresh error is converted, then classified as either a final outcome or a reason to retry.
 * Failures that end the session are also remembered, so that session_ended can answer for that
 * client later.
 */
#include "src/core/session_recovery.hpp"

#include "api_client/client.hpp"
#include "api_client/session/session_state.hpp"

namespace qarvo::app {
inline namespace core {

namespace {

using api_client::ApiClient;
using api_client::AppErrorParts;
using api_client::session::AppHandle;
using api_client::session::AuthEvent;
using api_client::session::emit_event;
using api_client::session::session_state;

using api_client::session::SessionState;

// Marks the session before emitting, so code reacting to the event already finds it ended. Without
// a state the event still goes out, but nothing is marked.
void report(const AppHandle& app, SessionRecovery& recovery, const std::shared_ptr<SessionState>& state,
            const SessionErrorPayload& payload) {
  if (payload.unauthorized && state) recovery.mark_ended(state);
  emit_event(*app->events, "auth:session-error", payload);
}

// Holding `recovery` by shared pointer keeps the `schedule` reference valid across the waits. The
// outcome starts as Done, which emits nothing, so every early exit without a verdict ends
// silently.
rt::Task<void> recovery_task(AppHandle app, std::shared_ptr<SessionRecovery> recovery, ApiClient client) {
  auto& clock = *app->env.clock;
  const auto& schedule = recovery->schedule();
  auto state = session_state(client);
  RecoveryOutcome outcome = recovery_outcome::Done{};
  std::optional<SessionAppError> last_error;
  co_await clock.sleep_for(std::chrono::duration_cast<rt::Clock::Duration>(schedule.first_wait));
  // The first attempt comes after first_wait plus waits[0]. A client without a session state makes
  // no attempt, but still reaches the code that clears the flag.
  for (std::size_t attempt = 0; state && attempt < schedule.waits.size(); ++attempt) {
    co_await clock.sleep_for(std::chrono::duration_cast<rt::Clock::Duration>(schedule.waits[attempt]));
    // Checked again after each wait, since the client may have been replaced or its token renewed
    // in the meantime; either way there is nothing left to report.
    if (!state->client_is_active() || !session_needs_refresh(client)) break;
    auto refreshed = co_await state->refresh_session();
    if (refreshed) break;
    auto verdict = classify_recovery_error(api_error_for_session(refreshed.error(), client));
    if (auto* final_outcome = std::get_if<RecoveryOutcome>(&verdict)) {
      outcome = std::move(*final_outcome);
      break;
    }
    last_error = std::move(std::get<RecoveryRetry>(verdict).error);
    // Only the last failed attempt becomes a report: with three waits, that is attempt 2. Earlier
    // retryable errors stay unseen by the UI.
    if (attempt + 1 == schedule.waits.size())
      outcome = SessionErrorPayload{session_app_error_display(*last_error), false, true};
  }
  last_error.reset();
  // Cleared before the report, so a failure arriving meanwhile starts a new recovery.
  recovery->running().store(false);
  if (auto* error = std::get_if<SessionErrorPayload>(&outcome)) report(app, *recovery, state, *error);
  else if (auto* banned = std::get_if<BannedPayload>(&outcome)) emit_event(*app->events, "auth:banned", *banned);
  else if (auto* outdated = std::get_if<UnsupportedVersionPayload>(&outcome))
    emit_event(*app->events, "auth:unsupported-version", *outdated);
}

// The weak pointer keeps this task from prolonging the session state's life. The loop ends when
// the event channel closes; other receive results without a value are skipped.
rt::Task<void> forward_task(AppHandle app, std::shared_ptr<SessionRecovery> recovery,
                            std::weak_ptr<SessionState> client_state, rt::BroadcastReceiver<AuthEvent> events) {
  namespace auth_event = api_client::session::auth_event;
  for (;;) {
    auto got = co_await events.recv();
    if (got.status == rt::RecvStatus::closed) co_return;
    if (got.status != rt::RecvStatus::value || !got.value) continue;
    auto& event = *got.value;
    if (std::holds_alternative<auth_event::SessionExpired>(event)) {
      report(app, *recovery, client_state.lock(), SessionErrorPayload{"Session expired", true, false});
    } else if (auto* banned = std::get_if<auth_event::Banned>(&event)) {
      emit_event(*app->events, "auth:banned", banned_payload(banned->info));
    } else if (auto* error = std::get_if<auth_event::SessionError>(&event)) {
      // These kinds are reported at once, without a recovery and without marking the session as
      // ended.
      if (error->kind >= 4) {
        report(app, *recovery, nullptr, SessionErrorPayload{error->message, false, false});
        continue;
      }
      // Recovery works on the client in the slot now, which need not be the one whose events are
      // read here.
      auto current = app->slot->current_api_client();
      if (!current) continue;
      // The exchange succeeds only if no recovery is running, so a burst of errors starts one task
      // and the rest are dropped.
      bool expected = false;
      if (recovery->running().compare_exchange_strong(expected, true))
        rt::spawn(app->executor, recovery_task(app, recovery, std::move(*current)));
    } else {
      emit_event(*app->events, "auth:session-ok", nullptr);
    }
  }
}

}  // namespace

AppError session_app_error(const SessionAppError& error) {
  switch (error.kind) {
    case SessionAppError::Kind::NotSignedIn: return {app_error::NotSignedIn{}};
    case SessionAppError::Kind::SessionStale: return {app_error::SessionStale{}};
    case SessionAppError::Kind::Converted: break;
  }
  return to_app_error(error.parts);
}

std::string session_app_error_display(const SessionAppError& error) {
  return app_error_display(session_app_error(error));
}

// Splits an Auth failure by the client's present session: none gives NotSignedIn, one without a
// token gives SessionStale, and one with a token stays Converted. The difference matters to
// classify_recovery_error, which gives up on the first and retries the second.
SessionAppError api_error_for_session(const api_client::ApiError& error, const ApiClient& client) {
  std::optional<api_client::session::Session> current;
  if (auto state = session_state(client)) current = state->current_session();
  SessionAppError out{SessionAppError::Kind::Converted, api_client::app_error_from_api_error(error)};
  if (out.parts.kind == AppErrorParts::Kind::Auth) {
    if (!current) out.kind = SessionAppError::Kind::NotSignedIn;
    else if (!current->token) out.kind = SessionAppError::Kind::SessionStale;
  }
  return out;
}

bool session_needs_refresh(const ApiClient& client) {
  auto state = session_state(client);
  if (!state) return false;
  auto current = state->current_session();
  if (!current) return false;
  if (!current->token) return true;
  // A token counts as due 60 seconds early. One expiring at 1000 is left alone at 940 and
  // refreshed from 941 on.
  return current->token->expires_at < api_client::session::unix_now_secs(state->env()) + 60;
}

BannedPayload banned_payload(const api_client::BanInfo& info) {
  return BannedPayload{info.kind == api_client::BanKind::Underage ? "underage" : "profile",
                       info.message,
                       info.reason,
                       info.sub_reason,
                       info.automated,
                       info.profile_id};
}

// Retrying is the default, which includes Api errors with other codes. A cleared session ends as
// Done, so the UI gets no error for it.
RecoveryVerdict classify_recovery_error(SessionAppError error) {
  using Kind = AppErrorParts::Kind;
  if (error.kind == SessionAppError::Kind::NotSignedIn)
    return RecoveryOutcome{SessionErrorPayload{session_app_error_display(error), true, false}};
  if (error.kind == SessionAppError::Kind::SessionStale) return RecoveryRetry{std::move(error)};
  auto& p = error.parts;
  switch (p.kind) {
    case Kind::Unauthorized: return RecoveryOutcome{SessionErrorPayload{session_app_error_display(error), true, false}};
    case Kind::Api:
      if (p.code == api_client::kClientOutdatedCode)
        return RecoveryOutcome{UnsupportedVersionPayload{p.code, p.message}};
      break;
    case Kind::Banned:
      return RecoveryOutcome{BannedPayload{p.ban_kind, p.message, p.reason, p.sub_reason, p.automated, p.profile_id}};
    case Kind::SessionCleared: return RecoveryOutcome{recovery_outcome::Done{}};
    default: break;
  }
  return RecoveryRetry{std::move(error)};
}

// The subscription is made here, before the task first runs, so events sent in between are not
// missed. shared_from_this needs the object to be owned by a shared_ptr, as make_session_recovery
// arranges.
std::vector<rt::TaskHandle> SessionRecovery::start(const AppHandle& app, const ApiClient& client) {
  auto state = session_state(client);
  if (!state) return {};
  std::vector<rt::TaskHandle> tasks;
  tasks.push_back(rt::spawn(app->executor, forward_task(app, shared_from_this(), state, state->subscribe_events())));
  return tasks;
}

void SessionRecovery::mark_ended(const std::shared_ptr<SessionState>& state) {
  std::lock_guard lock(ended_mu_);
  ended_.emplace(Ended{state, state->session_watch()});
}

// The mark holds only for the same state object and only until its watch reports a change, so it
// lapses without being cleared.
bool SessionRecovery::session_ended(const ApiClient& client) const {
  auto state = session_state(client);
  std::lock_guard lock(ended_mu_);
  return state && ended_ && ended_->state.lock() == state && !ended_->watch.has_changed();
}

std::shared_ptr<api_client::session::AuthEventForwarder> make_session_recovery(RecoverySchedule schedule) {
  return std::make_shared<SessionRecovery>(schedule);
}

}  // namespace core
}  // namespace qarvo::app
