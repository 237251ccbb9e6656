#pragma once
// The service API client: one `ApiClient` per signed-in (or signed-out) account.
//
// A handle is cheap to copy and every copy is the same client. Requests read an
// immutable `ClientContext` snapshot (device identity, user agent, HTTP clients) that
// the setters replace as a whole. The session layer plugs in through `SessionSeam`.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "api_client/device.hpp"
#include "api_client/errors.hpp"
#include "api_client/media/media_liveness.hpp"
#include "api_client/records/device_records.hpp"
#include "api_client/signing.hpp"
#include "codec/result.hpp"
#include "net/http.hpp"
#include "runtime/channel.hpp"
#include "runtime/runtime.hpp"
#include "runtime/sync.hpp"

namespace qarvo::api_client {

namespace realtime {
struct WsParts;
}

using namespace std::chrono_literals;

// The user agent's product identity, set once per process by the setup step.
struct ClientIdentity {
  std::string product_token = "qarvo1";
  std::string version = "0.0.0";
  std::string build = "0";
};
// Only the first call has an effect; a token that is not [a-z0-9]+ becomes "qarvo1".
void set_client_identity(std::string product_token, std::string version, std::string build);
ClientIdentity client_identity();

struct ClientTimeouts {
  std::chrono::milliseconds read_timeout = 30s;
  std::chrono::milliseconds raw_body_deadline = 120s;
  std::chrono::milliseconds upload_stall_limit = 30s;
  std::chrono::milliseconds media_header_deadline = 20s;
  std::chrono::milliseconds media_fetch_deadline = 120s;
};

// Where the service is. Built in; for development and tests against a local service
// the environment may replace it (see `service_endpoint`).
struct ServiceEndpoint {
  std::string api_base;  // https origin, no path, no trailing "/"
  std::string media_base;
  std::string extra_ca_pem;          // trusted besides the system's roots
  std::vector<std::string> resolve;  // libcurl "host:port:address" entries
};

// The built-in API and media bases, cleaned as `clean_base` does. While
// QARVO_API_BASE is set, it and QARVO_MEDIA_BASE (default: the API base) replace them,
// and the PEM file named by QARVO_EXTRA_CA_FILE is trusted too. Read once per process.
const ServiceEndpoint& service_endpoint();
// White space trimmed at both ends, then trailing "/" removed; the unreachable
// placeholder base when nothing is left.
std::string clean_base(std::string_view base);
inline constexpr std::string_view kPlaceholderBase = "https://unconfigured.invalid";
std::string_view api_base_str();
std::string_view media_base_str();
inline std::string api_base_url() { return std::string(api_base_str()); }

// The service's problem code for a client too old to be served.
inline constexpr std::string_view kClientOutdatedCode = "client_outdated";
// "/api/v1" + path, unchecked.
std::string api_path(std::string_view path);
// Non-empty and starting with "/", or InvalidRequest.
codec::Status<ApiError> check_request_path(std::string_view path);
std::uint64_t unix_now_secs();

struct ClientContext {
  DeviceInfo device_info;
  std::string user_agent;
  net::HttpClient http;
  net::HttpClient http1;
  net::HttpClient media_http;
};
using ContextRef = std::shared_ptr<const ClientContext>;

struct ClientOptions {
  ServiceEndpoint endpoint = service_endpoint();
  ClientTimeouts timeouts;
  // Overall limit of a request without a body or with a JSON body.
  std::chrono::milliseconds request_deadline = 35s;
};

// A copy of `context` with its own identity texts, the same `http` and `http1`, and
// `media_http` in place of its media client.
ContextRef client_context_with_media_client(const ClientContext& context, net::HttpClient media_http);

std::string user_agent_for(const ClientIdentity& identity, const DeviceInfo& info);
// The three HTTP clients of a context; the media client counts its lookups and
// connection attempts in `liveness`.
codec::Result<ContextRef, ApiError> build_http_client(rt::Executor blocking, const DeviceInfo& info,
                                                      const ClientOptions& options,
                                                      std::shared_ptr<MediaLiveness> liveness);
codec::Result<net::HttpClient, ApiError> build_media_http_client(rt::Executor blocking,
                                                                 std::chrono::milliseconds read_timeout,
                                                                 const ClientOptions& options,
                                                                 std::shared_ptr<MediaLiveness> liveness);

// What the session layer provides to the senders.
struct AccessToken {
  std::string token;
  std::optional<std::string> profile_id;
};
class SessionSeam {
 public:
  virtual ~SessionSeam() = default;
  // The session's access token, refreshed first when it is missing or about to expire;
  // Auth "not signed in" without a session.
  virtual rt::Task<codec::Result<AccessToken, ApiError>> fresh_access_token() = 0;
  // After a 401 to a request sent with `sent`: true when a resend is worth it (another
  // refresh already replaced the token, or a reactive refresh just did).
  virtual rt::Task<bool> reactive_refresh(const AccessToken& sent) = 0;
  // The token for a resend; SessionCleared when another account took over meanwhile.
  virtual rt::Task<codec::Result<AccessToken, ApiError>> access_token_for_request(const AccessToken& current) = 0;
};

// State shared by every copy of a client.
struct ClientCore {
  ClientCore(rt::Executor blocking, ContextRef first, ClientOptions options, std::shared_ptr<MediaLiveness> liveness);

