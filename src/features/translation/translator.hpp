#pragma once
// Outside translation providers called from the native side: their API keys live in the
// desktop's credential store (in memory for the run when there is none) and never go
// back to the page; the page hands over a request body and gets the provider's answer.

#include "codec/result.hpp"
#include "net/http.hpp"
#include "platform/credential_store.hpp"
#include "platform/environment.hpp"
#include "runtime/runtime.hpp"
#include "src/core/app_error.hpp"

#include <nlohmann/json.hpp>

#include <array>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace qarvo::app::translation {

enum class Provider { google, gemini, openai, claude };
inline constexpr std::array kProviders = {Provider::google, Provider::gemini, Provider::openai, Provider::claude};

std::string_view provider_name(Provider provider);
std::optional<Provider> provider_named(std::string_view name);

// Each provider's origin ("https://host[:port]", no trailing "/").
struct Hosts {
  std::string google = "https://translation.googleapis.com";
  std::string gemini = "https://generativelanguage.googleapis.com";
  std::string openai = "https://api.openai.com";
  std::string claude = "https://api.anthropic.com";
  const std::string& of(Provider provider) const;
};
// QARVO_TRANSLATION_BASE, when set, sends all four to one origin (a test's fake).
Hosts hosts_from(const platform::EnvLookup& env);

// Where the keys are kept. The credential store is opened on first use; without one
// the keys stay in memory until the app ends.
class KeyStore {
 public:
  using Opener = std::function<codec::Result<std::shared_ptr<platform::CredentialStore>>()>;
  explicit KeyStore(Opener open) : open_(std::move(open)) {}

  // Blocking (the credential store is asked over D-Bus).
  codec::Status<> set(Provider provider, std::string_view key);
  codec::Status<> clear(Provider provider);
  codec::Result<std::optional<std::string>> get(Provider provider);
  // False when the keys last only as long as this run.
  bool persistent();

 private:
  std::shared_ptr<platform::CredentialStore> store();
  Opener open_;
  std::mutex mutex_;
  bool opened_ = false;
  std::shared_ptr<platform::CredentialStore> store_;
  std::map<Provider, std::string> memory_;
};

// A key is one line of visible characters; anything else could split a header.
codec::Result<std::string> clean_key(std::string_view key);

// The request `body` sent to `provider` with its key: the provider's own path and the
// key where that provider wants it.
codec::Result<net::Request> provider_request(Provider provider, const Hosts& hosts, std::string_view key,
                                             const nlohmann::json& body);

inline constexpr std::chrono::seconds kTimeout{45};

class Translator {
 public:
  Translator(std::shared_ptr<KeyStore> keys, Hosts hosts, std::string extra_ca_pem)
      : keys_(std::move(keys)), hosts_(std::move(hosts)), extra_ca_pem_(std::move(extra_ca_pem)) {}

  KeyStore& keys() { return *keys_; }

  // The answer as {status, body} for any status; the body is the parsed JSON, or null.
  // A missing key fails as a 401, a time-out with "Request timed out after 45 s".
  // `trial` is a key being tried before it is saved, used instead of the stored one.
  rt::Task<codec::Result<nlohmann::json, AppError>> send(Provider provider, nlohmann::json body, rt::Executor blocking,
                                                         std::optional<std::string> trial = std::nullopt);

 private:
  codec::Result<net::HttpClient, AppError> client(rt::Executor blocking);
  std::shared_ptr<KeyStore> keys_;
  Hosts hosts_;
  std::string extra_ca_pem_;
  std::mutex mutex_;
  std::optional<net::HttpClient> client_;
};

}  // namespace qarvo::app::translation
