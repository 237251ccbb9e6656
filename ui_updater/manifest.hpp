#pragma once
// The update manifest (what the server offers for a channel) and where it comes from:
// `UpdateResolver`, whose one implementation asks the manifest endpoint with one GET.

#include "codec/result.hpp"
#include "codec/schema.hpp"
#include "net/http.hpp"
#include "platform/environment.hpp"
#include "runtime/runtime.hpp"
#include "ui_updater/error.hpp"
#include "ui_updater/log.hpp"
#include "ui_updater/url.hpp"

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace qarvo::ui_updater {

struct HotswapManifest {
  std::string version;
  std::uint64_t sequence = 0;
  std::string url;
  std::string signature;
  std::string min_binary_version;
  std::optional<std::string> notes;
  std::optional<std::string> pub_date;
  std::optional<bool> mandatory;
  std::optional<std::uint64_t> bundle_size;

  bool operator==(const HotswapManifest&) const = default;
};

// The strict reading of a manifest body: one object (other keys skipped, a key given twice
// refused) or an array of 5 to 9 values in field order, nothing but white space after it.
// The reason is the reader's own (it never reaches the page).
// A body above kMaxManifestBytes is never read whole, and a text field above its cap
// refuses the manifest: the notes go to the page as they are.
codec::Result<HotswapManifest> parse_manifest(std::string_view body);
inline constexpr std::uint64_t kMaxManifestBytes = 1 << 20;
inline constexpr std::size_t kMaxManifestNotes = 64 * 1024;
inline constexpr std::size_t kMaxManifestUrl = 8 * 1024;
inline constexpr std::size_t kMaxManifestShortField = 1024;  // the versions, the signature, the date

// A manifest, nothing offered (204, 404), or the error the page sees.
using ManifestResult = codec::Result<std::optional<HotswapManifest>, HotswapError>;

class UpdateResolver {
 public:
  virtual ~UpdateResolver() = default;
  virtual rt::Task<ManifestResult> check_for_update(UpdateCheckRequest request) = 0;
};

inline constexpr std::chrono::milliseconds kManifestDeadline{15'000};

// Checks that a header can go out as given: a token name, and a value without control
// bytes other than horizontal tab. The client's "builder error" otherwise.
codec::Status<HotswapError> check_request_headers(const std::map<std::string, std::string>& headers);

// Redirects are followed (at most `kMaxRedirects` hops) except in a circle or from https
// down to plain http: the redirect not followed is then the answer, a 3xx status.
inline constexpr unsigned kMaxRedirects = 10;
net::RedirectAction follow_updater_redirect(const net::RedirectAttempt& attempt);

class HttpUpdateResolver final : public UpdateResolver {
 public:
  // `headers` are the configured ones; a request's headers are laid over them.
  HttpUpdateResolver(std::string endpoint, net::HttpClient client, std::map<std::string, std::string> headers = {},
                     Log log = {}, std::chrono::milliseconds deadline = kManifestDeadline);

  // One GET, no retry: 404 and 204 offer nothing without the body being read; another
  // status outside 2xx is "HTTP <status>: update check failed"; a failure before the
  // answer head is a network error ("builder error" for an invalid header, "error sending
  // request for url (<url>)" for a failed exchange); a body that cannot be read within the
  // deadline or read as a manifest is "invalid manifest: error decoding response body".
  rt::Task<ManifestResult> check_for_update(UpdateCheckRequest request) override;

  const std::string& endpoint() const { return endpoint_; }
  const std::map<std::string, std::string>& headers() const { return headers_; }

 private:
  std::string endpoint_;
  net::HttpClient client_;
  std::map<std::string, std::string> headers_;
  Log log_;
  std::chrono::milliseconds deadline_;
};

// The updater's HTTP clients, one for manifests and one for bundles, each made on first
// use: the runtime they run on does not exist yet when the updater starts.
class HotswapHttp {
 public:
  explicit HotswapHttp(net::ClientSettings settings = {}) : settings_(std::move(settings)) {}
  codec::Result<net::HttpClient, HotswapError> manifest_client(const rt::Executor& blocking);
  codec::Result<net::HttpClient, HotswapError> bundle_client(const rt::Executor& blocking);

 private:
  net::ClientSettings settings_;
  std::mutex mu_;
  std::optional<net::HttpClient> manifest_;
  std::optional<net::HttpClient> bundle_;
};

// The clients' settings: the system's trusted authorities, plus the PEM file named by
// QARVO_EXTRA_CA_FILE (a development or test server's authority).
net::ClientSettings hotswap_client_settings(const platform::EnvLookup& env);

}  // namespace qarvo::ui_updater

template <>
struct qarvo::codec::Record<qarvo::ui_updater::HotswapManifest> {
  using M = qarvo::ui_updater::HotswapManifest;
  static constexpr std::string_view name = "HotswapManifest";
  // The optional fields may be left off the end of the array form.
  static constexpr auto fields = std::tuple{field("version", &M::version, Presence::required),
                                            field("sequence", &M::sequence, Presence::required),
                                            field("url", &M::url, Presence::required),
                                            field("signature", &M::signature, Presence::required),
                                            field("min_binary_version", &M::min_binary_version, Presence::required),
                                            field("notes", &M::notes, Presence::defaulted),
                                            field("pub_date", &M::pub_date, Presence::defaulted),
                                            field("mandatory", &M::mandatory, Presence::defaulted),
                                            field("bundle_size", &M::bundle_size, Presence::defaulted)};
};
