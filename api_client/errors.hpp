#pragma once
// The one error of the service API client, and how answers and transport failures
// become it. Every function here is pure: no state, no failure of its own.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include "codec/text.hpp"

#include "net/http.hpp"

namespace qarvo::api_client {

enum class TimeoutKind : std::uint8_t {
  UploadStalled = 0,
  NoResponse = 1,
  ResponseStalled = 2,
  TransferTooSlow = 3,
};
std::string_view timeout_kind_text(TimeoutKind kind);

enum class EdgeBlock : std::uint8_t { Cloudflare = 0, NetworkEdge = 1 };
std::string_view edge_block_text(EdgeBlock block);

enum class BanKind : std::uint8_t { Profile = 0, Underage = 1 };

struct BanInfo {
  std::string message;
  std::optional<std::string> reason;
  std::optional<std::string> sub_reason;
  std::optional<std::string> profile_id;
  BanKind kind = BanKind::Profile;
  std::optional<bool> automated;
  bool operator==(const BanInfo&) const = default;
};
// "Underage: <message>" / "Profile: <message>"
std::string ban_info_text(const BanInfo& info);

namespace api_error {
struct Http {
  std::string text;
  bool operator==(const Http&) const = default;
};
struct Connect {
  std::string text;
  bool operator==(const Connect&) const = default;
};
struct Timeout {
  TimeoutKind kind;
  bool operator==(const Timeout&) const = default;
};
struct Auth {
  std::string text;
  bool operator==(const Auth&) const = default;
};
struct Api {
  std::string code;
  std::string message;
  std::uint16_t status = 0;
  bool operator==(const Api&) const = default;
};
struct Unauthorized {
  std::string code;
  std::string message;
  bool operator==(const Unauthorized&) const = default;
};
struct Banned {
  BanInfo info;
  bool operator==(const Banned&) const = default;
};
struct RateLimited {
  bool operator==(const RateLimited&) const = default;
};
struct Blocked {
  EdgeBlock by;
  bool operator==(const Blocked&) const = default;
};
struct InvalidRequest {
  std::string text;
  bool operator==(const InvalidRequest&) const = default;
};
struct SessionCleared {
  bool operator==(const SessionCleared&) const = default;
};
struct MediaTooLarge {
  std::uint64_t limit = 0;
  bool operator==(const MediaTooLarge&) const = default;
};
}  // namespace api_error

struct ApiError {
  // Alternatives in the order of the kinds (Http is 0, MediaTooLarge 11).
  using Value = std::variant<api_error::Http, api_error::Connect, api_error::Timeout, api_error::Auth, api_error::Api,
                             api_error::Unauthorized, api_error::Banned, api_error::RateLimited, api_error::Blocked,
                             api_error::InvalidRequest, api_error::SessionCleared, api_error::MediaTooLarge>;
  Value value;

  template <class K>
  bool is() const {
    return std::holds_alternative<K>(value);
  }
  template <class K>
  const K& as() const {
    return std::get<K>(value);
  }
  bool operator==(const ApiError&) const = default;
};

inline ApiError http_error(std::string text) { return {api_error::Http{std::move(text)}}; }
inline ApiError auth_error(std::string text) { return {api_error::Auth{std::move(text)}}; }
inline ApiError invalid_request(std::string text) { return {api_error::InvalidRequest{std::move(text)}}; }

// The kind's whole display text ("timed out: no response in time", ...).
std::string api_error_display(const ApiError& error);

// `text` in double quotes with the escapes of a debugging display.
using codec::text::debug_quoted;

// Who answered in place of the API, if anyone.
std::optional<EdgeBlock> classify_edge_block(std::uint16_t status, std::string_view body);

// A service answer as received: any status, the body as text.
struct ServiceAnswer {
  std::uint16_t status = 0;
  std::string body;
};
// The answer unchanged, or Blocked when it is a block page.
std::variant<ServiceAnswer, ApiError> check_edge_block(std::uint16_t status, std::string body);

// The error for an answer outside 2xx: block page, ban, 401, 429, or Api.
ApiError parse_api_problem(std::uint16_t status, std::string_view body);
inline ApiError api_error_from_response(std::uint16_t status, std::string_view body) {
  return parse_api_problem(status, body);
}

// A failure of the HTTP client itself: Connect, Timeout (by phase) or Http.
ApiError api_error_from_http_error(net::HttpError error);

// What the application shows for an ApiError. Mirrors the application's own error
// kinds one to one, so the app maps this onto its AppError without losing anything.
struct AppErrorParts {
  enum class Kind {
    Http,
    Connect,
    Auth,
    Api,
    Unauthorized,
    Banned,
    RateLimited,
    RequestBlocked,
    NetworkBlocked,
    SessionCleared,
  };
  Kind kind = Kind::Http;
  std::string text;          // Http, Connect, Auth
  std::uint16_t status = 0;  // Api
  std::string code;          // Api, Unauthorized
  std::string message;       // Api, Unauthorized, Banned
  std::string ban_kind;      // Banned: "underage" or "profile"
  std::optional<std::string> reason, sub_reason, profile_id;
  std::optional<bool> automated;
};
AppErrorParts app_error_from_api_error(const ApiError& error);

}  // namespace qarvo::api_client
