/*
 * Builds the sign-in and registration posts, sends each through send_once, turns the answer into a
 * session with its outcome and passes both to store_guarded. The guard must be taken with
 * guard_for before the exchange starts, because store_guarded compares it with the state found
 * after the network wait. A failure at any step ends the coroutine with that step's error, so
 * nothing is stored unless the answer was parsed. Only provider_sign_in_request has a second
 * successful ending: an account is still required, and then the store step is skipped.
 */
#include "src/features/accounts/signin_requests.hpp"

#include "api_client/request.hpp"
#include "api_client/session/session_state.hpp"
#include "api_client/store/store_files.hpp"

namespace qarvo::app::accounts {

namespace {

namespace session = api_client::session;
using api_client::ApiRequest;
using codec::fail;

// Puts the already serialised text into a shared constant string, so copies of the request refer
// to the same body. The path goes through api_path here, so callers pass it starting at "/auth".
ApiRequest unauthenticated_post(std::string path, std::string body) {
  ApiRequest request;
  request.body = api_client::body::Json{std::make_shared<const std::string>(std::move(body))};
  request.method = "POST";
  request.path = api_client::api_path(path);
  request.device_info = api_client::DeviceInfoRequirement::Real;
  return request;
}

ApiError session_cleared() { return ApiError{api_client::api_error::SessionCleared{}}; }

}  // namespace

// Without a session state the generation is 0. That value is not a pass: store_guarded looks the
// state up again and fails if there still is none.
StoreGuard guard_for(const session::SessionApp& app, const ApiClient& client) {
  auto state = session::session_state(client);
  return StoreGuard{app.slot, state ? state->session_generation() : 0};
}

// The replace handler matters for text the user typed: with the default one, dump throws on
// invalid UTF-8, while here the bad bytes become U+FFFD and the request still goes out.
std::string json_body(const nlohmann::json& object) {
  return object.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// Checks run from the cheapest to the one that stores. The slot check sees whether another client
// was installed, and the generation passed to the state covers a session cleared while the client
// stayed in place.
rt::Task<codec::Result<SignInOutcome, ApiError>> store_guarded(ApiClient client, StoreGuard guard,
                                                               session::SessionAndOutcome made) {
  // A reference into made.first, so it must not be read after the move into
  // store_session_if_current below.
  const auto& profile = made.first.credentials.profile_id;
  if (!profile || !api_client::store::is_valid_profile_id(*profile))
    co_return fail(api_client::http_error("invalid profile id"));
  auto state = session::session_state(client);
  if (!state) co_return fail(session_cleared());
  // A guard without a slot is treated like an empty slot, and both end as SessionCleared.
  auto installed = guard.slot ? guard.slot->current_api_client() : std::nullopt;
  // Clients are compared by their core, so a copy of the installed client still counts as the same
  // one.
  if (!installed || installed->core != client.core) co_return fail(session_cleared());
  // Only the first half of the pair is moved away; the outcome in made.second stays intact for the
  // return.
  auto op = state->store_session_if_current(std::move(made.first), guard.generation);
  if (!co_await std::move(op)) co_return fail(session_cleared());
  co_return std::move(made.second);
}

rt::Task<codec::Result<SignInOutcome, ApiError>> login_request(ApiClient client, StoreGuard guard, std::string email,
                                                               std::string password) {
  // The email is copied, not moved, because session_from_response needs it again after the answer
  // arrives. The geohash key is sent with an explicit null.
  nlohmann::json body = {{"email", email}, {"geohash", nullptr}, {"password", std::move(password)}};
  auto request = unauthenticated_post("/auth/login", json_body(body));
  auto sent = co_await api_client::send_once(client, request);
  if (!sent) co_return fail(sent.take_error());
  auto response = session::parse_session_response(std::move(sent).value());
  if (!response) co_return fail(response.take_error());
  auto made = session::session_from_response(std::move(response).value(), email);
  if (!made) co_return fail(made.take_error());
  co_return co_await store_guarded(client, std::move(guard), std::move(made).value());
}

// The body goes out as the caller built it. The email comes separately because
// session_from_response takes it as its own argument, and nothing here checks that the two agree.
rt::Task<codec::Result<SignInOutcome, ApiError>> register_request(ApiClient client, StoreGuard guard,
                                                                  nlohmann::json body, std::string email) {
  auto request = unauthenticated_post("/auth/register", json_body(body));
  auto sent = co_await api_client::send_once(client, request);
  if (!sent) co_return fail(sent.take_error());
  auto response = session::parse_session_response(std::move(sent).value());
  if (!response) co_return fail(response.take_error());
  auto made = session::session_from_response(std::move(response).value(), email);
  if (!made) co_return fail(made.take_error());
  co_return co_await store_guarded(client, std::move(guard), std::move(made).value());
}

rt::Task<codec::Result<ProviderOutcome, ApiError>> provider_sign_in_request(ApiClient client, StoreGuard guard,
                                                                            std::string provider, std::string code,
                                                                            std::string verifier) {
  nlohmann::json body = {{"code", std::move(code)}, {"verifier", std::move(verifier)}};
  auto request = unauthenticated_post("/auth/" + provider, json_body(body));
  auto sent = co_await api_client::send_once(client, request);
  if (!sent) co_return fail(sent.take_error());
  auto answer = std::move(sent).value();
  // Only a 404 whose body is a JSON object with the code "account_required" becomes
  // AccountRequired. Any other 404 falls through to the session parser with the answer untouched.
  if (answer.status == 404) {
    // The false argument turns off exceptions, so a body that is not JSON yields a discarded value
    // instead of throwing out of the coroutine.
    auto problem = nlohmann::json::parse(answer.body, nullptr, false);
    if (!problem.is_discarded() && problem.is_object()) {
      auto code_it = problem.find("code");
      if (code_it != problem.end() && code_it->is_string() && code_it->get<std::string>() == "account_required") {
        auto email_it = problem.find("email");
        // A missing or non-text email does not spoil the outcome; it is passed on as empty.
        std::string email = email_it != problem.end() && email_it->is_string() ? email_it->get<std::string>() : "";
        co_return ProviderOutcome{AccountRequired{std::move(email)}};
      }
    }
  }
  auto made = session::parse_provider_session_response(std::move(answer));
  if (!made) co_return fail(made.take_error());
  auto stored = co_await store_guarded(client, std::move(guard), std::move(made).value());
  if (!stored) co_return fail(stored.take_error());
  co_return ProviderOutcome{std::move(stored).value()};
}

// Unlike register_request it takes no email, since the provider parser returns the session and
// outcome without one.
rt::Task<codec::Result<SignInOutcome, ApiError>> provider_register_request(ApiClient client, StoreGuard guard,
                                                                           std::string provider, nlohmann::json body) {
  auto request = unauthenticated_post("/auth/" + provider + "/register", json_body(body));
  auto sent = co_await api_client::send_once(client, request);
  if (!sent) co_return fail(sent.take_error());
  auto made = session::parse_provider_session_response(std::move(sent).value());
  if (!made) co_return fail(made.take_error());
  co_return co_await store_guarded(client, std::move(guard), std::move(made).value());
}

}  // namespace qarvo::app::accounts