  rt::Executor blocking;
  rt::AsyncRwLock context_lock;
  ContextRef context;  // guarded by context_lock
  // The signing lock (FIFO) over the key slot.
  rt::AsyncMutex signing_lock;
  std::optional<SigningKey> signing_key;  // guarded by signing_lock
  std::atomic<std::int64_t> clock_offset_ms{0};
  std::mutex locale_mutex;
  std::optional<std::pair<std::string, std::string>> locale_override;  // guarded by locale_mutex
  rt::WatchSender<std::optional<DeviceSigningKey>> device_key_tx;
  ClientOptions options;
  // Lives as long as the client, across every rebuild of the media HTTP client.
  std::shared_ptr<MediaLiveness> media_liveness;
};

class ApiClient {
 public:
  std::shared_ptr<ClientCore> core;
  std::shared_ptr<SessionSeam> session;  // none for a client without a session layer
  // The realtime websocket's parts; every copy shares them, and they go with the last copy.
  std::shared_ptr<realtime::WsParts> ws;

  const ClientTimeouts& timeouts() const { return core->options.timeouts; }
  // A receiver of the device key bound or forgotten last.
  rt::WatchReceiver<std::optional<DeviceSigningKey>> device_key_watch() const {
    return core->device_key_tx.subscribe();
  }
};

// The API locale the UI chose, in the two forms the service reads: "en_US" for the
// l-locale header, "en-US" (or "sr-Cyrl-RS") for accept-language.
struct ApiLocale {
  std::string locale;
  std::string accept_language;
  bool operator==(const ApiLocale&) const = default;
};

// No network traffic; fails only when an HTTP client cannot be built.
codec::Result<ApiClient, ApiError> new_api_client(rt::Executor blocking, DeviceInfo info,
                                                  std::shared_ptr<SessionSeam> session, ClientOptions options = {});

rt::Task<ContextRef> read_client_context(const ApiClient& client);
rt::Task<DeviceInfo> device_info(const ApiClient& client);
rt::Task<codec::Status<ApiError>> set_client_locale(const ApiClient& client, std::string locale,
                                                    std::string accept_language);
// Returns the identity that was replaced; forgets the signing key.
rt::Task<codec::Result<DeviceInfo, ApiError>> set_device_info(const ApiClient& client, DeviceInfo info);
rt::Task<codec::Status<ApiError>> rebuild_http_client(const ApiClient& client);

// Server clock.
std::uint64_t signing_timestamp_ms(const ClientCore& core);
void update_clock_offset(ClientCore& core, const std::vector<net::Header>& answer_headers);

// Signing state.
rt::Task<codec::Result<RequestSignature, ApiError>> sign_request(const ApiClient& client, const ClientContext& context,
                                                                 const Digest& digest);
rt::Task<void> forget_signing_key(const ApiClient& client);
// Puts a key loaded from the store into the slot (the device-key task's step).
rt::Task<void> install_signing_key(const ApiClient& client, SigningKey key);

}  // namespace qarvo::api_client
