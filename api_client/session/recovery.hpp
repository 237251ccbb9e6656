#pragma once
// Session recovery and the "auth:" events. A refresh that failed for a passing reason is
// retried in the background before the UI hears of it; what retrying cannot mend is
// reported at once.

#include <optional>
#include <string>
#include <variant>

#include "api_client/app_bridge.hpp"
#include "api_client/errors.hpp"
#include "api_client/session/install.hpp"

namespace qarvo::api_client::session {

// The application's error as the session layer produces it: the client library's
// conversion, or one of the two session-aware kinds.
struct SessionAppError {
  enum class Kind { Converted, NotSignedIn, SessionStale };
  Kind kind = Kind::Converted;
  AppErrorParts parts;  // when Converted
};
// The application's error, and its display text.
app::AppError session_app_error(const SessionAppError& error);
std::string session_app_error_display(const SessionAppError& error);
// An Auth error becomes NotSignedIn without a session and SessionStale without access token.
SessionAppError api_error_for_session(const ApiError& error, const ApiClient& client);
// True without access token or when it expires within 60 seconds; false when signed out.
bool session_needs_refresh(const ApiClient& client);

struct SessionErrorPayload {
  std::string message;
  bool unauthorized = false;
  bool transient = false;
};
struct BannedPayload {
  std::string kind;  // "underage" or "profile"
  std::string message;
  std::optional<std::string> reason;
  std::optional<std::string> subReason;
  std::optional<bool> automated;  // null when the ban does not say
  std::optional<std::string> profileId;
};
struct UnsupportedVersionPayload {
  std::string code;
  std::string message;
};
std::string session_error_json(const SessionErrorPayload& payload);
std::string banned_json(const BannedPayload& payload);
std::string unsupported_version_json(const UnsupportedVersionPayload& payload);
BannedPayload banned_payload(const BanInfo& info);

bool emit_auth_session_error(const SessionApp& app, const SessionErrorPayload& payload);
bool emit_auth_banned(const SessionApp& app, const BannedPayload& payload);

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

// Started only by the forwarder after it switched the recovery flag on; clears it at its end.
rt::Task<void> session_recovery_task(AppHandle app, ApiClient client);
// Turns a client's auth events into UI events and recoveries.
rt::Task<void> auth_event_forwarder(AppHandle app, rt::BroadcastReceiver<AuthEvent> events);

}  // namespace qarvo::api_client::session
