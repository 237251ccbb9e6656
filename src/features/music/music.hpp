#pragma once
// Song data from the music service's Web API (version 1), asked from the native side. The
// client id and secret come from the environment or the build settings, the token they buy
// is kept here until shortly before it expires, and neither ever goes back to the page: the
// page names an endpoint and its query and gets the service's answer.

#include "codec/result.hpp"
#include "net/http.hpp"
#include "platform/environment.hpp"
#include "runtime/clock.hpp"
#include "runtime/runtime.hpp"
#include "runtime/sync.hpp"
#include "src/core/app_error.hpp"

#include <nlohmann/json.hpp>

#include <chrono>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qarvo::app::music {

struct Settings {
  // "https://host[:port][/prefix]", without a trailing "/". The token is asked at
  // `accounts_base` + "/api/token", the songs under `api_base` + "/v1/".
  std::string accounts_base;
  std::string api_base;
  std::string client_id;
  std::string client_secret;
  // True when all four are set: without any one of them there are no songs.
  bool available() const;
};

// Each value from its environment variable (QARVO_MUSIC_ACCOUNTS_BASE, QARVO_MUSIC_API_BASE,
// QARVO_MUSIC_CLIENT_ID, QARVO_MUSIC_CLIENT_SECRET) when that is set and not blank, else
// from `built`. A base that is not an https address counts as unset, so the secret never
// travels in the clear; so does a credential with a character that could split a header
// (or, for the id, a colon, which would move the id/secret border).
Settings settings_from(const platform::EnvLookup& env, const Settings& built);
// The values the build was configured with (the CMake cache variables of the same names).
Settings built_settings();

enum class Endpoint { search, tracks };
std::optional<Endpoint> endpoint_named(std::string_view name);

using Query = std::vector<std::pair<std::string, std::string>>;

inline constexpr std::chrono::seconds kTimeout{30};
// A token is not used in its last minute, so it cannot run out on the way.
inline constexpr std::chrono::seconds kExpiryMargin{60};
inline constexpr std::size_t kAnswerLimit = 4u << 20;

// The accounts host's answer to a token request, read: the token (one line of visible
// characters) and how long it lasts (`expires_in`, at most a day; zero when the answer
// gives none, so the token serves one call and is not kept). None without a usable token.
struct TokenAnswer {
  std::string token;
  std::chrono::seconds lifetime{0};
};
inline constexpr std::chrono::seconds kLongestLifetime{86'400};
std::optional<TokenAnswer> read_token_answer(std::string_view body);

// The error values of a song call.
AppError not_configured_error();
AppError credentials_refused_error();

class MusicClient {
 public:
  MusicClient(Settings settings, std::string extra_ca_pem, rt::Clock& clock = rt::system_clock());

  bool available() const { return settings_.available(); }

  // GET `api_base`/v1/<endpoint>?<query> with the kept token (a new one when there is none
  // or it is about to run out). An answer 401 drops the token and the call is made once
  // more with a new one. Any answer of the Web API comes back as {status, body}, the body
  // parsed, or null when it is no JSON. Fails with `not_configured_error()` without the
  // settings, with `credentials_refused_error()` when the accounts host turns the id and
  // secret away, and with an Http error when a host cannot be reached.
  rt::Task<codec::Result<nlohmann::json, AppError>> get(Endpoint endpoint, Query query, rt::Executor blocking);

 private:
  struct Token {
    std::string value;
    rt::Clock::Instant good_until;
  };
  codec::Result<net::HttpClient, AppError> client(rt::Executor blocking);
  // The kept token, or a new one; one token request at a time, the others wait for it.
  rt::Task<codec::Result<std::string, AppError>> token(rt::Executor blocking);
  rt::Task<codec::Result<Token, AppError>> request_token(net::HttpClient http);
  // Forgets `used` unless another call has already replaced it.
  void drop(const std::string& used);

  Settings settings_;
  std::string extra_ca_pem_;
  rt::Clock& clock_;
  rt::AsyncMutex token_lock_;
  std::mutex mutex_;
  std::optional<Token> token_;
  std::optional<net::HttpClient> client_;
};

}  // namespace qarvo::app::music
