/*
 * Asks the update endpoint for a manifest and turns the answer into an offer, no offer or an
 * error. A check builds the address and headers, refuses bad ones before sending, follows
 * redirects under its own policy, then sorts the answer by status before reading a size-limited
 * body. Parsing adds a cap for each text field. The HTTP clients for manifests and bundles are
 * made on first use and kept, both from the same settings.
 */
#include "ui_updater/manifest.hpp"

#include "codec/json.hpp"
#include "platform/private_files.hpp"

namespace qarvo::ui_updater {

namespace {

// Refuses control characters except tab, so a value such as "a\r\nb" fails at the carriage return
// and can't start a new header line. Bytes from 0x80 up pass; without the unsigned cast they would
// be negative where char is signed, and be refused.
bool header_value_ok(std::string_view value) {
  for (char ch : value) {
    const auto c = static_cast<unsigned char>(ch);
    if ((c < 0x20 && c != '\t') || c == 0x7F) return false;
  }
  return true;
}

}  // namespace

net::RedirectAction follow_updater_redirect(const net::RedirectAttempt& attempt) {
  // A chain may move from http to https but not back: once a hop is https, the next one must be
  // too.
  if (attempt.from.scheme() == "https" && attempt.to.scheme() != "https") return net::RedirectAction::stop;
  // An address already in the chain means a loop, which is cut here instead of running on to the
  // redirect limit.
  for (const auto& seen : attempt.chain)
    if (seen.text() == attempt.to.text()) return net::RedirectAction::stop;
  return net::RedirectAction::follow;
}

codec::Result<HotswapManifest> parse_manifest(std::string_view body) {
  if (body.size() > kMaxManifestBytes) return codec::fail("manifest larger than " + std::to_string(kMaxManifestBytes));
  auto read = codec::json::read<HotswapManifest>(body);
  if (!read) return codec::fail(read.error().text());
  const HotswapManifest& m = *read;
  // Sizes are in bytes and an absent optional field counts as 0. A field exactly at its cap
  // passes; one byte more is refused.
  const std::pair<std::size_t, std::size_t> fields[] = {
      {m.notes ? m.notes->size() : 0, kMaxManifestNotes},
      {m.url.size(), kMaxManifestUrl},
      {m.version.size(), kMaxManifestShortField},
      {m.signature.size(), kMaxManifestShortField},
      {m.min_binary_version.size(), kMaxManifestShortField},
      {m.pub_date ? m.pub_date->size() : 0, kMaxManifestShortField},
  };
  for (const auto& [size, cap] : fields)
    if (size > cap) return codec::fail("manifest field longer than " + std::to_string(cap) + " bytes");
  // Moved out only here, because m refers to the same object and the checks above read through it.
  return std::move(*read);
}

codec::Status<HotswapError> check_request_headers(const std::map<std::string, std::string>& headers) {
  for (const auto& [name, value] : headers)
    if (!net::is_token(name) || !header_value_ok(value)) return codec::fail(HotswapError::network("builder error"));
  return codec::Done{};
}

HttpUpdateResolver::HttpUpdateResolver(std::string endpoint, net::HttpClient client,
                                       std::map<std::string, std::string> headers, Log log,
                                       std::chrono::milliseconds deadline)
    : endpoint_(std::move(endpoint)),
      client_(std::move(client)),
      headers_(std::move(headers)),
      log_(std::move(log)),
      deadline_(deadline) {}

// Success with an empty optional means there is nothing to offer, which callers must tell apart
// from an error.
rt::Task<ManifestResult> HttpUpdateResolver::check_for_update(UpdateCheckRequest request) {
  UpdateUrl built = build_update_url(endpoint_, headers_, request);
  if (!built.url) co_return codec::fail(built.url.error());
  const std::string& url = *built.url;
  log_.info("[hotswap] Checking for update at: " + url_for_log(url));

  // Checks the headers returned with the built address, since those are the ones sent, not the
  // configured set.
  if (auto ok = check_request_headers(built.headers); !ok) co_return codec::fail(ok.error());
  auto parsed = net::Url::parse(url);
  if (!parsed) co_return codec::fail(HotswapError::network("builder error"));
  net::Request req;
  req.url = std::move(*parsed);
  for (const auto& [name, value] : built.headers) req.headers.push_back({name, value});
  req.deadline = deadline_;

  // Carries the log form of the address, and the transport's own error is dropped, so the text is
  // the same for each kind of send failure.
  const HotswapError send_failed = HotswapError::network("error sending request for url (" + url_for_log(url) + ")");
  auto sent = co_await client_.send_following(std::move(req), follow_updater_redirect, kMaxRedirects);
  if (!sent) co_return codec::fail(send_failed);
  net::Response response = std::move(*sent);
  const unsigned status = response.status();
  // Must come before the 2xx test below, which would turn a channel without a manifest into an
  // error.
  if (status == 404) {
    log_.info("[hotswap] No manifest published for this channel (404)");
    co_return std::optional<HotswapManifest>{};
  }
  if (status == 204) {
    log_.info("[hotswap] No update available (204)");
    co_return std::optional<HotswapManifest>{};
  }
  if (status < 200 || status > 299)
    co_return codec::fail(HotswapError::http(static_cast<std::uint16_t>(status), "update check failed"));

  const HotswapError undecodable = HotswapError::invalid_manifest("error decoding response body");
  auto body = co_await response.read_all(kMaxManifestBytes);
  if (!body && body.error().kind == net::ErrorKind::too_large) {
    // Said as the bundle's size refusal says it: a decoding error would send whoever
    // publishes the manifest looking for a fault in its text.
    const auto& declared = response.head().content_length;
    // With a declared length of 2000 and a limit of 1000 the text reads "manifest too large: 2000
    // bytes exceeds limit of 1000 bytes"; without a declared length the number is left out.
    co_return codec::fail(HotswapError::invalid_manifest(
        "manifest too large: " + (declared ? std::to_string(*declared) + " bytes exceeds" : std::string("exceeds")) +
        " limit of " + std::to_string(kMaxManifestBytes) + " bytes"));
  }
  if (!body) co_return codec::fail(undecodable);
  auto manifest = parse_manifest(*body);
  // The precise reason from parse_manifest is not passed on: bad JSON and an overlong field give
  // the same text as a failed read.
  if (!manifest) co_return codec::fail(undecodable);
  co_return std::optional<HotswapManifest>(std::move(*manifest));
}

namespace {

// The lock is held while the client is made, so two first callers can't both make one. A failure
// leaves the slot empty and the next call tries again. Once the slot is filled, the settings and
// executor passed in are no longer used.
codec::Result<net::HttpClient, HotswapError> client_in(std::mutex& mu, std::optional<net::HttpClient>& slot,
                                                       const net::ClientSettings& settings,
                                                       const rt::Executor& blocking) {
  std::lock_guard lock(mu);
  if (!slot) {
    auto made = net::HttpClient::create(blocking, settings);
    if (!made) return codec::fail(HotswapError::network(made.error().text));
    slot = std::move(*made);
  }
  return *slot;
}

}  // namespace

codec::Result<net::HttpClient, HotswapError> HotswapHttp::manifest_client(const rt::Executor& blocking) {
  return client_in(mu_, manifest_, settings_, blocking);
}

codec::Result<net::HttpClient, HotswapError> HotswapHttp::bundle_client(const rt::Executor& blocking) {
  return client_in(mu_, bundle_, settings_, blocking);
}

net::ClientSettings hotswap_client_settings(const platform::EnvLookup& env) {
  net::ClientSettings settings;
  if (!env) return settings;
  // An unset or empty variable, or a file that can't be read, leaves the settings at their
  // defaults and raises no error.
  if (auto file = env("QARVO_EXTRA_CA_FILE"); file && !file->empty())
    if (auto pem = platform::read_whole_file(*file)) settings.extra_ca_pem = std::move(*pem);
  return settings;
}

}  // namespace qarvo::ui_updater
