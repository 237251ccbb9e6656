/*
 * Keeps a key for each translation provider and sends JSON bodies to the provider with that key
 * attached. `KeyStore` opens a credential store when first needed and falls back to a map in
 * memory if none is usable, with one mutex over both. `Translator::send` takes a trial key or
 * looks up the saved one on the blocking pool, lets `provider_request` form the address and
 * headers, and returns the status with the parsed body. The HTTP client is built at the first
 * request and then reused.
 */
#include "src/features/translation/translator.hpp"

#include "codec/text.hpp"

namespace qarvo::app::translation {

namespace {

using codec::fail;

// Indexed by the numeric value of `Provider`, so the order must follow the enumerators, and a new
// provider needs its name here or `provider_name` reads past the end.
constexpr std::array kNames = {std::string_view("google"), std::string_view("gemini"), std::string_view("openai"),
                               std::string_view("claude")};

// Gives "translation-key-openai" for openai. Saved keys are found under this name, so changing it,
// or a name in `kNames`, would leave them behind.
std::string secret_name(Provider provider) { return "translation-key-" + std::string(provider_name(provider)); }

AppError http_error(std::string text) { return AppError{app_error::Http{std::move(text)}}; }

}  // namespace

std::string_view provider_name(Provider provider) { return kNames[static_cast<std::size_t>(provider)]; }

std::optional<Provider> provider_named(std::string_view name) {
  for (auto p : kProviders)
    if (provider_name(p) == name) return p;
  return std::nullopt;
}

const std::string& Hosts::of(Provider provider) const {
  switch (provider) {
    case Provider::google: return google;
    case Provider::gemini: return gemini;
    case Provider::openai: return openai;
    case Provider::claude: return claude;
  }
  return google;
}

// The built-in hosts stay unless the variable is set and not empty. Trailing slashes are dropped
// because `provider_request` appends paths that begin with one.
Hosts hosts_from(const platform::EnvLookup& env) {
  Hosts hosts;
  if (!env) return hosts;
  auto base = env("QARVO_TRANSLATION_BASE");
  if (!base || base->empty()) return hosts;
  std::string origin = *base;
  while (!origin.empty() && origin.back() == '/') origin.pop_back();
  // One origin then stands in for every provider; only the path still tells them apart.
  hosts.google = hosts.gemini = hosts.openai = hosts.claude = origin;
  return hosts;
}

// Trims white space, then accepts printable ASCII without spaces only. For " abc\n" the first kept
// index is 1 and the last 3, so 3 - 1 + 1 = 3 characters remain: "abc". "ab c" is refused, since a
// space is 0x20. This also keeps line breaks out of the headers that carry the key.
codec::Result<std::string> clean_key(std::string_view key) {
  auto start = key.find_first_not_of(" \t\r\n");
  if (start == std::string_view::npos) return fail("The key is empty");
  key = key.substr(start, key.find_last_not_of(" \t\r\n") - start + 1);
  for (unsigned char c : key)
    if (c < 0x21 || c > 0x7e) return fail("The key holds characters a key never has");
  return std::string(key);
}

// Call with `mutex_` held, as the methods below do. `opened_` is set before the attempt, so a
// store that fails to open or is unavailable is not tried again and this object stays with memory.
std::shared_ptr<platform::CredentialStore> KeyStore::store() {
  if (!opened_) {
    opened_ = true;
    if (open_)
      if (auto opened = open_(); opened && *opened && (*opened)->available()) store_ = std::move(opened).value();
  }
  return store_;
}

bool KeyStore::persistent() {
  std::lock_guard lock(mutex_);
  return store() != nullptr;
}

// The key is cleaned before the lock is taken. With a store it goes there alone, and a failed save
// is returned as an error rather than kept in memory.
codec::Status<> KeyStore::set(Provider provider, std::string_view key) {
  auto clean = clean_key(key);
  if (!clean) return fail(clean.take_error());
  std::lock_guard lock(mutex_);
  if (auto s = store()) {
    auto label = "Qarvo translation key (" + std::string(provider_name(provider)) + ")";
    if (auto saved = s->save(secret_name(provider), label, *clean); !saved) return fail(saved.take_error());
    return codec::Done{};
  }
  memory_[provider] = std::move(clean).value();
  return codec::Done{};
}

codec::Status<> KeyStore::clear(Provider provider) {
  std::lock_guard lock(mutex_);
  // Erased whether or not there is a store, so no copy remains in memory even if the removal below
  // fails.
  memory_.erase(provider);
  if (auto s = store()) return s->remove(secret_name(provider));
  return codec::Done{};
}

// Has three outcomes: a key, an empty optional when none is saved, or an error when the store
// fails. Memory is consulted only when there is no store.
codec::Result<std::optional<std::string>> KeyStore::get(Provider provider) {
  std::lock_guard lock(mutex_);
  if (auto s = store()) return s->lookup(secret_name(provider));
  auto found = memory_.find(provider);
  if (found == memory_.end()) return std::optional<std::string>();
  return std::optional<std::string>(found->second);
}

codec::Result<net::Request> provider_request(Provider provider, const Hosts& hosts, std::string_view key,
                                             const nlohmann::json& body) {
  std::string url = hosts.of(provider);
  net::Request out;
  out.method = "POST";
  switch (provider) {
    // This key travels in the query, so it is percent-encoded; a raw "&" or "+" in it would change
    // the query's meaning. The other providers take the key unchanged in a header.
    case Provider::google: url += "/language/translate/v2?key=" + codec::text::percent_encode_component(key); break;
    case Provider::gemini:
      url += "/v1beta/models/gemini-3.8-flash:generateContent";
      out.headers.push_back({"x-goog-api-key", std::string(key)});
      break;
    case Provider::openai:
      url += "/v1/chat/completions";
      out.headers.push_back({"authorization", "Bearer " + std::string(key)});
      break;
    case Provider::claude:
      url += "/v1/messages?beta=true";
      out.headers.push_back({"x-api-key", std::string(key)});
      out.headers.push_back({"anthropic-version", "2023-06-01"});
      out.headers.push_back({"anthropic-beta", "server-side-fallback-2026-07-01"});
      break;
  }
  auto parsed = net::Url::parse(url);
  // The address holds the key for one provider: its text stays out of the error.
  if (!parsed) return fail("The " + std::string(provider_name(provider)) + " address is not usable");
  out.url = std::move(parsed).value();
  out.headers.push_back({"content-type", "application/json"});
  out.headers.push_back({"accept", "application/json"});
  out.body = body.dump();
  out.deadline = std::chrono::duration_cast<std::chrono::milliseconds>(kTimeout);
  return out;
}

// Builds under the lock, so callers arriving together wait and share one client. A failed build
// leaves `client_` empty and the next call tries again.
codec::Result<net::HttpClient, AppError> Translator::client(rt::Executor blocking) {
  std::lock_guard lock(mutex_);
  if (client_) return *client_;
  net::ClientSettings settings;
  settings.extra_ca_pem = extra_ca_pem_;
  auto built = net::HttpClient::create(std::move(blocking), std::move(settings));
  if (!built) return fail(http_error("Failed to build HTTP client: " + built.error().text));
  client_ = std::move(built).value();
  return *client_;
}

rt::Task<codec::Result<nlohmann::json, AppError>> Translator::send(Provider provider, nlohmann::json body,
                                                                   rt::Executor blocking,
                                                                   std::optional<std::string> trial) {
  std::optional<std::string> key;
  if (trial) {
    // A trial key passes the same check as a saved one but is used for this request only and not
    // stored.
    auto clean = clean_key(*trial);
    if (!clean) co_return fail(AppError{app_error::Api{400, "bad_request", clean.error()}});
    key = std::move(clean).value();
  } else {
    auto keys = keys_;
    // The job captures the copied pointer, not `this`, and runs on the pool because a credential
    // store may block.
    auto lookup = rt::spawn_blocking(blocking, [keys, provider] { return keys->get(provider); });
    auto looked_up = co_await std::move(lookup);
    if (!looked_up) co_return fail(http_error("The credential store failed: " + looked_up.error()));
    key = std::move(looked_up).value();
  }
  // An empty optional means the lookup worked but found no key, which is told apart from the store
  // failing above.
  if (!key) co_return fail(AppError{app_error::Api{401, "api_key_missing", "API key missing"}});
  auto request = provider_request(provider, hosts_, *key, body);
  if (!request) co_return fail(http_error(request.error()));
  auto http = client(blocking);
  if (!http) co_return fail(http.take_error());
  auto timed_out = [] { return http_error("Request timed out after " + std::to_string(kTimeout.count()) + " s"); };
  // The transfer's own errors can quote the address, which holds Google's key.
  net::HttpClient client_copy = std::move(http).value();
  auto send_op = client_copy.send(std::move(request).value());
  auto sent = co_await std::move(send_op);
  if (!sent) {
    if (sent.error().kind == net::ErrorKind::timeout) co_return fail(timed_out());
    // Names only the kind of error and leaves out the transfer's own text.
    co_return fail(http_error("The request to " + std::string(provider_name(provider)) + " failed (" +
                              std::string(net::to_string(sent.error().kind)) + ")"));
  }
  net::Response response = std::move(sent).value();
  const auto status = response.status();
  auto read_op = response.read_all(16u << 20);
  auto read = co_await std::move(read_op);
  if (!read) {
    if (read.error().kind == net::ErrorKind::timeout) co_return fail(timed_out());
    co_return fail(http_error("The answer from " + std::string(provider_name(provider)) + " broke off"));
  }
  nlohmann::json answer = nlohmann::json::object();
  answer["status"] = status;
  // Parsing without exceptions yields a discarded value for text that is not JSON, and the next
  // line turns that into null. A 502 with an HTML page thus gives {status: 502, body: null}: an
  // error status is an answer, not a failure.
  answer["body"] = nlohmann::json::parse(read.value(), nullptr, false);
  if (answer["body"].is_discarded()) answer["body"] = nullptr;
  co_return answer;
}

}  // namespace qarvo::app::translation
