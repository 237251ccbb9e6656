/*
 * Carries out the account commands the UI calls by name, listed at the end in one table. A call's
 * arguments are decoded through the `Record` tables into a small struct, and a free coroutine then
 * takes the current client, talks to the service or the store, and answers JSON or an AppError.
 * Sign-ins take a store guard before they wait, put the session in the client, then persist it.
 * External sign-in needs an order of calls: begin leaves a pending entry with the verifier, which
 * sign-in or account creation reads and clears on success. Logout and switching change the store
 * first and install the new client last.
 */
#include "src/features/accounts/accounts.hpp"

#include "api_client/device.hpp"
#include "api_client/request.hpp"
#include "api_client/session/accounts.hpp"
#include "api_client/session/session_state.hpp"
#include "api_client/session/signin.hpp"
#include "api_client/store/store_files.hpp"
#include "codec/json.hpp"
#include "codec/json_document.hpp"
#include "src/core/api_error_map.hpp"
#include "src/core/session_recovery.hpp"
#include "src/features/accounts/signin_requests.hpp"

#include <charconv>
#include <limits>

namespace qarvo::app::accounts {

namespace {

namespace session = api_client::session;
namespace store = api_client::store;
using api_client::DeviceInfo;
using codec::fail;
using Services = std::shared_ptr<const AccountServices>;

// ---- argument records

struct NoArgs {};
// Decoded from the UI's `login` call. The password is handed on as typed, without trimming.
struct LoginArgs {
  std::string email;
  std::string password;
  // Absent counts as false, and then the sign-in runs under a fresh device identity.
  std::optional<bool> keep_device;
};
// Shared shape of a registration by e-mail; the two optional texts reach the request body only
// when something is left after trimming.
struct CreateAccountArgs {
  std::string email;
  std::string password;
  // Turned into the service's text form by `format_birthday`, which can refuse the number; the
  // command then fails before registering.
  std::int64_t birthday = 0;
  std::optional<std::string> push_token;
  std::optional<std::string> invite_code;
};
// Serves both `forgot_password` and `set_session_email`, so a change to it or to its table touches
// both commands.
struct EmailArgs {
  std::string email;
};
// Both texts are trimmed before they are sent, so a code pasted with spaces around it still
// matches.
struct ConfirmEmailArgs {
  std::string email;
  std::string code;
};
// Code and e-mail are trimmed on the way out; the new password is not, since spaces may belong to
// it.
struct ResetPasswordArgs {
  std::string email;
  std::string code;
  std::string password;
};
// Carries no e-mail: the command takes that from the session it works on.
struct ChangePasswordArgs {
  std::string current_password;
  std::string new_password;
};
// Brings its own e-mail and password because the appeal is sent without relying on a signed-in
// session.
struct BanAppealArgs {
  std::string email;
  std::string password;
  std::string description;
};
// The provider may be left out; `parse_sign_in_provider` gets the optional as it is and decides
// what that means.
struct ProviderArgs {
  std::optional<std::string> provider;
};
struct CodeArgs {
  std::string code;
};
// Has no provider and no verifier: `google_create_account` takes both from the pending sign-in, so
// the UI cannot pair a code with another provider.
struct ProviderAccountArgs {
  std::string code;
  std::int64_t birthday = 0;
  std::optional<std::string> push_token;
  std::optional<std::string> invite_code;
};
// The id comes from the UI as free text, so the commands that look up a stored account check its
// form before the store sees it.
struct ProfileArgs {
  std::string profile_id;
};
struct TokenArgs {
  std::string token;
};
// Decoded from the service's answer to an appeal, unlike the argument structs above, which come
// from the UI.
struct BanAppealStatus {
  std::string status;
};

}  // namespace
}  // namespace qarvo::app::accounts

namespace qarvo::codec {
using namespace qarvo::app::accounts;
// A specialization has to stand in the namespace of its primary template and before its first use,
// which is why the unnamed namespace closes above and opens again below the tables. The strings
// are the names on the wire: `keep_device` travels as `keepDevice`, so renaming a member leaves
// the UI's side untouched while changing a string breaks it.
template <>
struct Record<LoginArgs> {
  static constexpr std::string_view name = "LoginArgs";
  static constexpr auto fields = std::tuple{field("email", &LoginArgs::email, Presence::required),
                                            field("password", &LoginArgs::password, Presence::required),
                                            field("keepDevice", &LoginArgs::keep_device, Presence::optional)};
};
// The keys here are those the UI sends. The body for the service is built separately in
// `create_account`, where `marketingOptIn` is added and blank optional texts drop out.
template <>
struct Record<CreateAccountArgs> {
  using A = CreateAccountArgs;
  static constexpr std::string_view name = "CreateAccountArgs";
  static constexpr auto fields = std::tuple{
      field("email", &A::email, Presence::required), field("password", &A::password, Presence::required),
      field("birthday", &A::birthday, Presence::required), field("pushToken", &A::push_token, Presence::optional),
      field("inviteCode", &A::invite_code, Presence::optional)};
};
template <>
struct Record<EmailArgs> {
  static constexpr std::string_view name = "EmailArgs";
  static constexpr auto fields = std::tuple{field("email", &EmailArgs::email, Presence::required)};
};
template <>
struct Record<ConfirmEmailArgs> {
  static constexpr std::string_view name = "ConfirmEmailArgs";
  static constexpr auto fields = std::tuple{field("email", &ConfirmEmailArgs::email, Presence::required),
                                            field("code", &ConfirmEmailArgs::code, Presence::required)};
};
template <>
struct Record<ResetPasswordArgs> {
  using A = ResetPasswordArgs;
  static constexpr std::string_view name = "ResetPasswordArgs";
  static constexpr auto fields =
      std::tuple{field("email", &A::email, Presence::required), field("code", &A::code, Presence::required),
                 field("password", &A::password, Presence::required)};
};
template <>
struct Record<ChangePasswordArgs> {
  using A = ChangePasswordArgs;
  static constexpr std::string_view name = "ChangePasswordArgs";
  static constexpr auto fields = std::tuple{field("currentPassword", &A::current_password, Presence::required),
                                            field("newPassword", &A::new_password, Presence::required)};
};
template <>
struct Record<BanAppealArgs> {
  using A = BanAppealArgs;
  static constexpr std::string_view name = "BanAppealArgs";
  static constexpr auto fields =
      std::tuple{field("email", &A::email, Presence::required), field("password", &A::password, Presence::required),
                 field("description", &A::description, Presence::required)};
};
// With its single field optional, an argument object without `provider` still decodes.
template <>
struct Record<ProviderArgs> {
  static constexpr std::string_view name = "ProviderArgs";
  static constexpr auto fields = std::tuple{field("provider", &ProviderArgs::provider, Presence::optional)};
};
template <>
struct Record<CodeArgs> {
  static constexpr std::string_view name = "CodeArgs";
  static constexpr auto fields = std::tuple{field("code", &CodeArgs::code, Presence::required)};
};
template <>
struct Record<ProviderAccountArgs> {
  using A = ProviderAccountArgs;
  static constexpr std::string_view name = "ProviderAccountArgs";
  static constexpr auto fields = std::tuple{
      field("code", &A::code, Presence::required), field("birthday", &A::birthday, Presence::required),
      field("pushToken", &A::push_token, Presence::optional), field("inviteCode", &A::invite_code, Presence::optional)};
};
template <>
struct Record<ProfileArgs> {
  static constexpr std::string_view name = "ProfileArgs";
  static constexpr auto fields = std::tuple{field("profileId", &ProfileArgs::profile_id, Presence::required)};
};
template <>
struct Record<TokenArgs> {
  static constexpr std::string_view name = "TokenArgs";
  static constexpr auto fields = std::tuple{field("token", &TokenArgs::token, Presence::required)};
};
// Read from the service rather than from the UI; `status` is required, so an answer without it
// fails to decode and `submit_ban_appeal` reports an error.
template <>
struct Record<BanAppealStatus> {
  // The codec's name for the record differs from the C++ type's name; the two need not match.
  static constexpr std::string_view name = "BanAppealResponse";
  static constexpr auto fields = std::tuple{field("status", &BanAppealStatus::status, Presence::required)};
};
}  // namespace qarvo::codec

