/*
 * Holds one client's session and keeps its access token usable by exchanging the refresh token at
 * /auth/refresh. Callers enter through fresh_access_token or, for a token already sent,
 * reactive_refresh; both reach run_refresh under the refresh lock, which sends through
 * refresh_session_request and stores through store_session_if_current. The session, its generation
 * number and the back-off record are shared state: clear_session raises the generation, so the
 * answer to an exchange begun earlier is discarded. Session changes are published on a watch,
 * while failures and recoveries go out as auth events.
 */
#include "api_client/session/session_state.hpp"

#include <chrono>

#include "api_client/client.hpp"
#include "api_client/request.hpp"
#include "codec/text.hpp"

namespace qarvo::api_client::session {

using namespace std::chrono_literals;

std::uint8_t session_error_kind(const ApiError& error) {
  if (error.is<api_error::Http>() || error.is<api_error::Connect>() || error.is<api_error::Timeout>()) return 0;
  if (error.is<api_error::Blocked>()) return 1;
  if (error.is<api_error::RateLimited>()) return 2;
  if (error.is<api_error::Api>()) return 3;
  return 4;
}

rt::Clock::Duration refresh_backoff_delay(std::uint32_t failures) {
  switch (failures) {
    case 0: return 5s;
    case 1: return 15s;
    case 2: return 30s;
    default: return 60s;
  }
}

// An outdated client is blocked whatever the time, until a session is stored or cleared. Otherwise
// the block ends exactly at `until`, since the comparison is strict.
bool refresh_backoff_blocked(const RefreshBackoff& backoff, rt::Clock::Instant now) {
  if (backoff.outdated) return true;
  return backoff.until && now < *backoff.until;
}

void record_refresh_failure(RefreshBackoff& backoff, const ApiError& error, rt::Clock::Instant now) {
  // The delay is taken before the count rises: the first failure finds 0 and waits 5 s, the second
  // finds 1 and waits 15 s, the fourth and later wait 60 s.
  backoff.until = now + refresh_backoff_delay(backoff.failures);
  // Saturates, because a wrap to 0 would bring the delay back down to 5 s.
  if (backoff.failures != UINT32_MAX) ++backoff.failures;
  backoff.outdated = error.is<api_error::Api>() && error.as<api_error::Api>().code == kClientOutdatedCode;
}

// Members are initialized in declaration order, so session_tx_ copies `initial` before session_
// moves from it. Declaring session_ ahead of session_tx_ would start the watch with a moved-from
// value.
SessionState::SessionState(std::optional<Session> initial, SessionEnv env)
    : env_(std::move(env)),
      session_tx_(initial),
      events_tx_(rt::broadcast_channel<AuthEvent>(16).first),
      session_(std::move(initial)) {}

std::uint64_t SessionState::unix_now() const {
  auto secs = std::chrono::floor<std::chrono::seconds>(env_.clock->system_now().time_since_epoch()).count();
  return secs < 0 ? 0 : static_cast<std::uint64_t>(secs);
}

// A token must have at least 60 seconds left: at time 1000 an expiry of 1060 is fresh and 1059 is
// not. No session or no token counts as not fresh.
bool SessionState::is_fresh(const std::optional<Session>& session) const {
  return session && session->token && session->token->expires_at >= unix_now() + 60;
}

ApiClient SessionState::sender() const {
  // The refresh goes without a session layer: no bearer token, no reactive handling.
  return ApiClient{core_.lock(), nullptr};
}

RefreshBackoff SessionState::backoff() const {
  std::lock_guard lock(backoff_mu_);
  return backoff_;
}

rt::Task<codec::Result<AccessToken, ApiError>> SessionState::fresh_access_token() {
  bool fresh = false;
  {
    auto guard = co_await session_lock_.read();
    if (!session_) co_return codec::fail(auth_error("not signed in"));
    fresh = is_fresh(session_);
  }
  if (!fresh) {
    auto refresh = co_await refresh_lock_.lock();
    bool run = false;
    {
      auto guard = co_await session_lock_.read();
      if (!session_) co_return codec::fail(auth_error("not signed in"));
      // Checked again because another caller may have refreshed while this one waited for the
      // refresh lock; without this, each waiter would start its own exchange.
      run = !is_fresh(session_);
    }
    if (run) co_await run_refresh("proactive");
  }
  // The result of run_refresh is ignored on purpose of this read: whatever token is held now is
  // returned, so a failed or blocked refresh still yields the old one. Only a missing session or
  // token is an error.
  auto guard = co_await session_lock_.read();
  if (!session_ || !session_->token) co_return codec::fail(auth_error("not signed in"));
  co_return AccessToken{session_->token->session_id, session_->credentials.profile_id};
}

rt::Task<codec::Result<AccessToken, ApiError>> SessionState::access_token_for_request(const AccessToken& previous) {
  auto profile = previous.profile_id;
  auto next = co_await fresh_access_token();
  if (!next) co_return next;
  // The user may have signed out and in as someone else meanwhile; a request made for one profile
  // must not go out with another's token.
  if (next.value().profile_id != profile) co_return codec::fail(ApiError{api_error::SessionCleared{}});
  co_return next;
}

rt::Task<bool> SessionState::reactive_refresh(const AccessToken& sent) {
  const std::string sent_token = sent.token;
  auto refresh = co_await refresh_lock_.lock();
  {
    auto guard = co_await session_lock_.read();
    if (!session_) co_return false;
    if (!session_->token) co_return true;
    // A different token means that another refresh has already replaced the one sent, so the
    // caller gets true without a second exchange.
    if (session_->token->session_id != sent_token) co_return true;
  }
  co_return co_await run_refresh("reactive");
}

rt::Task<codec::Result<std::optional<std::string>, ApiError>> SessionState::session_profile_id() {
  auto guard = co_await session_lock_.read();
  if (!session_) co_return codec::fail(auth_error("not signed in"));
  co_return session_->credentials.profile_id;
}

rt::Task<bool> SessionState::run_refresh(std::string_view label_view) {
  const std::string label(label_view);
  {
    std::lock_guard lock(backoff_mu_);
    if (refresh_backoff_blocked(backoff_, env_.clock->now())) co_return false;
  }
  auto result = co_await refresh_session_request(std::nullopt);
  if (result) co_return true;
  const ApiError error = result.take_error();
  if (env_.log) env_.log->warning(label + " token refresh failed: " + api_error_display(error));
  {
    std::lock_guard lock(backoff_mu_);
    record_refresh_failure(backoff_, error, env_.clock->now());
  }
  // These two errors end the session. It is cleared before the event goes out, so a listener that
  // reads the session finds it gone; clearing also wipes the failure recorded just above.
  if (error.is<api_error::Banned>()) {
    co_await clear_session();
    broadcast(auth_event::Banned{error.as<api_error::Banned>().info});
  } else if (error.is<api_error::Unauthorized>()) {
    co_await clear_session();
    broadcast(auth_event::SessionExpired{});
  } else {
    bool signed_in = false;
    {
      auto guard = co_await session_lock_.read();
      signed_in = session_.has_value();
    }
    // Reported only while a session remains and the app is active. refresh_failed remembers that
    // the error was announced, so that the next stored session is answered with SessionOk.
    if (signed_in && client_is_active()) {
      {
        std::lock_guard lock(backoff_mu_);
        backoff_.refresh_failed = true;
      }
      broadcast(auth_event::SessionError{api_error_display(error), session_error_kind(error)});
    }
  }
  co_return false;
}

rt::Task<codec::Result<SignInOutcome, ApiError>> SessionState::refresh_session_request(
    std::optional<std::string> geohash) {
  std::string email, refresh_token;
  std::uint64_t generation = 0;
  {
    auto guard = co_await session_lock_.read();
    if (!session_) co_return codec::fail(auth_error("not signed in"));
    email = session_->credentials.email;
    refresh_token = session_->credentials.auth_token;
    // Read under the same lock as the credentials, so the number belongs to exactly this refresh
    // token. The lock is released before the exchange starts.
    generation = generation_.load();
  }
  ApiClient client = sender();
  // core_ is a weak pointer, so it is null before bind and after the core has been destroyed.
  if (!client.core) co_return codec::fail(auth_error("not signed in"));
  // Members in key order, as the service's JSON writer would put them.
  std::string body = "{\"geohash\":";
  if (geohash) codec::text::append_json_string(body, *geohash);
  else body += "null";
  body += ",\"refreshToken\":";
  codec::text::append_json_string(body, refresh_token);
  body += '}';
  auto op = exchange_json<SessionResponse>(client, "POST", api_path("/auth/refresh"), std::move(body),
                                           DeviceInfoRequirement::Real, &read_session_response);
  auto answer = co_await std::move(op);
  if (!answer) co_return codec::fail(answer.take_error());
  auto built = session_from_response(std::move(answer).value(), email);
  if (!built) co_return codec::fail(built.take_error());
  auto [new_session, outcome] = std::move(built).value();
  // False when clear_session ran during the exchange; storing the answer then would sign the user
  // back in.
  if (!co_await store_session_if_current(std::move(new_session), generation))
    co_return codec::fail(ApiError{api_error::SessionCleared{}});
  co_return std::move(outcome);
}

rt::Task<codec::Result<SignInOutcome, ApiError>> SessionState::refresh_session() {
  auto refresh = co_await refresh_lock_.lock();
  co_return co_await refresh_session_request(std::nullopt);
}

rt::Task<bool> SessionState::store_session_if_current(Session session, std::uint64_t expected_generation) {
  {
    auto guard = co_await session_lock_.write();
    // Compared under the write lock, which clear_session also takes, so no sign-out can slip in
    // between the check and the store. Storing leaves the generation unchanged; only clearing
    // raises it.
    if (generation_.load() != expected_generation) co_return false;
    session_ = std::move(session);
    session_tx_.send(session_);
  }
  bool was_failed = false;
  {
    std::lock_guard lock(backoff_mu_);
    backoff_.until.reset();
    backoff_.failures = 0;
    was_failed = backoff_.refresh_failed;
    backoff_.refresh_failed = false;
    backoff_.outdated = false;
  }
  // Sent after both locks are released, and only if a SessionError was announced earlier; routine
  // refreshes stay silent.
  if (was_failed) broadcast(auth_event::SessionOk{});
  co_return true;
}

rt::Task<void> SessionState::clear_session() {
  auto guard = co_await session_lock_.write();
  // Raised even when no session is held, which invalidates every exchange still under way.
  ++generation_;
  session_.reset();
  session_tx_.send(std::nullopt);
  std::lock_guard lock(backoff_mu_);
  backoff_ = RefreshBackoff{};
}

void SessionState::set_client_active_flag(bool active) {
  bool old = true;
  active_tx_.send_modify([&](bool& v) {
    old = v;
    v = active;
  });
  // Only the change from inactive to active lifts the wait, so repeated calls with true cannot
  // defeat the back-off. The outdated and refresh_failed flags survive.
  if (active && !old) {
    std::lock_guard lock(backoff_mu_);
    backoff_.until.reset();
    backoff_.failures = 0;
  }
}

rt::Task<void> SessionState::update_session_email(std::string email) {
  auto guard = co_await session_lock_.write();
  if (!session_) co_return;
  session_->credentials.email = std::move(email);
  session_tx_.send(session_);
}

codec::Result<ApiClient, ApiError> new_session_client(rt::Executor blocking, DeviceInfo info,
                                                      std::optional<Session> session, SessionEnv env,
                                                      ClientOptions options) {
  auto state = std::make_shared<SessionState>(std::move(session), std::move(env));
  auto client = new_api_client(std::move(blocking), std::move(info), state, std::move(options));
  if (!client) return client;
  // The client needs the state to be built and the state needs the client's core, so binding comes
  // last. Until then a refresh fails as not signed in.
  state->bind(client.value().core);
  return client;
}

std::shared_ptr<SessionState> session_state(const ApiClient& client) {
  return std::dynamic_pointer_cast<SessionState>(client.session);
}

rt::Task<void> sign_out(const ApiClient& client) {
  // The session goes first, so a refresh in flight can no longer store its answer. The signing key
  // is forgotten even for a client without session state.
  if (auto state = session_state(client)) co_await state->clear_session();
  co_await forget_signing_key(client);
}

}  // namespace qarvo::api_client::session
