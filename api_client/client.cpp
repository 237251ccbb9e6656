/*
 * Builds API clients and keeps the state their copies share. new_api_client puts three HTTP
 * clients and the device identity into an immutable ClientContext held by a ClientCore. Requests
 * take that context as a snapshot, while setters make a replacement and swap the pointer under the
 * write lock, so a snapshot already taken stays unchanged. The signing key has its own lock, and
 * sign_request combines it with a clock offset learned from answer headers. The user agent is
 * composed when the HTTP clients are built, so set_client_identity has to run before
 * new_api_client to show in it.
 */
#include "api_client/client.hpp"

#include "api_client/realtime/parts.hpp"

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "api_client/text_util.hpp"
#include "codec/text.hpp"

namespace qarvo::api_client {

namespace {

constexpr std::string_view kBuiltInApiBase = "https://api.qarvo.app";
constexpr std::string_view kBuiltInMediaBase = "https://media.qarvo.app";

// Written once, by the first `set_client_identity`; read by every client built later.
struct IdentityCell {
  std::once_flag once;
  // Lets readers skip the once flag: value is complete before the release store, so whoever loads
  // true with acquire sees all of it.
  std::atomic<bool> set{false};
  ClientIdentity value;
};
IdentityCell& identity_cell() {
  static IdentityCell cell;
  return cell;
}

// The token stands before the first "/" of the user agent, so separators such as "/" and ";" must
// stay out of it. One bad character rejects the whole token.
bool valid_product_token(std::string_view token) {
  if (token.empty()) return false;
  for (char c : token)
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))) return false;
  return true;
}

ServiceEndpoint endpoint_from_environment() {
  ServiceEndpoint e;
  // An empty variable counts as unset. The media and CA variables are read only inside this
  // branch, so setting them without QARVO_API_BASE changes nothing.
  const char* api = std::getenv("QARVO_API_BASE");
  if (api && *api) {
    e.api_base = clean_base(api);
    const char* media = std::getenv("QARVO_MEDIA_BASE");
    e.media_base = media && *media ? clean_base(media) : e.api_base;
    if (const char* ca = std::getenv("QARVO_EXTRA_CA_FILE"); ca && *ca) {
      // A file that cannot be opened leaves extra_ca_pem empty; no error is raised here.
      std::ifstream in(ca);
      std::stringstream ss;
      ss << in.rdbuf();
      e.extra_ca_pem = ss.str();
    }
  } else {
    e.api_base = clean_base(kBuiltInApiBase);
    e.media_base = clean_base(kBuiltInMediaBase);
  }
  return e;
}

// The part that all three HTTP clients have in common. The builders below add the read timeout,
// the HTTP version or the hooks on their own copy.
net::ClientSettings common_settings(const ClientOptions& options) {
  net::ClientSettings s;
  s.connect_timeout = 30s;
  s.idle_connection_age = 300s;
  s.max_idle_connections = 5;
  s.extra_ca_pem = options.endpoint.extra_ca_pem;
  s.resolve = options.endpoint.resolve;
  return s;
}

}  // namespace

void set_client_identity(std::string product_token, std::string version, std::string build) {
  if (!valid_product_token(product_token)) product_token = "qarvo1";
  auto& cell = identity_cell();
  // Concurrent first callers wait here until the value is in place; the arguments of every later
  // call are dropped.
  std::call_once(cell.once, [&] {
    cell.value = ClientIdentity{std::move(product_token), std::move(version), std::move(build)};
    cell.set.store(true, std::memory_order_release);
  });
}

ClientIdentity client_identity() {
  auto& cell = identity_cell();
  // No lock is needed, since value is not written again once the flag is set. Before that, callers
  // get the defaults of ClientIdentity.
  if (cell.set.load(std::memory_order_acquire)) return cell.value;
  return ClientIdentity{};
}

std::string clean_base(std::string_view base) {
  // White space goes first, because a trailing blank would hide the slashes behind it: " host// "
  // becomes "host". A base of only slashes ends up empty and gives the placeholder, whose reserved
  // .invalid name never resolves.
  auto trimmed = text::trim_unicode_ws(base);
  while (!trimmed.empty() && trimmed.back() == '/') trimmed.remove_suffix(1);
  if (trimmed.empty()) return std::string(kPlaceholderBase);
  return std::string(trimmed);
}

const ServiceEndpoint& service_endpoint() {
  // Initialised once, even with several threads calling; later changes of the environment have no
  // effect.
  static const ServiceEndpoint endpoint = endpoint_from_environment();
  return endpoint;
}

// These views point into the static endpoint, so they stay valid after the call. They do not
// reflect a client built with a different options.endpoint.
std::string_view api_base_str() { return service_endpoint().api_base; }
std::string_view media_base_str() { return service_endpoint().media_base; }

std::string api_path(std::string_view path) { return "/api/v1" + std::string(path); }

codec::Status<ApiError> check_request_path(std::string_view path) {
  // Emptiness is tested first because front() on an empty view is undefined.
  if (path.empty() || path.front() != '/')
    return codec::fail(invalid_request("request path must begin with '/', got " + debug_quoted(path)));
  return codec::Done{};
}