namespace qarvo::app::accounts {

namespace {

using JsonResult = CommandResult<Json>;
using OrderedResult = CommandResult<OrderedJson>;

// ---- the error road

AppError for_session(const ApiError& error, const ApiClient& client) {
  // Pass the client the failed request was made with: the conversion looks at that client's
  // session, so another client could turn the same Auth error into a different kind.
  return session_app_error(api_error_for_session(error, client));
}
AppError auth_app_error(std::string message) { return AppError{app_error::Auth{std::move(message)}}; }
// Takes the shape of a 400 answer from the service although no request was made, so the UI can
// treat a local refusal like a remote one.
AppError validation_error(std::string message) {
  return AppError{app_error::Api{400, "validation_failed", std::move(message)}};
}
// One answer for a malformed profile id and for a well-formed id with nothing stored.
AppError no_saved_session() { return auth_app_error("No saved session for this account"); }

// Returns an owned string, so the result outlives the argument it was cut from.
std::string trimmed(std::string_view text) { return std::string(session::trim_unicode_space(text)); }
// Blank optional texts are left out of the bodies.
std::optional<std::string> trimmed_optional(const std::optional<std::string>& text) {
  // Missing and blank end up the same: both null and a text of three spaces give nullopt, and the
  // caller then leaves the key out instead of sending an empty value.
  if (!text) return std::nullopt;
  auto t = trimmed(*text);
  if (t.empty()) return std::nullopt;
  return t;
}

// Writes the record through its codec table and parses the text again, so key names and the
// treatment of absent values follow the table and not a second list kept here.
template <class T>
OrderedJson ordered(const T& record) {
  return OrderedJson::parse(codec::json::write(record));
}
OrderedJson auth_result_json(const session::AuthResult& result) { return ordered(result); }

// Replaces the client's device info with that of this desktop. Sign-in, registration and the two
// forgotten-password commands run it before their request, so the request goes out under the new
// identity. The client is taken by reference: await the task while the caller's client is alive,
// do not spawn it.
rt::Task<codec::Status<ApiError>> install_fresh_identity(const ApiClient& client) {
  auto op = api_client::set_device_info(client, api_client::desktop_device_info());
  auto replaced = co_await std::move(op);
  if (!replaced) co_return fail(replaced.take_error());
  co_return codec::Done{};
}

// The session layer's side is filled in by the setup step; before it ran there is no
// store to work on and no slot to install into.
bool store_ready(const Services& services) { return services->session->slot && services->session->store; }

// Store files exist once the setup step gave the session layer its folder.
rt::Task<void> persist(const Services& services, const ApiClient& client) {
  // Without a store this does nothing and the command still succeeds. The task yields no value, so
  // callers have nothing to check and go on to their answer. Both parameters are references into
  // the caller's frame, which holds only because callers await it at once.
  if (services->session->store) co_await session::persist_session(services->session, client);
}
// Used after signing in to an existing account, not after registering one. It needs the profile id
// from the sign-in's outcome, so it cannot run earlier.
void forget_device_key(const Services& services, const std::string& profile_id) {
  if (services->session->store) services->session->store->remove_device_key_file(profile_id);
}

// The answer's status when it is 2xx; the service's problem otherwise.
std::optional<ApiError> problem_of(const api_client::ServiceAnswer& answer) {
  // Both bounds count as success: 200 and 299 give nullopt, while 199, 304 or 404 are parsed into
  // an error. Callers test the optional for a problem, so an empty result is the good case.
  if (answer.status >= 200 && answer.status <= 299) return std::nullopt;
  return api_client::parse_api_problem(answer.status, answer.body);
}

// ---- password sign-in and sign-up

rt::Task<OrderedResult> login(AppState* state, Services services, LoginArgs args) {
  // The command holds on to this one client for its whole run. If another command installs a new
  // client while this one waits, the work below still concerns the client it began with.
  auto taken = state->current_api_client();
  if (!taken) co_return fail(taken.take_error());
  ApiClient client = std::move(taken).value();
  // Taken before the first wait, so it stands for the state the command started from. Moved below
  // a `co_await`, it could describe a session that appeared or went away in between.
  auto guard = guard_for(*services->session, client);
  // A missing flag and an explicit false both replace the identity; only true keeps the one the
  // client has.
  if (!args.keep_device.value_or(false)) {
    auto fresh = co_await install_fresh_identity(client);
    if (!fresh) co_return fail(app_error_of(fresh.error()));
  }
  auto op = login_request(client, guard, args.email, std::move(args.password));
  auto signed_in = co_await std::move(op);
  // From here on errors go through `for_session`, as the failure may depend on the client's
  // session; the identity step above uses the plain conversion.
  if (!signed_in) co_return fail(for_session(signed_in.error(), client));
  const auto outcome = std::move(signed_in).value();
  // The stored device key file of this profile goes before the new session is persisted, so a
  // removal placed after `persist` could take away what that call wrote.
  forget_device_key(services, outcome.profile_id);
  co_await persist(services, client);
  co_return auth_result_json(session::auth_result(client, outcome));
}

// Follows the same path as `login`, except that the fresh identity is not optional and no device
// key file is removed.
rt::Task<OrderedResult> create_account(AppState* state, Services services, CreateAccountArgs args) {
  auto taken = state->current_api_client();
  if (!taken) co_return fail(taken.take_error());
  ApiClient client = std::move(taken).value();
  auto guard = guard_for(*services->session, client);
  auto fresh = co_await install_fresh_identity(client);
  if (!fresh) co_return fail(app_error_of(fresh.error()));
  // Checked before the body is built, so a birthday that cannot be formatted ends the command
  // without a registration request.
  auto birthday = session::format_birthday(args.birthday);
  if (!birthday) co_return fail(app_error_of(birthday.error()));
  auto email = trimmed(args.email);
  // `email` is copied into the body here because the same string is moved into `register_request`
  // further down; moving it here would pass on an emptied one.
  nlohmann::json body = {{"birthday", birthday.value()},
                         {"email", email},
                         {"marketingOptIn", false},
                         {"password", std::move(args.password)}};
  // The key exists only when there is text. With a push token of spaces and an invite code " AB1
  // ", the body gains `inviteCode` "AB1" and no `pushToken`.
  if (auto push = trimmed_optional(args.push_token)) body["pushToken"] = *push;
  if (auto invite = trimmed_optional(args.invite_code)) body["inviteCode"] = *invite;
  auto op = register_request(client, guard, std::move(body), std::move(email));
  auto signed_in = co_await std::move(op);
  if (!signed_in) co_return fail(for_session(signed_in.error(), client));
  co_await persist(services, client);
  co_return auth_result_json(session::auth_result(client, signed_in.value()));
}

rt::Task<JsonResult> registration_mode(AppState* state) {
  auto taken = state->current_api_client();
  if (!taken) co_return fail(taken.take_error());
  ApiClient client = std::move(taken).value();
  auto config = co_await api_client::fetch_public_config(client);
  if (!config) co_return fail(for_session(config.error(), client));
  // A reference into `config`, valid because `config` lives until the coroutine returns.
  const auto& mode = config.value().registration_mode;
  // Only the two restricting modes pass through. "invite" stays "invite", while any value this
  // code does not know becomes "open", so the UI has three cases to handle.
  co_return Json(mode == "invite" || mode == "closed" ? mode : "open");
}

// ---- external sign-in

void emit_auth_google(const AccountServices& services, const OAuthCallback& callback) {
  // Runs when the browser comes back to the loopback listener. A provider that does not parse is
  // dropped without an event.
  auto provider = parse_sign_in_provider(callback.provider);
  if (!provider) return;
  // A return counts only for the provider now awaited. If the user began with one provider and
  // then started over with the other, a late return from the first is ignored here.
  if (services.google->pending_provider() != provider.value()) return;
  OrderedJson payload;
  payload["provider"] = callback.provider;
  // Both keys are written each time, null where the callback has nothing, so the page can test
  // values without asking whether a key exists.
  payload["code"] = callback.code ? OrderedJson(*callback.code) : OrderedJson(nullptr);
  payload["error"] = callback.error ? OrderedJson(*callback.error) : OrderedJson(nullptr);
  // Without an event sink the return goes unheard, and the pending entry stays as it is.
  if (services.session->events) services.session->events->emit("auth:google", payload.dump());
}

rt::Task<JsonResult> google_sign_in_begin(AppState* state, rt::Executor executor, Services services,
                                          ProviderArgs args) {
  // Parsed first, so an unknown provider fails before a listener starts or an earlier pending
  // sign-in is replaced.
  auto provider = parse_sign_in_provider(args.provider);
  if (!provider) co_return fail(provider.take_error());
  // Before the setup step there is no page to hear of the return and no service to name.
  if (!store_ready(services)) co_return fail(AppError{app_error::NotInitialized{}});
  // The verifier stays on this side. The browser's address carries only the challenge made from
  // it, and the verifier itself is sent later together with the code, which ties the code to the
  // sign-in begun here.
  auto verifier = make_verifier();
  std::optional<std::uint16_t> port;
  std::optional<rt::TaskHandle> listener;
  // A failed bind does not end the sign-in: `port` and `listener` stay empty, and the start
  // address is built without a port.
  if (auto acceptor = bind_loopback_listener(executor)) {
    port = acceptor->local_endpoint().port();
    // Holds its own share of the services, because the listener task goes on after this command
    // has answered.
    auto on_callback = [services](const OAuthCallback& callback) { emit_auth_google(*services, callback); };
    listener = rt::spawn(executor, oauth_loopback_server(std::move(*acceptor), on_callback, services->listener));
  }
  std::optional<std::string> lang;
  // Without a locale the address is built with no language.
  if (auto locale = state->api_locale()) lang = locale->accept_language;
  auto url = sign_in_start_url(services->session->options.endpoint.api_base, provider.value(), challenge_of(verifier),
                               port, lang);
  // Set before the browser opens. A quick return could otherwise arrive while no provider is
  // pending, and `emit_auth_google` would drop it. The listener's handle is kept with the
  // verifier, so both are replaced or cleared together.
  services->google->set_pending(PendingSignIn{std::move(verifier), std::move(listener), provider.value()});
  auto opener = services->opener;
  auto open = [opener, url] { return opener->open(url); };
  // Opening the browser may block, so it runs on the blocking pool. The lambda owns copies of the
  // opener and the address and does not depend on this frame.
  auto open_op = rt::spawn_blocking(services->session->blocking, std::move(open));
  auto opened = co_await std::move(open_op);
  if (!opened) {
    // No browser means no return to wait for. Clearing the entry keeps a later `google_sign_in`
    // from using a verifier whose address was never opened.
    services->google->set_pending(std::nullopt);
    co_return fail(AppError{app_error::Connect{"failed to open the browser: " + opened.error()}});
  }
  // Null says the browser was opened, not that anyone signed in; the result of that comes later as
  // the `auth:google` event.
  co_return Json(nullptr);
}

rt::Task<JsonResult> google_sign_in_cancel(Services services) {
  // Drops verifier, listener handle and provider in one step. Without a pending entry,
  // `google_sign_in` and `google_create_account` fail before they send anything.
  services->google->set_pending(std::nullopt);
  co_return Json(nullptr);
}

rt::Task<JsonResult> google_sign_in_available(AppState* state, ProviderArgs args) {
  auto provider = parse_sign_in_provider(args.provider);
  if (!provider) co_return fail(provider.take_error());
  auto taken = state->current_api_client();
  if (!taken) co_return fail(taken.take_error());
  auto config = co_await api_client::fetch_public_config(taken.value());
  // An unreachable configuration hides the provider instead of raising an error, unlike
  // `registration_mode`, which reports the same failure.
  if (!config) co_return Json(false);
  // Apple has its own flag; the other provider is answered from the `google` flag.
  co_return Json(provider.value() == SignInProvider::apple ? config.value().apple : config.value().google);
}

rt::Task<OrderedResult> google_sign_in(AppState* state, Services services, CodeArgs args) {
  auto taken = state->current_api_client();
  if (!taken) co_return fail(taken.take_error());
  ApiClient client = std::move(taken).value();
  auto guard = guard_for(*services->session, client);
  // Read, not taken: the entry has to survive a failed attempt and the `accountRequired` answer,
  // after which `google_create_account` needs the same verifier.
  auto pending = services->google->read_pending();
  if (!pending) co_return fail(no_pending_sign_in_error());
  auto fresh = co_await install_fresh_identity(client);
  if (!fresh) co_return fail(app_error_of(fresh.error()));
  // The provider comes from the pending entry, so it is the one the verifier was made for. The UI
  // supplies the code alone.
  auto op = provider_sign_in_request(client, guard, std::string(provider_text(pending->provider)), trimmed(args.code),
                                     pending->verifier);
  auto outcome = co_await std::move(op);
  if (!outcome) co_return fail(for_session(outcome.error(), client));
  // A known identity without an account is an answer and not an error. The command returns with
  // the pending entry in place and no session persisted, and the UI can go on to account creation
  // with the e-mail given here.
  if (auto* required = std::get_if<AccountRequired>(&outcome.value())) {
    OrderedJson answer;
    answer["status"] = "accountRequired";
    answer["email"] = required->email;
    co_return answer;
  }
  // The other alternative has been ruled out above, so this `get` cannot throw. `outcome` is moved
  // from and must not be read again.
  const auto signed_in = std::get<SignInOutcome>(std::move(outcome).value());
  // Cleared only now that the service has accepted the verifier; doing it before the request would
  // leave a failed attempt with nothing to retry with.
  services->google->set_pending(std::nullopt);
  forget_device_key(services, signed_in.profile_id);
  co_await persist(services, client);
  auto result = session::auth_result(client, signed_in);
  OrderedJson answer;
  // The `status` key separates this answer from `accountRequired`, which is why the result is
  // copied field by field instead of written as the plain record.
  answer["status"] = "signedIn";
  answer["profileId"] = result.profileId;
  // Null when the account is unrestricted, so the key is there in both cases.
  answer["restriction"] = result.restriction ? ordered(*result.restriction) : OrderedJson(nullptr);
  co_return answer;
}

rt::Task<OrderedResult> google_create_account(AppState* state, Services services, ProviderAccountArgs args) {
  auto taken = state->current_api_client();
  if (!taken) co_return fail(taken.take_error());
  ApiClient client = std::move(taken).value();
  auto guard = guard_for(*services->session, client);
  // Present when `google_sign_in` has just answered `accountRequired`, since that path leaves the
  // entry alone.
  auto pending = services->google->read_pending();
  if (!pending) co_return fail(no_pending_sign_in_error());
  auto fresh = co_await install_fresh_identity(client);
  if (!fresh) co_return fail(app_error_of(fresh.error()));
  auto birthday = session::format_birthday(args.birthday);
  if (!birthday) co_return fail(app_error_of(birthday.error()));
  // Instead of e-mail and password the body carries the code with its verifier, both belonging to
  // the sign-in that `google_sign_in_begin` started.
  nlohmann::json body = {{"birthday", birthday.value()},
                         {"code", trimmed(args.code)},
                         {"marketingOptIn", false},
                         {"verifier", pending->verifier}};
  if (auto push = trimmed_optional(args.push_token)) body["pushToken"] = *push;
  if (auto invite = trimmed_optional(args.invite_code)) body["inviteCode"] = *invite;
  auto op = provider_register_request(client, guard, std::string(provider_text(pending->provider)), std::move(body));
  auto signed_in = co_await std::move(op);
  if (!signed_in) co_return fail(for_session(signed_in.error(), client));
  // Reached only on success; after a refused registration the verifier is still there for another
  // try.
  services->google->set_pending(std::nullopt);
  co_await persist(services, client);
  co_return auth_result_json(session::auth_result(client, signed_in.value()));
}

// ---- password and e-mail upkeep

rt::Task<JsonResult> unauthenticated_exchange(ApiClient client, std::string path, nlohmann::json body) {
  // Common last step of the forgotten-password, reset and confirm commands. Client, path and body
  // are taken by value, so they live in this coroutine's frame while the request is under way.
  api_client::ApiRequest request;
  request.body = api_client::body::Json{std::make_shared<const std::string>(json_body(body))};
  request.method = "POST";
  request.path = api_client::api_path(path);
  request.device_info = api_client::DeviceInfoRequirement::Real;
  auto sent = co_await api_client::send_with_device_key(client, request, false);
  if (!sent) co_return fail(for_session(sent.error(), client));
  // A sent request can still be refused: the first check covers failures to get an answer, this
  // one an answer outside 2xx. The body of a good answer is not read.
  if (auto problem = problem_of(sent.value())) co_return fail(for_session(*problem, client));
  co_return Json(nullptr);
}

rt::Task<JsonResult> forgot_password(AppState* state, EmailArgs args) {
  auto taken = state->current_api_client();
  if (!taken) co_return fail(taken.take_error());
  ApiClient client = std::move(taken).value();
  // Comes before the exchange, so a failure here means the service was not asked for anything.
  auto fresh = co_await install_fresh_identity(client);
  if (!fresh) co_return fail(app_error_of(fresh.error()));
  nlohmann::json body = {{"email", trimmed(args.email)}};
  co_return co_await unauthenticated_exchange(client, "/auth/password/forgot", std::move(body));
}

rt::Task<JsonResult> reset_password(AppState* state, ResetPasswordArgs args) {
  auto taken = state->current_api_client();
  if (!taken) co_return fail(taken.take_error());
  ApiClient client = std::move(taken).value();
  auto fresh = co_await install_fresh_identity(client);
  if (!fresh) co_return fail(app_error_of(fresh.error()));
  // Unlike the other two texts, the password is moved in untouched; trimming it would set a
  // password other than the one typed.
  nlohmann::json body = {
      {"code", trimmed(args.code)}, {"email", trimmed(args.email)}, {"password", std::move(args.password)}};
  co_return co_await unauthenticated_exchange(client, "/auth/password/reset", std::move(body));
}

rt::Task<JsonResult> confirm_email(AppState* state, ConfirmEmailArgs args) {
  auto taken = state->current_api_client();
  if (!taken) co_return fail(taken.take_error());
  // Works with the identity the client already has; there is no fresh device info here, in
  // contrast to the forgot and reset commands.
  nlohmann::json body = {{"code", trimmed(args.code)}, {"email", trimmed(args.email)}};
  co_return co_await unauthenticated_exchange(taken.value(), "/auth/email/confirm", std::move(body));
}

// The session layer keeps its refresh lock to itself, so the change is sent under the
// session's generation alone: a session cleared meanwhile is never brought back, and a
// refresh that lands meanwhile is replaced by the answer's session.
rt::Task<JsonResult> change_password(AppState* state, Services services, ChangePasswordArgs args) {
  auto taken = state->current_api_client();
  if (!taken) co_return fail(taken.take_error());
  ApiClient client = std::move(taken).value();
  auto session_state = session::session_state(client);
  if (!session_state) co_return fail(AppError{app_error::NotSignedIn{}});
  // Only its success matters here. It may renew the session, so the token to send is read from the
  // session afterwards.
  auto fresh = co_await session_state->fresh_access_token();
  if (!fresh) co_return fail(for_session(fresh.error(), client));
  // A snapshot taken after the wait above, in which the session may have been renewed or cleared.
  // Both the session and its token can be missing, so both are tested before use.
  auto current = session_state->current_session();
  if (!current || !current->token) co_return fail(for_session(api_client::auth_error("not signed in"), client));
  // Read before the request is sent, so that anything that ends the session during the exchange
  // shows up when the answer is stored.
  const auto generation = session_state->session_generation();
  // Copied out because the new session is built from the service's answer plus this e-mail.
  const std::string email = current->credentials.email;
  nlohmann::json body = {{"currentPassword", std::move(args.current_password)},
                         {"newPassword", std::move(args.new_password)}};
  api_client::ApiRequest request;
  request.body = api_client::body::Json{std::make_shared<const std::string>(json_body(body))};
  request.method = "PUT";
  request.path = api_client::api_path("/me/password");
  request.device_info = api_client::DeviceInfoRequirement::Real;
  auto sent = co_await api_client::execute_request(client, request, current->token->session_id);
  if (!sent) co_return fail(for_session(sent.error(), client));
  auto raw = std::move(sent).value();
  // `execute_request` gives the raw answer, so the edge-block check has to be made here. A missing
  // body is checked as empty text. The result holds either an error or the service's answer.
  auto checked = api_client::check_edge_block(raw.status, raw.body ? *raw.body : std::string());
  if (auto* blocked = std::get_if<ApiError>(&checked)) co_return fail(for_session(*blocked, client));
  // The error case has returned above, which is what makes this `get` valid; swapped with that
  // test it would throw on a blocked answer.
  auto response = session::parse_session_response(std::get<api_client::ServiceAnswer>(std::move(checked)));
  if (!response) co_return fail(for_session(response.error(), client));
  auto made = session::session_from_response(std::move(response).value(), email);
  if (!made) co_return fail(for_session(made.error(), client));
  // The generation read before the request goes in, not a current one; a current one would match
  // even after the session had changed.
  auto op = store_guarded(client, StoreGuard{services->session->slot, generation}, std::move(made).value());
  auto stored = co_await std::move(op);
  if (!stored) co_return fail(for_session(stored.error(), client));
  // Follows a successful store only. A refused store must leave the saved files as they were, or
  // the next start would bring back the session that was ended.
  co_await persist(services, client);
  co_return Json(nullptr);
}

// ---- bans

rt::Task<OrderedResult> accept_ban_agreement(AppState* state) {
  auto taken = state->current_api_client();
  if (!taken) co_return fail(taken.take_error());
  ApiClient client = std::move(taken).value();
  auto request = api_client::new_api_request(client, "PUT", api_client::api_path("/me/ban/agreement"));
  auto sent = co_await api_client::send_request(std::move(request));
  if (!sent) co_return fail(for_session(sent.error(), client));
  // A refusal by the service is converted as it stands, without consulting the client's session.
  if (auto problem = problem_of(sent.value())) co_return fail(app_error_of(*problem));
  auto session_state = session::session_state(client);
  if (!session_state) co_return fail(AppError{app_error::NotSignedIn{}});
  // The answer to the agreement carries no session here, so the session is refreshed and the
  // reply, restriction included, is built from the refreshed one.
  auto refreshed = co_await session_state->refresh_session();
  if (!refreshed) {
    // Tested ahead of the general conversion so that the UI gets the distinct TokenExpired kind
    // when the refresh itself is refused.
    if (refreshed.error().is<api_client::api_error::Unauthorized>())
      co_return fail(AppError{app_error::TokenExpired{}});
    co_return fail(for_session(refreshed.error(), client));
  }
  co_return auth_result_json(session::auth_result(client, refreshed.value()));
}

rt::Task<JsonResult> submit_ban_appeal(AppState* state, BanAppealArgs args) {
  auto taken = state->current_api_client();
  if (!taken) co_return fail(taken.take_error());
  ApiClient client = std::move(taken).value();
  nlohmann::json body = {{"description", trimmed(args.description)},
                         {"email", trimmed(args.email)},
                         {"password", std::move(args.password)}};
  api_client::ApiRequest request;
  request.body = api_client::body::Json{std::make_shared<const std::string>(json_body(body))};
  request.method = "POST";
  request.path = api_client::api_path("/auth/ban-appeal");
  request.device_info = api_client::DeviceInfoRequirement::Real;
  // Sent the same way as the other signed-out requests, but not through
  // `unauthenticated_exchange`, because that helper discards the answer's body and this command
  // needs it.
  auto sent = co_await api_client::send_with_device_key(client, request, false);
  if (!sent) co_return fail(for_session(sent.error(), client));
  if (auto problem = problem_of(sent.value())) co_return fail(for_session(*problem, client));
  // A 2xx answer that does not decode is reported as an Http error with the decoder's text, so the
  // UI does not take it for an accepted appeal.
  auto parsed = codec::json::read<BanAppealStatus>(sent.value().body);
  if (!parsed) co_return fail(for_session(api_client::http_error(parsed.error().text()), client));
  co_return Json(parsed.value().status);
}

// ---- tokens

rt::Task<OrderedResult> refresh_token(AppState* state) {
  auto taken = state->current_api_client();
  if (!taken) co_return fail(taken.take_error());
  ApiClient client = std::move(taken).value();
  auto session_state = session::session_state(client);
  if (!session_state) co_return fail(AppError{app_error::NotSignedIn{}});
  auto refreshed = co_await session_state->refresh_session();
  if (!refreshed) {
    const auto& error = refreshed.error();
    // Has to stand before `for_session`, which would report the general conversion and not
    // TokenExpired.
    if (error.is<api_client::api_error::Unauthorized>()) co_return fail(AppError{app_error::TokenExpired{}});
    // A ban found while refreshing ends the session before the UI is told. `error` refers into
    // `refreshed`, which lives across this wait, so it can still be converted below.
    if (error.is<api_client::api_error::Banned>()) co_await session::sign_out(client);
    co_return fail(for_session(error, client));
  }
  co_return auth_result_json(session::auth_result(client, refreshed.value()));
}

rt::Task<JsonResult> websocket_token(AppState* state) {
  auto taken = state->current_api_client();
  if (!taken) co_return fail(taken.take_error());
  ApiClient client = std::move(taken).value();
  auto session_state = session::session_state(client);
  // Being signed out is a normal state for this command: it answers null where `refresh_token`
  // fails with NotSignedIn.
  if (!session_state) co_return Json(nullptr);
  auto current = session_state->current_session();
  if (!current) co_return Json(nullptr);
  const auto now = session::unix_now_secs(session_state->env());
  // Refreshes when there is no token or less than 60 seconds remain. With `now` at 1000, a token
  // expiring at 1059 is refreshed and one expiring at 1060 is used as it is.
  if (!current->token || current->token->expires_at < now + 60) {
    auto refreshed = co_await session_state->refresh_session();
    // Other failures are passed over on purpose of the reread below: a token that is still in the
    // session is answered even though the refresh did not succeed.
    if (!refreshed && refreshed.error().is<api_client::api_error::Unauthorized>())
      co_return fail(AppError{app_error::TokenExpired{}});
  }
  // The earlier value is a snapshot, so it must be read again to see a refreshed token, or to
  // notice that the session went away during the wait.
  current = session_state->current_session();
  if (!current || !current->token) co_return Json(nullptr);
  co_return Json(current->token->session_id);
}

// ---- push tokens

struct PushTarget {
  std::string service;
  std::string token;
};

// Splits the form "apns:environment:token". "apns:sandbox:ab12" gives service "apns-sandbox" and
// token "ab12"; another environment gives "apns". Text without the prefix goes to "fcm" whole.
PushTarget classify_push_token(const std::string& text) {
  if (text.size() >= 5 && text.starts_with("apns:")) {
    const std::string_view rest = std::string_view(text).substr(5);
    // Only the first colon after the prefix divides, so "apns:x:a:b" keeps "a:b" as its token.
    // Without a second colon, as in "apns:ab12", the text falls through and is passed on unsplit
    // as "fcm".
    if (auto colon = rest.find(':'); colon != std::string_view::npos) {
      const auto environment = rest.substr(0, colon);
      // `rest` and `environment` are views into the argument; the result holds copies and may
      // outlive it.
      return PushTarget{environment == "sandbox" ? "apns-sandbox" : "apns", std::string(rest.substr(colon + 1))};
    }
  }
  return PushTarget{"fcm", text};
}

// Sends a request that is already bound to its client; the client is passed along as well because
// converting a send failure needs its session.
rt::Task<JsonResult> push_token_exchange(ApiClient client, api_client::BoundRequest request) {
  auto sent = co_await api_client::send_request(std::move(request));
  if (!sent) co_return fail(for_session(sent.error(), client));
  if (auto problem = problem_of(sent.value())) co_return fail(app_error_of(*problem));
  co_return Json(nullptr);
}

rt::Task<JsonResult> sync_push_token(AppState* state, TokenArgs args) {
  const auto token = trimmed(args.token);
  // Refused before a client is asked for, so an empty token gives the validation error even when
  // no client is available.
  if (token.empty()) co_return fail(validation_error("Push token is empty"));
  const auto target = classify_push_token(token);
  auto taken = state->current_api_client();
  if (!taken) co_return fail(taken.take_error());
  ApiClient client = std::move(taken).value();
  auto request = api_client::new_api_request(client, "PUT", api_client::api_path("/me/push-token"));
  api_client::set_json_body(request, nlohmann::json{{"service", target.service}, {"token", target.token}});
  co_return co_await push_token_exchange(client, std::move(request));
}

rt::Task<JsonResult> revoke_push_token(AppState* state, TokenArgs args) {
  // A blank token means nothing was registered, so the command succeeds without a request.
  // Otherwise the token serves only as this test; the DELETE carries no body.
  if (trimmed(args.token).empty()) co_return Json(nullptr);
  auto taken = state->current_api_client();
  if (!taken) co_return fail(taken.take_error());
  ApiClient client = std::move(taken).value();
  auto request = api_client::new_api_request(client, "DELETE", api_client::api_path("/me/push-token"));
  co_return co_await push_token_exchange(client, std::move(request));
}

// ---- saved accounts, switching, sign-out

AppError from_store(const store::StoreError& error) { return auth_app_error(error.message); }

rt::Task<JsonResult> logout(Services services) {
  // Checked first because everything below uses the store without testing it again.
  if (!store_ready(services)) co_return fail(AppError{app_error::NotInitialized{}});
  auto app = services->session;
  // The lambda holds its own share of the session layer, so the store outlives the command if the
  // work is still running on the blocking pool.
  auto remove = [app] { return app->store->remove_session_file(); };
  auto remove_op = rt::spawn_blocking(app->blocking, std::move(remove));
  auto removed = co_await std::move(remove_op);
  // The session file goes first, and a failure stops here with the running client unchanged. Were
  // the client replaced first, the UI would look signed out while the next start found the old
  // session again.
  if (!removed) co_return fail(from_store(removed.error()));
  DeviceInfo device = api_client::desktop_device_info();
  auto save = [app, device] { return app->store->save_device_info(device); };
  auto save_op = rt::spawn_blocking(app->blocking, std::move(save));
  // A device info that cannot be saved does not hold up the logout; the result is dropped on
  // purpose.
  static_cast<void>(co_await std::move(save_op));
  // `save` took a copy of `device`, so it can be moved here. An empty session makes the installed
  // client a signed-out one.
  auto installed = session::install_client_session(app, std::move(device), std::nullopt);
  if (!installed) co_return fail(app_error_of(installed.error()));
  co_return Json(nullptr);
}

rt::Task<OrderedResult> switch_account(Services services, ProfileArgs args) {
  if (!store_ready(services)) co_return fail(AppError{app_error::NotInitialized{}});
  auto app = services->session;
  // Stops a malformed id before it reaches the store's lookup, and answers as if nothing were
  // saved under it.
  if (!store::is_valid_profile_id(args.profile_id)) co_return fail(no_saved_session());
  auto load = [app, id = args.profile_id] { return session::load_saved_account(*app->store, id); };
  auto load_op = rt::spawn_blocking(app->blocking, std::move(load));
  auto loaded = co_await std::move(load_op);
  if (!loaded) co_return fail(auth_app_error(loaded.error().message));
  // Two layers are unpacked: the outer result says whether reading worked, the inner optional
  // whether the account exists. An absent account is not a read error, so it needs its own test.
  if (!loaded.value()) co_return fail(no_saved_session());
  api_client::SavedAccount account = std::move(*loaded.value());
  // Built now because session and device are moved into the new client below. The profile id falls
  // back to the requested one when the saved credentials carry none.
  session::AuthResult answer{account.session.credentials.profile_id.value_or(args.profile_id),
                             session::restriction_payload_of(account.session)};
  // Works on a copy of the account, since the original is still needed for the install. The
  // session decides the outcome: device info is written only after it, and a failure there is
  // ignored.
  auto write = [app, account] {
    auto session_written = app->store->save_session_file(account.session);
    if (session_written) static_cast<void>(app->store->save_device_info(account.device));
    return session_written;
  };
  auto write_op = rt::spawn_blocking(app->blocking, std::move(write));
  auto written = co_await std::move(write_op);
  // If the session could not be written, the current client stays installed and the user remains
  // on the old account.
  if (!written) co_return fail(from_store(written.error()));
  auto installed = session::install_client_session(app, std::move(account.device), std::move(account.session));
  if (!installed) co_return fail(app_error_of(installed.error()));
  co_return auth_result_json(answer);
}

rt::Task<OrderedResult> list_saved_accounts(Services services) {
  if (!store_ready(services)) co_return fail(AppError{app_error::NotInitialized{}});
  auto app = services->session;
  // Reads the files on the blocking pool and returns the rows by value, so nothing below touches
  // the store.
  auto read = [app] { return session::list_saved_account_metas(*app->store); };
  auto read_op = rt::spawn_blocking(app->blocking, std::move(read));
  auto rows = co_await std::move(read_op);
  if (!rows) co_return fail(auth_app_error(rows.error().message));
  // Created as an array explicitly, so that no saved accounts gives an empty list and not null.
  OrderedJson list = OrderedJson::array();
  for (const auto& row : rows.value()) {
    // Three named values are copied out by hand, which keeps other data of a row from reaching the
    // UI unless it is added here.
    OrderedJson item;
    item["profileId"] = row.profileId;
    item["email"] = row.email;
    item["lastUsedAt"] = row.lastUsedAt;
    list.push_back(std::move(item));
  }
  co_return list;
}

rt::Task<JsonResult> remove_saved_account(AppState* state, Services services, ProfileArgs args) {
  if (!store_ready(services)) co_return fail(AppError{app_error::NotInitialized{}});
  auto app = services->session;
  if (!store::is_valid_profile_id(args.profile_id)) co_return fail(no_saved_session());
  // Loads before it forgets, because the credentials needed to end the session are gone
  // afterwards. A failed or empty load only means there is no session to end; the removal is still
  // carried out and decides the result.
  auto forget = [app, id = args.profile_id] {
    auto loaded = session::load_saved_account(*app->store, id);
    std::optional<api_client::SavedAccount> account;
    if (loaded && loaded.value()) account = std::move(*loaded.value());
    auto forgot = session::forget_saved_account(*app->store, id);
    return std::make_pair(std::move(account), std::move(forgot));
  };
  auto forget_op = rt::spawn_blocking(app->blocking, std::move(forget));
  auto forgotten = co_await std::move(forget_op);
  // A failed removal returns before the session is ended, so an account that is still listed keeps
  // a usable session.
  if (!forgotten.second) co_return fail(auth_app_error(forgotten.second.error().message));
  auto client = state->current_api_client();
  // The session is ended in a task of its own and the answer does not wait for it. Without a
  // loaded account or a current client this step is left out and the removal still counts as done.
  if (forgotten.first && client)
    rt::spawn(app->executor, session::end_removed_account_session(forgotten.first->session.credentials.auth_token,
                                                                  client.value(), app->diagnostics));
  co_return Json(nullptr);
}

// ---- session state

rt::Task<JsonResult> auth_state(AppState* state) {
  auto taken = state->current_api_client();
  // Having no client, no profile or an id that is not a number all answer null; this command does
  // not fail.
  if (!taken) co_return Json(nullptr);
  auto profile = session::current_profile_id(taken.value());
  if (!profile) co_return Json(nullptr);
  std::string_view digits = *profile;
  // `from_chars` does not accept a leading plus, so one is removed: "+42" gives 42. A second plus
  // is caught by the digit test.
  if (digits.starts_with('+')) digits.remove_prefix(1);
  // Catches an id that consisted of the plus alone.
  if (digits.empty()) co_return Json(nullptr);
  for (char c : digits)
    if (c < '0' || c > '9') co_return Json(nullptr);
  std::uint64_t number = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), number);
  // Digits can still exceed 64 bits: "18446744073709551616" is one too large and answers null
  // instead of a wrapped number.
  if (ec != std::errc() || end != digits.data() + digits.size()) co_return Json(nullptr);
  co_return Json(number);
}

