#pragma once
// The one error of the app commands: what a failing command answers to the UI (its
// JSON form) and what the native side writes to standard error (its text form).

#include "codec/json_document.hpp"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

namespace qarvo::app {
inline namespace core {

namespace app_error {
struct Http {
  std::string text;
};
struct Connect {
  std::string text;
};
struct Auth {
  std::string text;
};
struct NotSignedIn {};
struct SessionStale {};
struct Api {
  std::uint16_t status = 0;
  std::string code;
  std::string message;
};
struct MediaRejected {
  std::uint16_t status = 0;
  std::string reason;
  std::optional<std::string> detail;
};
struct Media {
  std::string text;
};
struct Unauthorized {
  std::string code;
  std::string message;
};
struct Banned {
  std::string kind;  // "underage" or "profile"
  std::string message;
  std::optional<std::string> reason;
  std::optional<std::string> sub_reason;
  bool automated = false;
  std::optional<std::string> profile_id;
};
struct RateLimited {};
struct RequestBlocked {};
struct NetworkBlocked {};
struct SessionCleared {};
struct NotInitialized {};
struct Backup {
  std::string text;
};
struct TokenExpired {};
struct SignUpLimitReached {};
}  // namespace app_error

struct AppError {
  // The alternatives are in the order of the kinds the UI knows.
  using Value =
      std::variant<app_error::Http, app_error::Connect, app_error::Auth, app_error::NotSignedIn,
                   app_error::SessionStale, app_error::Api, app_error::MediaRejected, app_error::Media,
                   app_error::Unauthorized, app_error::Banned, app_error::RateLimited, app_error::RequestBlocked,
                   app_error::NetworkBlocked, app_error::SessionCleared, app_error::NotInitialized, app_error::Backup,
                   app_error::TokenExpired, app_error::SignUpLimitReached>;
  Value value;

  template <class K>
  bool is() const {
    return std::holds_alternative<K>(value);
  }
};

// "Http", "NotInitialized", ...
std::string_view app_error_kind_name(const AppError& error);
// Every kind, in the order of the alternatives.
std::span<const std::string_view> app_error_kinds();
// {"kind": K} or {"kind": K, "message": ...}; record payloads as objects with sorted keys.
nlohmann::json app_error_to_json(const AppError& error);
std::string app_error_display(const AppError& error);

// MessagePack failures keep only their one-line text.
AppError http_error_from_msgpack_encode(std::string_view message);
AppError media_error_from_msgpack_encode(std::string_view message);
AppError auth_error_from_msgpack_encode(std::string_view message);
AppError auth_error_from_msgpack_decode(std::string_view message);

}  // namespace core
}  // namespace qarvo::app
