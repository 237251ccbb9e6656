/*
 * Maps client errors to the application's error type: app_error_of first flattens an ApiError into
 * AppErrorParts, then to_app_error builds the variant for its kind.
 */
#include "api_client/app_bridge.hpp"

namespace qarvo::api_client {

app::AppError to_app_error(const AppErrorParts& p) {
  namespace out = app::app_error;
  using Kind = AppErrorParts::Kind;
  switch (p.kind) {
    case Kind::Http: return {out::Http{p.text}};
    case Kind::Connect: return {out::Connect{p.text}};
    case Kind::Auth: return {out::Auth{p.text}};
    case Kind::Api: return {out::Api{p.status, p.code, p.message}};
    case Kind::Unauthorized: return {out::Unauthorized{p.code, p.message}};
    case Kind::Banned:
      // An absent automated flag counts as false here; the optional texts are handed on as they
      // are.
      return {out::Banned{p.ban_kind, p.message, p.reason, p.sub_reason, p.automated.value_or(false), p.profile_id}};
    case Kind::RateLimited: return {out::RateLimited{}};
    case Kind::RequestBlocked: return {out::RequestBlocked{}};
    case Kind::NetworkBlocked: return {out::NetworkBlocked{}};
    case Kind::SessionCleared: return {out::SessionCleared{}};
  }
  // A kind outside the cases above still gives an error, as Http with its text.
  return {out::Http{p.text}};
}

app::AppError app_error_of(const ApiError& error) { return to_app_error(app_error_from_api_error(error)); }

}  // namespace qarvo::api_client