// A page that starts after the UI was told the session is over (a reload) learns it here.
rt::Task<JsonResult> session_ended(AppState* state, Services services) {
  auto taken = state->current_api_client();
  // Without a client, or with no forwarder plugged in, nobody can have reported the session over,
  // so the answer is false and not an error.
  if (!taken || !services->session->auth_events) co_return Json(false);
  co_return Json(services->session->auth_events->session_ended(taken.value()));
}

rt::Task<OrderedResult> account_restriction(AppState* state) {
  auto taken = state->current_api_client();
  if (!taken) co_return OrderedJson(nullptr);
  auto session_state = session::session_state(taken.value());
  if (!session_state) co_return OrderedJson(nullptr);
  // Read from the session in memory, without asking the service; a restriction the service has set
  // since shows only once the session is renewed.
  auto payload = session::restriction_payload_of(session_state->current_session());
  if (!payload) co_return OrderedJson(nullptr);
  co_return ordered(*payload);
}

rt::Task<JsonResult> set_session_email(AppState* state, Services services, EmailArgs args) {
  auto taken = state->current_api_client();
  if (!taken) co_return fail(taken.take_error());
  ApiClient client = std::move(taken).value();
  // Without a session there is nothing to rename, and the command still answers null. The update
  // is awaited before `persist`, so the saved session has the new e-mail.
  if (auto session_state = session::session_state(client)) {
    co_await session_state->update_session_email(trimmed(args.email));
    co_await persist(services, client);
  }
  co_return Json(nullptr);
}

}  // namespace

