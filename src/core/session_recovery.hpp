#pragma once
// Session recovery and the "auth:" events: the application's answer to a client's auth
// events, plugged into the session layer as its `AuthEventForwarder`. A refresh that
// failed for a passing reason is retried in the background before the UI hears of it;
// what retrying cannot mend is reported at once.

#include <array>
#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "api_client/client.hpp"
#include "api_client/errors.hpp"
#include "api_client/session/install.hpp"
#include "api_client/session/session_state.hpp"
#include "codec/schema.hpp"
#include "src/core/api_error_map.hpp"
#include "src/core/app_error.hpp"

namespace qarvo::app {
inline namespace core {

// The application's error as a session judges it: the client's error converted, or one
// of the two kinds only the session knows.
struct SessionAppError {
  enum class Kind { Converted, NotSignedIn, SessionStale };
  Kind kind = Kind::Converted;
  api_client::AppErrorParts parts;  // when Converted
};
// The application's error, and its display text.
AppError session_app_error(const SessionAppError& error);
std::string session_app_error_display(const SessionAppError& error);
// An Auth error becomes NotSignedIn without a session and SessionStale without access token.
SessionAppError api_error_for_session(const api_client::ApiError& error, const api_client::ApiClient& client);
// True without access token or when it expires within 60 seconds; false when signed out.
bool session_needs_refresh(const api_client::ApiClient& client);

// The events' payloads; their field tables below are what the UI receives.
struct SessionErrorPayload {  // "auth:session-error"
  std::string message;
  bool unauthorized = false;
  bool transient = false;
};
struct BannedPayload {  // "auth:banned"
  std::string kind;     // "underage" or "profile"
  std::string message;
  std::optional<std::string> reason;
  std::optional<std::string> subReason;
  std::optional<bool> automated;  // null when the ban does not say
  std::optional<std::string> profileId;
};
struct UnsupportedVersionPayload {  // "auth:unsupported-version"
  std::string code;
  std::string message;
};
BannedPayload banned_payload(const api_client::BanInfo& info);

namespace recovery_outcome {
struct Done {};
}  // namespace recovery_outcome
using RecoveryOutcome =
    std::variant<recovery_outcome::Done, SessionErrorPayload, BannedPayload, UnsupportedVersionPayload>;
struct RecoveryRetry {
  SessionAppError error;
};
using RecoveryVerdict = std::variant<RecoveryRetry, RecoveryOutcome>;
RecoveryVerdict classify_recovery_error(SessionAppError error);

struct RecoverySchedule {
  std::chrono::nanoseconds first_wait = std::chrono::milliseconds(1500);
  std::array<std::chrono::nanoseconds, 3> waits = {std::chrono::seconds(0), std::chrono::seconds(4),
                                                   std::chrono::seconds(12)};
};

// One per process, like the `SessionApp` it serves, so its recovery flag is process-wide
// without being a global. Owned through a shared_ptr: its tasks keep it alive.
class SessionRecovery final : public api_client::session::AuthEventForwarder,
                              public std::enable_shared_from_this<SessionRecovery> {
 public:
  explicit SessionRecovery(RecoverySchedule schedule = {}) : schedule_(schedule) {}

  // Forwards the client's auth events to the UI and starts recoveries.
  std::vector<rt::TaskHandle> start(const api_client::session::AppHandle& app,
                                    const api_client::ApiClient& client) override;

  const RecoverySchedule& schedule() const { return schedule_; }
  // Set while a recovery runs: at most one at a time, whichever client failed. Cleared by
  // the recovery itself just before it reports.
  std::atomic<bool>& running() { return running_; }

  bool session_ended(const api_client::ApiClient& client) const override;
  // Marks the session `state` holds now as over; called before the UI is told, so that a
  // page that starts listening too late finds it here.
  void mark_ended(const std::shared_ptr<api_client::session::SessionState>& state);

 private:
  // The session last reported over, with a watch of it: any sign-in or sign-out since
  // changes the session and so ends the mark.
  struct Ended {
    std::weak_ptr<api_client::session::SessionState> state;
    rt::WatchReceiver<std::optional<api_client::session::Session>> watch;
  };

  RecoverySchedule schedule_;
  std::atomic<bool> running_{false};
  mutable std::mutex ended_mu_;
  std::optional<Ended> ended_;  // guarded by ended_mu_
};

// What the application plugs into `SessionApp::auth_events` at start-up.
std::shared_ptr<api_client::session::AuthEventForwarder> make_session_recovery(RecoverySchedule schedule = {});

}  // namespace core
}  // namespace qarvo::app

namespace qarvo::codec {

template <>
struct Record<app::SessionErrorPayload> {
  using P = app::SessionErrorPayload;
  static constexpr std::string_view name = "SessionErrorPayload";
  static constexpr auto fields = std::tuple{field("message", &P::message, Presence::required),
                                            field("unauthorized", &P::unauthorized, Presence::required),
                                            field("transient", &P::transient, Presence::required)};
};

// Every key is written; what the ban does not say is null.
template <>
struct Record<app::BannedPayload> {
  using P = app::BannedPayload;
  static constexpr std::string_view name = "BannedPayload";
  static constexpr Absent absent = Absent::null;
  static constexpr auto fields = std::tuple{
      field("kind", &P::kind, Presence::required),           field("message", &P::message, Presence::required),
      field("reason", &P::reason, Presence::optional),       field("subReason", &P::subReason, Presence::optional),
      field("automated", &P::automated, Presence::optional), field("profileId", &P::profileId, Presence::optional)};
};

template <>
struct Record<app::UnsupportedVersionPayload> {
  using P = app::UnsupportedVersionPayload;
  static constexpr std::string_view name = "UnsupportedVersionPayload";
  static constexpr auto fields =
      std::tuple{field("code", &P::code, Presence::required), field("message", &P::message, Presence::required)};
};

}  // namespace qarvo::codec
