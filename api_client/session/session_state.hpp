#pragma once
// The session part of every client: the current session, its watch, the auth events,
// the app-active flag, and the refreshes that keep the access token usable.
//
// Lock order: refresh lock, then session lock, then the back-off mutex. The session lock
// is never held across a network exchange and the back-off mutex never across a wait.
// Every refresh of a client passes the one refresh lock, the forced one included, so two
// refreshes never send the same refresh token at once.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "api_client/client.hpp"
#include "api_client/errors.hpp"
#include "api_client/session/claims.hpp"
#include "codec/result.hpp"
#include "runtime/channel.hpp"
#include "runtime/clock.hpp"
#include "runtime/sync.hpp"

namespace qarvo::api_client::session {

// The program's leveled log. Without a sink the records are dropped.
class LogSink {
 public:
  virtual ~LogSink() = default;
  virtual void warning(std::string_view text) = 0;
};

// Where a session takes its time from and writes its records.
struct SessionEnv {
  rt::Clock* clock = &rt::system_clock();
  std::shared_ptr<LogSink> log;
};

namespace auth_event {
struct SessionExpired {
  bool operator==(const SessionExpired&) const = default;
};
struct Banned {
  BanInfo info;
  bool operator==(const Banned&) const = default;
};
struct SessionError {
  std::string message;
  std::uint8_t kind = 0;
  bool operator==(const SessionError&) const = default;
};
struct SessionOk {
  bool operator==(const SessionOk&) const = default;
};
}  // namespace auth_event
using AuthEvent =
    std::variant<auth_event::SessionExpired, auth_event::Banned, auth_event::SessionError, auth_event::SessionOk>;

// 0 network, 1 block page, 2 rate limited, 3 API error document, 4 anything else.
std::uint8_t session_error_kind(const ApiError& error);

struct RefreshBackoff {
  std::optional<rt::Clock::Instant> until;
  std::uint32_t failures = 0;
  bool refresh_failed = false;
  bool outdated = false;
};
bool refresh_backoff_blocked(const RefreshBackoff& backoff, rt::Clock::Instant now);
void record_refresh_failure(RefreshBackoff& backoff, const ApiError& error, rt::Clock::Instant now);
// 5, 15, 30, then 60 seconds, by the failures before this one.
rt::Clock::Duration refresh_backoff_delay(std::uint32_t failures);

class SessionState final : public SessionSeam {
 public:
  SessionState(std::optional<Session> initial, SessionEnv env);

  // Binds the state to the client core it refreshes through (done by `new_session_client`).
  void bind(const std::shared_ptr<ClientCore>& core) { core_ = core; }

  // SessionSeam: the proactive refresh, the reactive refresh after a 401, the token for a resend.
  rt::Task<codec::Result<AccessToken, ApiError>> fresh_access_token() override;
  rt::Task<bool> reactive_refresh(const AccessToken& sent) override;
  rt::Task<codec::Result<AccessToken, ApiError>> access_token_for_request(const AccessToken& previous) override;

  rt::Task<codec::Result<std::optional<std::string>, ApiError>> session_profile_id();
  // One refresh attempt; the caller holds the refresh lock. True when a session was stored.
  rt::Task<bool> run_refresh(std::string_view label);
  rt::Task<codec::Result<SignInOutcome, ApiError>> refresh_session_request(std::optional<std::string> geohash);
  // The forced refresh: no back-off, no record, no event of its own; under the refresh lock.
  rt::Task<codec::Result<SignInOutcome, ApiError>> refresh_session();
  rt::Task<bool> store_session_if_current(Session session, std::uint64_t expected_generation);
  std::uint64_t session_generation() const { return generation_.load(); }
  rt::Task<void> clear_session();
  void set_client_active_flag(bool active);
  bool client_is_active() const { return active_tx_.borrow(); }
  rt::Task<void> update_session_email(std::string email);

  // The session as last published, without waiting.
  std::optional<Session> current_session() const { return session_tx_.borrow(); }
  rt::WatchReceiver<std::optional<Session>> session_watch() const { return session_tx_.subscribe(); }
  rt::WatchReceiver<bool> active_watch() const { return active_tx_.subscribe(); }
  rt::BroadcastReceiver<AuthEvent> subscribe_events() const { return events_tx_.subscribe(); }
  RefreshBackoff backoff() const;
  const SessionEnv& env() const { return env_; }

 private:
  std::uint64_t unix_now() const;
  bool is_fresh(const std::optional<Session>& session) const;
  ApiClient sender() const;
  void broadcast(AuthEvent event) { events_tx_.send(std::move(event)); }

  SessionEnv env_;
  std::weak_ptr<ClientCore> core_;
  rt::WatchSender<std::optional<Session>> session_tx_;
  rt::BroadcastSender<AuthEvent> events_tx_;
  rt::WatchSender<bool> active_tx_{true};
  rt::AsyncRwLock session_lock_;
  std::optional<Session> session_;  // guarded by session_lock_
  std::atomic<std::uint64_t> generation_{0};
  rt::AsyncMutex refresh_lock_;
  mutable std::mutex backoff_mu_;
  RefreshBackoff backoff_;  // guarded by backoff_mu_
};

// A client whose session layer is a new `SessionState` holding `session`.
codec::Result<ApiClient, ApiError> new_session_client(rt::Executor blocking, DeviceInfo info,
                                                      std::optional<Session> session, SessionEnv env,
                                                      ClientOptions options = {});
// The client's session state; null for a client built without one.
std::shared_ptr<SessionState> session_state(const ApiClient& client);

// `clear_session`, then the signing key forgotten. Nothing goes to the service.
rt::Task<void> sign_out(const ApiClient& client);

}  // namespace qarvo::api_client::session