std::uint64_t unix_now_secs() {
  auto secs =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  // A clock set before 1970 gives 0; the cast would otherwise wrap to a huge number.
  return secs < 0 ? 0 : static_cast<std::uint64_t>(secs);
}

// Gives, for example, "qarvo1/1.2.0;45;Free;Windows;PC;unknown". Fields are told apart by ";"
// alone, which is why desktop_device_info cleans its device texts of that character.
std::string user_agent_for(const ClientIdentity& identity, const DeviceInfo& info) {
  return identity.product_token + "/" + identity.version + ";" + identity.build + ";Free;" + info.os + ";" +
         info.device_model + ";" + info.manufacturer;
}

codec::Result<net::HttpClient, ApiError> build_media_http_client(rt::Executor blocking,
                                                                 std::chrono::milliseconds read_timeout,
                                                                 const ClientOptions& options,
                                                                 std::shared_ptr<MediaLiveness> liveness) {
  auto settings = common_settings(options);
  settings.read_timeout = read_timeout;
  // Only the media client gets hooks, so traffic of the other two is not counted in liveness.
  settings.hooks = media_client_hooks(std::move(liveness));
  auto client = net::HttpClient::create(blocking, std::move(settings));
  if (!client) return codec::fail(api_error_from_http_error(client.take_error()));
  return std::move(client).value();
}

codec::Result<ContextRef, ApiError> build_http_client(rt::Executor blocking, const DeviceInfo& info,
                                                      const ClientOptions& options,
                                                      std::shared_ptr<MediaLiveness> liveness) {
  // The identity is read at build time. One set later shows up only after set_device_info or
  // rebuild_http_client.
  auto user_agent = user_agent_for(client_identity(), info);
  auto general = common_settings(options);
  general.read_timeout = options.timeouts.read_timeout;
  auto http = net::HttpClient::create(blocking, std::move(general));
  // The first client that cannot be built ends the function before a context exists, so a caller's
  // current context stays as it was.
  if (!http) return codec::fail(api_error_from_http_error(http.take_error()));
  auto h1 = common_settings(options);
  // A separate client restricted to HTTP/1 by switching HTTP/2 off.
  h1.http2 = false;
  auto http1 = net::HttpClient::create(blocking, std::move(h1));
  if (!http1) return codec::fail(api_error_from_http_error(http1.take_error()));
  auto media = build_media_http_client(blocking, options.timeouts.read_timeout, options, std::move(liveness));
  if (!media) return codec::fail(media.take_error());
  // The initialisers follow the member order of ClientContext. The three clients have one type, so
  // swapping two of them would still compile.
  return std::make_shared<const ClientContext>(ClientContext{info, std::move(user_agent), std::move(http).value(),
                                                             std::move(http1).value(), std::move(media).value()});
}

ContextRef client_context_with_media_client(const ClientContext& context, net::HttpClient media_http) {
  return std::make_shared<const ClientContext>(
      ClientContext{context.device_info, context.user_agent, context.http, context.http1, std::move(media_http)});
}

ClientCore::ClientCore(rt::Executor blocking_executor, ContextRef first, ClientOptions opts,
                       std::shared_ptr<MediaLiveness> liveness)
    : blocking(std::move(blocking_executor)),
      context(std::move(first)),
      device_key_tx(std::optional<DeviceSigningKey>{}),
      options(std::move(opts)),
      media_liveness(std::move(liveness)) {}

codec::Result<ApiClient, ApiError> new_api_client(rt::Executor blocking, DeviceInfo info,
                                                  std::shared_ptr<SessionSeam> session, ClientOptions options) {
  // One object goes both to the media client's hooks and to the core, which hands it on to every
  // later rebuild.
  auto liveness = std::make_shared<MediaLiveness>();
  auto context = build_http_client(blocking, info, options, liveness);
  if (!context) return codec::fail(context.take_error());
  ApiClient client;
  client.core = std::make_shared<ClientCore>(std::move(blocking), std::move(context).value(), std::move(options),
                                             std::move(liveness));
  client.session = std::move(session);
  client.ws = realtime::new_ws_parts();
  return client;
}

rt::Task<ContextRef> read_client_context(const ApiClient& client) {
  // The lock covers just the copy of the pointer. The shared_ptr then keeps the snapshot alive, so
  // a slow request does not hold up a setter.
  auto guard = co_await client.core->context_lock.read();
  ContextRef ref = client.core->context;
  co_return ref;
}

rt::Task<DeviceInfo> device_info(const ApiClient& client) {
  auto ctx = co_await read_client_context(client);
  co_return ctx->device_info;
}

