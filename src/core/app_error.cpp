/*
 * Gives an AppError its three outward forms: a kind name, a JSON object and a line of text. The
 * name comes from the position of the held alternative in the variant, while the JSON and the text
 * visit the alternative itself. The functions at the end wrap MessagePack failure texts in the
 * Http, Media or Auth alternative.
 */
#include "src/core/app_error.hpp"

#include <type_traits>

namespace qarvo::app {
inline namespace core {

namespace {

// Joins several lambdas into one visitor by inheriting each one's call operator; std::visit then
// picks by ordinary overload resolution.
template <class... F>
struct Overload : F... {
  using F::operator()...;
};
// Lets the lambda types be deduced from the braces, since they cannot be written out.
template <class... F>
Overload(F...) -> Overload<F...>;

// An empty optional becomes JSON null, so its key is still present in the object.
nlohmann::json opt(const std::optional<std::string>& v) { return v ? nlohmann::json(*v) : nlohmann::json(nullptr); }

// Indexed by variant position, so the order must be that of AppError::Value: Api is the sixth
// alternative, index 5, and finds "Api".
constexpr std::string_view kNames[] = {
    "Http",           "Connect",        "Auth",           "NotSignedIn", "SessionStale", "Api",
    "MediaRejected",  "Media",          "Unauthorized",   "Banned",      "RateLimited",  "RequestBlocked",
    "NetworkBlocked", "SessionCleared", "NotInitialized", "Backup",      "TokenExpired", "SignUpLimitReached"};
// Checks only the number of names. Two names swapped would still compile and report the wrong
// kind.
static_assert(std::size(kNames) == std::variant_size_v<AppError::Value>);

}  // namespace

std::string_view app_error_kind_name(const AppError& error) { return kNames[error.value.index()]; }

std::span<const std::string_view> app_error_kinds() { return kNames; }

nlohmann::json app_error_to_json(const AppError& error) {
  using namespace app_error;
  nlohmann::json out = nlohmann::json::object();
  out["kind"] = std::string(app_error_kind_name(error));
  // The typed lambdas win over the generic one at the end, which takes the rest and adds no
  // "message". A new alternative with a payload therefore compiles without its own lambda but
  // loses its payload in the JSON.
  std::visit(Overload{
                 [&](const Http& e) { out["message"] = e.text; },
                 [&](const Connect& e) { out["message"] = e.text; },
                 [&](const Auth& e) { out["message"] = e.text; },
                 [&](const Media& e) { out["message"] = e.text; },
                 [&](const Backup& e) { out["message"] = e.text; },
                 [&](const Api& e) {
                   out["message"] = {{"status", e.status}, {"code", e.code}, {"message", e.message}};
                 },
                 [&](const MediaRejected& e) {
                   out["message"] = {{"status", e.status}, {"reason", e.reason}, {"detail", opt(e.detail)}};
                 },
                 [&](const Unauthorized& e) {
                   out["message"] = {{"code", e.code}, {"message", e.message}};
                 },
                 [&](const Banned& e) {
                   out["message"] = {{"kind", e.kind},           {"message", e.message},
                                     {"reason", opt(e.reason)},  {"subReason", opt(e.sub_reason)},
                                     {"automated", e.automated}, {"profileId", opt(e.profile_id)}};
                 },
                 [](const auto&) {},
             },
             error.value);
  return out;
}

std::string app_error_display(const AppError& error) {
  using namespace app_error;
  // There is no generic lambda here, so a new alternative fails to compile until it gets a text.
  // Each branch must return the same type, which is why the plain literals are wrapped in
  // std::string.
  return std::visit(
      Overload{
          [](const Http& e) { return "HTTP error: " + e.text; },
          [](const Connect& e) { return "Could not connect: " + e.text; },
          [](const Auth& e) { return "Auth error: " + e.text; },
          [](const NotSignedIn&) { return std::string("Not signed in"); },
          [](const SessionStale&) { return std::string("Could not refresh the session"); },
          [](const Api& e) { return "API error " + std::to_string(e.status) + " " + e.code + ": " + e.message; },
          [](const MediaRejected& e) {
            auto head = "Media rejected (" + std::to_string(e.status) + "): " + e.reason;
            // Status 415, reason "type" and detail "gif" read "Media rejected (415): type: gif";
            // without a detail the text ends after the reason.
            return e.detail ? head + ": " + *e.detail : head;
          },
          [](const Media& e) { return "Media error: " + e.text; },
          [](const Unauthorized& e) { return "Unauthorized (" + e.code + "): " + e.message; },
          [](const Banned& e) { return "Banned (" + e.kind + "): " + e.message; },
          [](const RateLimited&) { return std::string("Rate limited"); },
          [](const RequestBlocked&) { return std::string("Request blocked by Cloudflare"); },
          [](const NetworkBlocked&) { return std::string("Request blocked before it reached the server"); },
          [](const SessionCleared&) { return std::string("Signed out while the request was in flight"); },
          [](const NotInitialized&) { return std::string("ApiClient not initialized"); },
          [](const Backup& e) { return "Backup error: " + e.text; },
          [](const TokenExpired&) { return std::string("Session token expired"); },
          [](const SignUpLimitReached&) { return std::string("Sign-up limit reached"); },
      },
      error.value);
}

AppError http_error_from_msgpack_encode(std::string_view m) { return AppError{app_error::Http{std::string(m)}}; }
AppError media_error_from_msgpack_encode(std::string_view m) { return AppError{app_error::Media{std::string(m)}}; }
AppError auth_error_from_msgpack_encode(std::string_view m) { return AppError{app_error::Auth{std::string(m)}}; }
AppError auth_error_from_msgpack_decode(std::string_view m) { return AppError{app_error::Auth{std::string(m)}}; }

}  // namespace core
}  // namespace qarvo::app