// Builds the table that ties each command name to its argument type and coroutine. Names and the
// `answers` types are what the UI's side relies on, so they change together with it.
CommandTable commands(AccountServices given) {
  // One shared copy serves the whole table. The pointer is passed to each coroutine as a
  // parameter, which puts it in the coroutine's frame; a coroutine lambda would find it in its
  // captures, which go away with the lambda. `const` protects the members, not the objects they
  // point to, so the pending sign-in can still change.
  auto s = std::make_shared<const AccountServices>(std::move(given));
  // The handlers are plain lambdas that start a free coroutine with what it needs.
  return {
      task<LoginArgs>("login", [s](CommandContext& ctx, LoginArgs a) { return login(&ctx.state, s, std::move(a)); }),
      task<NoArgs>("logout", [s](CommandContext&, NoArgs) { return logout(s); }),
      task<CreateAccountArgs>(
          "create_account",
          [s](CommandContext& ctx, CreateAccountArgs a) { return create_account(&ctx.state, s, std::move(a)); }),
      task<ConfirmEmailArgs>("confirm_email",
                             [](CommandContext& ctx, ConfirmEmailArgs a) { return confirm_email(&ctx.state, a); }),
      task<EmailArgs>("forgot_password",
                      [](CommandContext& ctx, EmailArgs a) { return forgot_password(&ctx.state, std::move(a)); }),
      task<ResetPasswordArgs>("reset_password",
                              [](CommandContext& ctx, ResetPasswordArgs a) { return reset_password(&ctx.state, a); }),
      task<ChangePasswordArgs>(
          "change_password",
          [s](CommandContext& ctx, ChangePasswordArgs a) { return change_password(&ctx.state, s, std::move(a)); }),
      task<EmailArgs>("set_session_email",
                      [s](CommandContext& ctx, EmailArgs a) { return set_session_email(&ctx.state, s, std::move(a)); }),
      task<NoArgs>("refresh_token", [](CommandContext& ctx, NoArgs) { return refresh_token(&ctx.state); }),
      task<NoArgs>("websocket_token", [](CommandContext& ctx, NoArgs) { return websocket_token(&ctx.state); }),
      task<NoArgs>("accept_ban_agreement",
                   [](CommandContext& ctx, NoArgs) { return accept_ban_agreement(&ctx.state); }),
      task<BanAppealArgs>("submit_ban_appeal",
                          [](CommandContext& ctx, BanAppealArgs a) { return submit_ban_appeal(&ctx.state, a); }),
      task<NoArgs>("registration_mode", [](CommandContext& ctx, NoArgs) { return registration_mode(&ctx.state); }),
      task<NoArgs>("account_restriction", [](CommandContext& ctx, NoArgs) { return account_restriction(&ctx.state); })
          .answers("Record<string, unknown> | null"),
      task<NoArgs>("auth_state", [](CommandContext& ctx, NoArgs) { return auth_state(&ctx.state); })
          .answers("number | null"),
      task<NoArgs>("session_ended", [s](CommandContext& ctx, NoArgs) { return session_ended(&ctx.state, s); })
          .answers("boolean"),
      task<ProviderArgs>(
          "google_sign_in_available",
          [](CommandContext& ctx, ProviderArgs a) { return google_sign_in_available(&ctx.state, std::move(a)); }),
      task<ProviderArgs>("google_sign_in_begin",
                         [s](CommandContext& ctx, ProviderArgs a) {
                           // The one command here that takes an executor from the context: it
                           // binds a socket and starts a listener that goes on after the answer.
                           return google_sign_in_begin(&ctx.state, ctx.runtime.executor(), s, std::move(a));
                         }),
      task<CodeArgs>("google_sign_in",
                     [s](CommandContext& ctx, CodeArgs a) { return google_sign_in(&ctx.state, s, std::move(a)); }),
      task<NoArgs>("google_sign_in_cancel", [s](CommandContext&, NoArgs) { return google_sign_in_cancel(s); }),
      task<ProviderAccountArgs>("google_create_account",
                                [s](CommandContext& ctx, ProviderAccountArgs a) {
                                  // Arguments are moved in, so the password-like code and verifier
                                  // texts travel without an extra copy held by the handler.
                                  return google_create_account(&ctx.state, s, std::move(a));
                                }),
      task<NoArgs>("list_saved_accounts", [s](CommandContext&, NoArgs) { return list_saved_accounts(s); }),
      task<ProfileArgs>("switch_account",
                        [s](CommandContext&, ProfileArgs a) { return switch_account(s, std::move(a)); }),
      task<ProfileArgs>(
          "remove_saved_account",
          [s](CommandContext& ctx, ProfileArgs a) { return remove_saved_account(&ctx.state, s, std::move(a)); }),
      task<TokenArgs>("sync_push_token",
                      [](CommandContext& ctx, TokenArgs a) { return sync_push_token(&ctx.state, std::move(a)); }),
      task<TokenArgs>("revoke_push_token",
                      [](CommandContext& ctx, TokenArgs a) { return revoke_push_token(&ctx.state, std::move(a)); }),
  };
}

}  // namespace qarvo::app::accounts
