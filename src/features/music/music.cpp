/*
 * Cleans the music service's settings and makes authorized calls to its Web API. A call to get()
 * builds the address, then asks token() for the kept token or a fresh one from request_token();
 * both kinds of request travel through exchange(). Two locks share the work: token_lock_ is held
 * across the awaited token request so that callers queue for it, while mutex_ guards token_ and
 * client_ only for short stretches with no await inside. Where both are needed, token_lock_ is
 * taken first.
 */
#include "src/features/music/music.hpp"

#include "codec/text.hpp"
#include "src/features/music/build_config.hpp"

namespace qarvo::app::music {

namespace {

using codec::fail;

std::string_view trimmed(std::string_view s) {
  auto start = s.find_first_not_of(" \t\r\n");
  if (start == std::string_view::npos) return {};
  // The last search must succeed, since a non-blank character was found above. For " ab " start is
  // 1 and the last match 2, so the length is 2 - 1 + 1 = 2.
  return s.substr(start, s.find_last_not_of(" \t\r\n") - start + 1);
}

std::string clean_base(std::string_view text) {
  std::string base(trimmed(text));
  while (!base.empty() && base.back() == '/') base.pop_back();
  if (!base.starts_with("https://") || base.size() <= std::string_view("https://").size()) return {};
  return base;
}

// One line of visible characters, as a header value needs.
std::string clean_credential(std::string_view text, bool id) {
  // One character outside 0x21 to 0x7e rejects the whole value and is not cut out: "ab cd" gives
  // an empty string, which callers treat as no value. Only blanks at the ends are forgiven.
  std::string value(trimmed(text));
  for (unsigned char c : value)
    if (c < 0x21 || c > 0x7e || (id && c == ':')) return {};
  return value;
}

AppError http_error(std::string text) { return AppError{app_error::Http{std::move(text)}}; }

// The transfer's own words may quote the address; the kind alone says enough.
AppError unreachable(std::string_view host, const net::HttpError& error) {
  if (error.kind == net::ErrorKind::timeout)
    return http_error("Request timed out after " + std::to_string(kTimeout.count()) + " s");
  return http_error("The request to the music service's " + std::string(host) + " failed (" +
                    std::string(net::to_string(error.kind)) + ")");
}

// Any status lands here, 404 and 500 included: exchange() fails only when sending or reading does,
// and its callers judge the status.
struct Exchanged {
  int status = 0;
  std::string body;
};

// One request sent and its whole answer read; a failure on the way names only the host's role.
rt::Task<codec::Result<Exchanged, AppError>> exchange(net::HttpClient http, net::Request request,
                                                      std::string_view host) {
  auto send_op = http.send(std::move(request));
  auto sent = co_await std::move(send_op);
  if (!sent) co_return fail(unreachable(host, sent.error()));
  net::Response response = std::move(sent).value();
  const int status = response.status();
  auto read_op = response.read_all(kAnswerLimit);
  auto read = co_await std::move(read_op);
  if (!read) co_return fail(unreachable(host, read.error()));
  co_return Exchanged{status, std::move(read).value()};
}
}  // namespace

bool Settings::available() const {
  return !accounts_base.empty() && !api_base.empty() && !client_id.empty() && !client_secret.empty();
}

Settings settings_from(const platform::EnvLookup& env, const Settings& built) {
  // The choice falls before the cleaning, so a non-blank variable that cleaning then rejects
  // leaves the setting empty and does not bring back the built value. An `env` that tests false
  // leaves just the built values.
  auto pick = [&env](const char* name, const std::string& fallback) -> std::string {
    if (env)
      if (auto value = env(name); value && !trimmed(*value).empty()) return *value;
    return fallback;
  };
  Settings out;
  out.accounts_base = clean_base(pick("QARVO_MUSIC_ACCOUNTS_BASE", built.accounts_base));
  out.api_base = clean_base(pick("QARVO_MUSIC_API_BASE", built.api_base));
  out.client_id = clean_credential(pick("QARVO_MUSIC_CLIENT_ID", built.client_id), true);
  out.client_secret = clean_credential(pick("QARVO_MUSIC_CLIENT_SECRET", built.client_secret), false);
  return out;
}

Settings built_settings() {
  return Settings{std::string(build_config::kAccountsBase), std::string(build_config::kApiBase),
                  std::string(build_config::kClientId), std::string(build_config::kClientSecret)};
}

// The match is exact and case-sensitive. A new endpoint also needs its path in get(), where
// everything but search goes to /v1/tracks.
std::optional<Endpoint> endpoint_named(std::string_view name) {
  if (name == "search") return Endpoint::search;
  if (name == "tracks") return Endpoint::tracks;
  return std::nullopt;
}

std::optional<TokenAnswer> read_token_answer(std::string_view text) {
  // With exceptions off, broken JSON comes back as a discarded value, which is no object and so
  // ends at the next line.
  auto body = nlohmann::json::parse(text, nullptr, false);
  if (!body.is_object()) return std::nullopt;
  auto access = body.find("access_token");
  if (access == body.end() || !access->is_string()) return std::nullopt;
  // The token later goes into a header, so it must pass the same character check as the secret.
  TokenAnswer out{clean_credential(access->get<std::string>(), false), std::chrono::seconds(0)};
  if (out.token.empty()) return std::nullopt;
  if (auto expires = body.find("expires_in"); expires != body.end() && expires->is_number()) {
    // Compared as a double first: a lifetime past what the integer holds is not cast.
    const double seconds = expires->get<double>();
    // 3600 gives 3600 s, 3599.9 is cut to 3599 s, and 1e300 is held to 86,400 s. Zero, a negative
    // number or a non-number leaves the lifetime at 0.
    if (seconds >= static_cast<double>(kLongestLifetime.count())) out.lifetime = kLongestLifetime;
    else if (seconds > 0) out.lifetime = std::chrono::seconds(static_cast<std::int64_t>(seconds));
  }
  return out;
}

AppError not_configured_error() {
  return AppError{
      app_error::Api{503, "music_not_configured", "Songs are not available: the music service is not configured"}};
}

AppError credentials_refused_error() {
  return AppError{
      app_error::Api{401, "music_credentials_refused", "The music service refused the configured client credentials"}};
}

MusicClient::MusicClient(Settings settings, std::string extra_ca_pem, rt::Clock& clock)
    : settings_(std::move(settings)), extra_ca_pem_(std::move(extra_ca_pem)), clock_(clock) {}

// Builds the HTTP client on first use and hands out copies of it afterwards, so the executor of
// the first successful call serves all later ones. A failed build is not remembered, and the next
// call tries again.
codec::Result<net::HttpClient, AppError> MusicClient::client(rt::Executor blocking) {
  std::lock_guard lock(mutex_);
  if (client_) return *client_;
  net::ClientSettings settings;
  settings.extra_ca_pem = extra_ca_pem_;
  settings.deadline = std::chrono::duration_cast<std::chrono::milliseconds>(kTimeout);
  auto built = net::HttpClient::create(std::move(blocking), std::move(settings));
  if (!built) return fail(http_error("Failed to build HTTP client: " + built.error().text));
  client_ = std::move(built).value();
  return *client_;
}

void MusicClient::drop(const std::string& used) {
  std::lock_guard lock(mutex_);
  // Suppose two calls get a 401 with token A. The first drops A and buys B; the second then also
  // drops A, and the comparison keeps B from being thrown away.
  if (token_ && token_->value == used) token_.reset();
}

rt::Task<codec::Result<MusicClient::Token, AppError>> MusicClient::request_token(net::HttpClient http) {
  auto url = net::Url::parse(settings_.accounts_base + "/api/token");
  if (!url) co_return fail(http_error("The music service's accounts address is not usable"));
  net::Request out;
  out.method = "POST";
  out.url = std::move(url).value();
  out.headers.push_back(
      {"authorization", "Basic " + codec::text::base64_encode(settings_.client_id + ":" + settings_.client_secret)});
  out.headers.push_back({"content-type", "application/x-www-form-urlencoded"});
  out.headers.push_back({"accept", "application/json"});
  out.body = std::string("grant_type=client_credentials");
  auto exchange_op = exchange(std::move(http), std::move(out), "accounts host");
  auto got = co_await std::move(exchange_op);
  if (!got) co_return fail(got.take_error());
  const int status = got->status;
  // The accounts host answers a wrong id or secret 400 "invalid_client" (or 401).
  if (status == 400 || status == 401) co_return fail(credentials_refused_error());
  // Other statuses outside 200 to 299 become an Http error, so a failing accounts host is not
  // mistaken for wrong credentials.
  if (status < 200 || status > 299)
    co_return fail(http_error("The music service's accounts host answered " + std::to_string(status)));
  auto answer = read_token_answer(got->body);
  if (!answer) co_return fail(http_error("The music service's accounts host gave no usable token"));
  // A lifetime of 3600 s makes the token good for 3600 - 60 = 3540 s from now. A lifetime of 0
  // puts good_until 60 s in the past.
  co_return Token{std::move(answer->token), clock_.now() + answer->lifetime - kExpiryMargin};
}

rt::Task<codec::Result<std::string, AppError>> MusicClient::token(rt::Executor blocking) {
  // Held until this coroutine returns. A caller that waited here checks token_ afterwards, and so
  // finds the token the previous holder may have stored.
  auto lock_op = token_lock_.lock();
  auto guard = co_await std::move(lock_op);
  {
    // This block must end before the calls below: client() locks mutex_ itself, which would
    // deadlock, and a std::mutex must not stay locked across an await that may resume on another
    // thread.
    std::lock_guard lock(mutex_);
    if (token_ && clock_.now() < token_->good_until) co_return token_->value;
    token_.reset();
  }
  auto http = client(blocking);
  if (!http) co_return fail(http.take_error());
  auto request_op = request_token(std::move(http).value());
  auto got = co_await std::move(request_op);
  if (!got) co_return fail(got.take_error());
  std::lock_guard lock(mutex_);
  // A token already inside its margin is returned for this call but not stored; with a lifetime of
  // 45 s, good_until lies 15 s back.
  if (clock_.now() < got->good_until) token_ = *got;
  co_return got->value;
}

rt::Task<codec::Result<nlohmann::json, AppError>> MusicClient::get(Endpoint endpoint, Query query,
                                                                   rt::Executor blocking) {
  // settings_ is not changed after construction, so it is read without a lock.
  if (!settings_.available()) co_return fail(not_configured_error());
  std::string url = settings_.api_base + (endpoint == Endpoint::search ? "/v1/search" : "/v1/tracks");
  // The pairs q/abc and limit/20 give "?q=abc&limit=20"; an empty query adds no "?" at all.
  char separator = '?';
  for (const auto& [name, value] : query) {
    url += separator + codec::text::percent_encode_component(name) + "=" + codec::text::percent_encode_component(value);
    separator = '&';
  }
  // Parsed before a token is sought, so an unusable address costs no request.
  auto parsed = net::Url::parse(url);
  if (!parsed) co_return fail(http_error("The music service's API address is not usable"));
  auto http = client(blocking);
  if (!http) co_return fail(http.take_error());
  // Runs at most twice: only a 401 on attempt 0 continues, and attempt 1 returns on every path. A
  // second 401 therefore reaches the caller as an ordinary answer with that status.
  for (int attempt = 0;; ++attempt) {
    auto token_op = token(blocking);
    auto token = co_await std::move(token_op);
    if (!token) co_return fail(token.take_error());
    net::Request out;
    // The address and the HTTP client are copied, not moved, because a second attempt needs them
    // again.
    out.url = parsed.value();
    out.headers.push_back({"authorization", "Bearer " + token.value()});
    out.headers.push_back({"accept", "application/json"});
    auto exchange_op = exchange(http.value(), std::move(out), "API host");
    auto got = co_await std::move(exchange_op);
    if (!got) co_return fail(got.take_error());
    const int status = got->status;
    // A token the API no longer takes (revoked, or its clock ahead of ours) is replaced once.
    if (status == 401 && attempt == 0) {
      drop(token.value());
      continue;
    }
    nlohmann::json answer = nlohmann::json::object();
    answer["status"] = status;
    answer["body"] = nlohmann::json::parse(got->body, nullptr, false);
    // A discarded value is not valid JSON to pass on, so an empty or non-JSON body becomes null
    // while the status is kept.
    if (answer["body"].is_discarded()) answer["body"] = nullptr;
    co_return answer;
  }
}

}  // namespace qarvo::app::music