rt::Task<codec::Status<ApiError>> set_client_locale(const ApiClient& client, std::string locale,
                                                    std::string accept_language) {
  // Both texts become header values in default_headers. Refusing bad ones here, before anything is
  // stored, keeps them from failing each later request.
  if (!text::valid_header_value(locale) || !text::valid_header_value(accept_language))
    co_return codec::fail(invalid_request("invalid locale header: failed to parse header value"));
  auto& core = *client.core;
  {
    // The choice is kept apart from the context so that set_device_info can apply it to a new
    // identity. The block ends before the co_await below, so this blocking mutex is never held
    // across a suspension.
    std::lock_guard lock(core.locale_mutex);
    core.locale_override = std::make_pair(locale, accept_language);
  }
  auto guard = co_await core.context_lock.write();
  const auto& current = *core.context;
  if (current.device_info.locale != locale || current.device_info.accept_language != accept_language) {
    // The copy keeps the HTTP clients and the user agent, neither of which depends on the locale,
    // so nothing has to be rebuilt.
    auto next = std::make_shared<ClientContext>(current);
    next->device_info.locale = std::move(locale);
    next->device_info.accept_language = std::move(accept_language);
    core.context = std::move(next);
  }
  co_return codec::Done{};
}

rt::Task<codec::Result<DeviceInfo, ApiError>> set_device_info(const ApiClient& client, DeviceInfo info) {
  auto& core = *client.core;
  {
    // A locale chosen through set_client_locale outranks the one in info. If "de_DE" was chosen
    // and info says "en_US", the new context gets "de_DE".
    std::lock_guard lock(core.locale_mutex);
    if (core.locale_override) {
      info.locale = core.locale_override->first;
      info.accept_language = core.locale_override->second;
    }
  }
  // Built before the write lock is taken: readers are not held up meanwhile, and a failure leaves
  // both the old context and the signing key in place.
  auto built = build_http_client(core.blocking, info, core.options, core.media_liveness);
  if (!built) co_return codec::fail(built.take_error());
  ContextRef previous;
  {
    auto guard = co_await core.context_lock.write();
    previous = std::exchange(core.context, std::move(built).value());
  }
  // sign_request pairs the key in the slot with the context's device id, so the former identity's
  // key must not stay. Until another is installed, signing fails with an Auth error.
  co_await forget_signing_key(client);
  co_return previous->device_info;
}

rt::Task<codec::Status<ApiError>> rebuild_http_client(const ApiClient& client) {
  auto& core = *client.core;
  auto current = co_await read_client_context(client);
  // Same identity, new HTTP clients. The device id does not change, so the signing key is kept.
  auto built = build_http_client(core.blocking, current->device_info, core.options, core.media_liveness);
  if (!built) co_return codec::fail(built.take_error());
  {
    auto guard = co_await core.context_lock.write();
    core.context = std::move(built).value();
  }
  co_return codec::Done{};
}

namespace {
std::int64_t local_millis() {
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
                .count();
  return ms < 0 ? 0 : ms;
}
}  // namespace

std::uint64_t signing_timestamp_ms(const ClientCore& core) {
  // With a local clock of 1,000,000 ms and an offset of -2,000 the result is 998,000; a negative
  // sum gives 0. Relaxed order is enough for one number that guards no other data.
  std::int64_t sum = local_millis() + core.clock_offset_ms.load(std::memory_order_relaxed);
  return sum <= 0 ? 0 : static_cast<std::uint64_t>(sum);
}

void update_clock_offset(ClientCore& core, const std::vector<net::Header>& answer_headers) {
  const net::Header* date = nullptr;
  for (const auto& h : answer_headers) {
    if (codec::text::ascii_iequals(h.name, "date")) {
      date = &h;
      break;
    }
  }
  // Without a usable date header the former offset stays in force, here and at the returns below.
  if (!date) return;
  for (unsigned char c : date->value)
    if (c != '\t' && (c < 0x20 || c > 0x7E)) return;
  auto server = parse_http_date(date->value);
  if (!server) return;
  // A server date of 1,700,000,000 s at a local 1,699,999,995,500 ms gives an offset of 4,500 ms.
  // The header carries whole seconds, so the result is no more exact than that.
  core.clock_offset_ms.store(*server * 1000 - local_millis(), std::memory_order_relaxed);
}

rt::Task<codec::Result<RequestSignature, ApiError>> sign_request(const ApiClient& client, const ClientContext& context,
                                                                 const Digest& digest) {
  auto& core = *client.core;
  // Held until the signature is made, so the key cannot be removed midway. The timestamp is taken
  // after the wait for the lock and does not age in the queue.
  auto guard = co_await core.signing_lock.lock();
  if (!core.signing_key) co_return codec::fail(auth_error("device key not registered"));
  co_return sign_payload(*core.signing_key, context.device_info.device_id, digest, signing_timestamp_ms(core));
}

rt::Task<void> forget_signing_key(const ApiClient& client) {
  auto& core = *client.core;
  {
    // The slot is emptied before watchers hear of it, and the lock is released before the send, so
    // a watcher that reacts by signing does not run into this guard.
    auto guard = co_await core.signing_lock.lock();
    core.signing_key.reset();
  }
  core.device_key_tx.send(std::nullopt);
}

rt::Task<void> install_signing_key(const ApiClient& client, SigningKey key) {
  auto& core = *client.core;
  // Replaces whatever key is in the slot and sends nothing on device_key_tx.
  auto guard = co_await core.signing_lock.lock();
  core.signing_key = std::move(key);
}

}  // namespace qarvo::api_client
