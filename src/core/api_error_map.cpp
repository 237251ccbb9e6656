/*
 * Turns the client library's flat error parts into the matching alternative of AppError, copying
 * just the fields that alternative holds. app_error_of first has the library describe its error,
 * then passes the parts on.
 */
#include "src/core/api_error_map.hpp"

namespace qarvo::app {
inline namespace core {

AppError to_app_error(const api_client::AppErrorParts& p) {
  using Kind = api_client::AppErrorParts::Kind;
  switch (p.kind) {
    case Kind::Http: return {app_error::Http{p.text}};
    case Kind::Connect: return {app_error::Connect{p.text}};
    case Kind::Auth: return {app_error::Auth{p.text}};
    case Kind::Api: return {app_error::Api{p.status, p.code, p.message}};
    case Kind::Unauthorized: return {app_error::Unauthorized{p.code, p.message}};
    case Kind::Banned:
      // An unset automated flag becomes false, while the other optional fields stay optional.
      return {
          app_error::Banned{p.ban_kind, p.message, p.reason, p.sub_reason, p.automated.value_or(false), p.profile_id}};
    case Kind::RateLimited: return {app_error::RateLimited{}};
    case Kind::RequestBlocked: return {app_error::RequestBlocked{}};
    case Kind::NetworkBlocked: return {app_error::NetworkBlocked{}};
    case Kind::SessionCleared: return {app_error::SessionCleared{}};
  }
  // Reached only by a kind outside the listed cases; its text is kept as an Http error.
  return {app_error::Http{p.text}};
}

AppError app_error_of(const api_client::ApiError& error) {
  return to_app_error(api_client::app_error_from_api_error(error));
}

}  // namespace core
}  // namespace qarvo::app
