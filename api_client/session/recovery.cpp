/*
 * Decides what happens after a session failure: tell the UI at once, or retry the refresh quietly
 * and report only the final result. Auth events arrive in a long-running forwarder, which passes
 * most of them on as UI events and starts a recovery task for the session errors that may mend.
 * That task refreshes with waits in between and classifies each failure as final or worth another
 * try. The `recovery_running` flag links the two: the forwarder sets it before spawning, and the
 * task clears it before reporting, so one recovery runs at a time.
 */
#include "api_client/session/recovery.hpp"

#include "codec/text.hpp"

namespace qarvo::api_client::session {

namespace {

const char* bool_text(bool v) { return v ? "true" : "false"; }

bool emit_unsupported_version(const SessionApp& app, const UnsupportedVersionPayload& payload) {
  return app.events->emit("auth:unsupported-version", unsupported_version_json(payload));
}

}  // namespace

app::AppError session_app_error(const SessionAppError& error) {
  // NotSignedIn and SessionStale ignore the converted parts; only Converted is translated from
  // them.
  switch (error.kind) {
    case SessionAppError::Kind::NotSignedIn: return {app::app_error::NotSignedIn{}};
    case SessionAppError::Kind::SessionStale: return {app::app_error::SessionStale{}};
    case SessionAppError::Kind::Converted: break;
  }
  return to_app_error(error.parts);
}

std::string session_app_error_display(const SessionAppError& error) {
  return app::app_error_display(session_app_error(error));
}

// Refines an Auth error by looking at the client's session at this moment: no session means
// NotSignedIn, a session without access token means SessionStale, and with a token it stays
// Converted. Other kinds of error are not changed by the session state.
SessionAppError api_error_for_session(const ApiError& error, const ApiClient& client) {
  std::optional<Session> current;
  if (auto state = session_state(client)) current = state->current_session();
  SessionAppError out{SessionAppError::Kind::Converted, app_error_from_api_error(error)};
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
  // A session without an access token needs a refresh, whereas a client without a session has
  // nothing to refresh and returned false above.
  if (!current->token) return true;
  // Counts a token as due one minute early. At time 1000, a token expiring at 1059 needs a refresh
  // and one expiring at 1060 does not. An expiry of 0, as stored for a negative claim, is always
  // due.
  return current->token->expires_at < unix_now_secs(state->env()) + 60;
}

std::string session_error_json(const SessionErrorPayload& p) {
  std::string out = "{\"message\":";
  codec::text::append_json_string(out, p.message);
  out += ",\"unauthorized\":";
  out += bool_text(p.unauthorized);
  out += ",\"transient\":";
  out += bool_text(p.transient);
  out += '}';
  return out;
}

std::string banned_json(const BannedPayload& p) {
  std::string out = "{\"kind\":";
  codec::text::append_json_string(out, p.kind);
  out += ",\"message\":";
  codec::text::append_json_string(out, p.message);
  out += ",\"reason\":";
  // Absent optional values are written as null instead of being left out, so the object has the
  // same keys for each ban.
  codec::text::append_json_string_or_null(out, p.reason);
  out += ",\"subReason\":";
  codec::text::append_json_string_or_null(out, p.subReason);
  out += ",\"automated\":";
  codec::text::append_json_bool_or_null(out, p.automated);
  out += ",\"profileId\":";
  codec::text::append_json_string_or_null(out, p.profileId);
  out += '}';
  return out;
}

std::string unsupported_version_json(const UnsupportedVersionPayload& p) {
  std::string out = "{\"code\":";
  codec::text::append_json_string(out, p.code);
  out += ",\"message\":";
  codec::text::append_json_string(out, p.message);
  out += '}';
  return out;
}

BannedPayload banned_payload(const BanInfo& info) {
  return BannedPayload{info.kind == BanKind::Underage ? "underage" : "profile", info.message, info.reason,
                       info.sub_reason, info.automated, info.profile_id};
}

bool emit_auth_session_error(const SessionApp& app, const SessionErrorPayload& payload) {
  return app.events->emit("auth:session-error", session_error_json(payload));
}

bool emit_auth_banned(const SessionApp& app, const BannedPayload& payload) {
  return app.events->emit("auth:banned", banned_json(payload));
}

// Sorts a failed refresh into an outcome that ends recovery or a retry that keeps the error.
// Anything not listed here is retried, including API errors with a code other than
// "client_outdated".
RecoveryVerdict classify_recovery_error(SessionAppError error) {
  using Kind = AppErrorParts::Kind;
  // Must be tested before `parts`: their kind is still Auth in this case, which the switch below
  // would send to a retry.
  if (error.kind == SessionAppError::Kind::NotSignedIn)
    return RecoveryOutcome{SessionErrorPayload{session_app_error_display(error), true, false}};
  if (error.kind == SessionAppError::Kind::SessionStale) return RecoveryRetry{std::move(error)};
  auto& p = error.parts;
  switch (p.kind) {
    case Kind::Unauthorized:
      return RecoveryOutcome{SessionErrorPayload{session_app_error_display(error), true, false}};
    case Kind::Api:
      if (p.code == "client_outdated") return RecoveryOutcome{UnsupportedVersionPayload{p.code, p.message}};
      break;
    case Kind::Banned:
      return RecoveryOutcome{BannedPayload{p.ban_kind, p.message, p.reason, p.sub_reason, p.automated, p.profile_id}};
    case Kind::SessionCleared:
      // Ends recovery without an event, because Done matches none of the reports at the end of
      // session_recovery_task.
      return RecoveryOutcome{recovery_outcome::Done{}};
    default:
      break;
  }
  return RecoveryRetry{std::move(error)};
}

rt::Task<void> session_recovery_task(AppHandle app, ApiClient client) {
  // The reference stays valid across the waits because the coroutine holds `app` by value.
  auto& clock = *app->env.clock;
  auto state = session_state(client);
  RecoveryOutcome outcome = recovery_outcome::Done{};
  std::optional<SessionAppError> last_error;
  co_await clock.sleep_for(std::chrono::duration_cast<rt::Clock::Duration>(app->recovery.first_wait));
  // The first attempt comes after `first_wait` plus `waits[0]`, and the number of entries in
  // `waits` limits the attempts. Without a session state the loop is skipped and nothing is
  // reported.
  for (std::size_t attempt = 0; state && attempt < app->recovery.waits.size(); ++attempt) {
    co_await clock.sleep_for(std::chrono::duration_cast<rt::Clock::Duration>(app->recovery.waits[attempt]));
    // Checked again after each wait: the application may have become inactive, or the token may
    // have been renewed elsewhere. Either way recovery ends silently, with the outcome still Done.
    if (!state->client_is_active() || !session_needs_refresh(client)) break;
    auto refreshed = co_await state->refresh_session();
    if (refreshed) break;
    auto verdict = classify_recovery_error(api_error_for_session(refreshed.error(), client));
    if (auto* final_outcome = std::get_if<RecoveryOutcome>(&verdict)) {
      outcome = std::move(*final_outcome);
      break;
    }
    last_error = std::move(std::get<RecoveryRetry>(verdict).error);
    // Earlier retryable failures stay hidden from the UI. With three waits, only the failure of
    // attempt 2 meets this condition and is reported, marked transient and not as unauthorized.
    if (attempt + 1 == app->recovery.waits.size())
      outcome = SessionErrorPayload{session_app_error_display(*last_error), false, true};
  }
  last_error.reset();
  // Cleared before the report, so a failure arriving meanwhile starts a new recovery.
  app->recovery_running.store(false);
  if (auto* error = std::get_if<SessionErrorPayload>(&outcome)) emit_auth_session_error(*app, *error);
  else if (auto* banned = std::get_if<BannedPayload>(&outcome)) emit_auth_banned(*app, *banned);
  else if (auto* outdated = std::get_if<UnsupportedVersionPayload>(&outcome)) emit_unsupported_version(*app, *outdated);
}

rt::Task<void> auth_event_forwarder(AppHandle app, rt::BroadcastReceiver<AuthEvent> events) {
  for (;;) {
    auto got = co_await events.recv();
    if (got.status == rt::RecvStatus::closed) co_return;
    // A receive that brings no value while the channel is open is skipped; only a closed channel
    // ends the forwarder.
    if (got.status != rt::RecvStatus::value || !got.value) continue;
    auto& event = *got.value;
    if (std::holds_alternative<auth_event::SessionExpired>(event)) {
      emit_auth_session_error(*app, SessionErrorPayload{"Session expired", true, false});
    } else if (auto* banned = std::get_if<auth_event::Banned>(&event)) {
      emit_auth_banned(*app, banned_payload(banned->info));
    } else if (auto* error = std::get_if<auth_event::SessionError>(&event)) {
      // Kinds from 4 upwards are reported directly, neither unauthorized nor transient, and start
      // no recovery.
      if (error->kind >= 4) {
        emit_auth_session_error(*app, SessionErrorPayload{error->message, false, false});
        continue;
      }
      // Looked up before the flag is taken: giving up after setting it would leave it set with no
      // task to clear it, which would block later recoveries.
      auto current = app->slot->current_api_client();
      if (!current) continue;
      bool expected = false;
      // Only the caller that changes the flag from false to true spawns the task; further errors
      // during a running recovery are absorbed by it.
      if (app->recovery_running.compare_exchange_strong(expected, true))
        rt::spawn(app->executor, session_recovery_task(app, std::move(*current)));
    } else {
      // The events not handled above tell the UI that the session is fine; the payload is the JSON
      // literal null.
      app->events->emit("auth:session-ok", "null");
    }
  }
}

}  // namespace qarvo::api_client::session
