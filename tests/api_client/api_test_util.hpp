/*
 * Gives a client test both ends of an HTTPS conversation. ApiTest owns a runtime and a fake
 * service and builds clients whose two base URLs lead to that service; run() then drives a client
 * coroutine to its end on the test thread. ScriptedSession can be passed in as the session to hand
 * out tokens and count refreshes. DeviceKeyService, once installed on the fake service, plays the
 * server in key binding and rebuilds each signed text itself, so a client signature is judged by
 * OpenSSL and not by the client's own signing code. Both helpers guard their state with a mutex.
 */
#pragma once
// Shared pieces of the API client tests: a runtime, the fake service, a client pointed
// at it, a scripted session, and an independent OpenSSL check of signatures.

#include "api_client/client.hpp"
#include "api_client/request.hpp"
#include "codec/json_document.hpp"
#include "tests/support/eventually.hpp"
#include "tests/support/fake_service.hpp"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace qarvo::api_client::testing {

inline SharedBytes shared(std::string s) { return std::make_shared<const std::string>(std::move(s)); }

using namespace std::chrono_literals;
using qarvo::testing::FakeService;
using qarvo::testing::RecordedRequest;
using qarvo::testing::Reply;

// Blocks the calling thread until the task finishes, so test bodies stay plain functions and can
// use ASSERT macros, which do not work inside a coroutine.
template <class T>
T run(rt::Runtime& runtime, rt::Task<T> task) {
  return runtime.block_on(std::move(task));
}

using qarvo::testing::eventually;

// A session with a fixed token and profile; a reactive refresh moves to the next token.
class ScriptedSession : public SessionSeam {
 public:
  // Held for the whole body of each method below; none of them has a co_await, so the lock is
  // never carried over a suspension. A test that changes the fields while requests run should take
  // it too.
  std::mutex mutex;
  std::string token = "tok-1";
  std::optional<std::string> profile_id = "profile-1";
  // While set, fresh_access_token fails with a copy of this error; the other two methods ignore
  // it.
  std::optional<ApiError> fail_with;
  std::atomic<int> refreshes{0};

  rt::Task<codec::Result<AccessToken, ApiError>> fresh_access_token() override {
    std::lock_guard lock(mutex);
    if (fail_with) co_return codec::fail(*fail_with);
    co_return AccessToken{token, profile_id};
  }
  rt::Task<bool> reactive_refresh(const AccessToken& sent) override {
    std::lock_guard lock(mutex);
    // Only a token that is still current is replaced. If two requests both fail with tok-1, the
    // first call moves to tok-2 and counts one refresh; the second finds tok-2 in place, counts
    // nothing and still returns true.
    if (sent.token == token) {
      ++refreshes;
      // The counter has already gone up, so the first refresh gives 1 + 1, tok-2.
      token = "tok-" + std::to_string(refreshes + 1);
    }
    co_return true;
  }
  rt::Task<codec::Result<AccessToken, ApiError>> access_token_for_request(const AccessToken&) override {
    std::lock_guard lock(mutex);
    co_return AccessToken{token, profile_id};
  }
};

// The id needs 16 characters, because DeviceKeyService cuts the first 16 from the l-device-info
// header to rebuild signed texts.
inline DeviceInfo test_device(std::string id = "00000000000000ff") {
  DeviceInfo d;
  d.device_type = 2;
  d.device_id = std::move(id);
  d.os = "Windows";
  d.screen_resolution = "00x00";
  d.total_ram = "0";
  d.advertising_id = "01234567-89ab-4cde-8f01-23456789abcd";
  d.device_model = "PC";
  d.manufacturer = "unknown";
  d.timezone = "Europe/Berlin";
  d.locale = "en_US";
  d.accept_language = "en-US";
  return d;
}

inline std::vector<std::uint8_t> bytes_of(std::string_view s) { return {s.begin(), s.end()}; }

// Verifies a base64url DER signature over `message` with a base64url SPKI, by OpenSSL alone.
inline bool openssl_verifies(const std::string& spki_b64, const std::string& message, const std::string& sig_b64) {
  auto spki = base64url_decode(spki_b64);
  auto sig = base64url_decode(sig_b64);
  if (!spki || !sig) return false;
  // d2i_PUBKEY advances the pointer it is given, so it gets a separate variable.
  const unsigned char* p = spki->data();
  EVP_PKEY* key = d2i_PUBKEY(nullptr, &p, static_cast<long>(spki->size()));
  if (!key) return false;
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  // Only 1 means success: a wrong signature gives 0 and other errors may be negative, which a
  // plain truth test would accept.
  bool ok = EVP_DigestVerifyInit(ctx, nullptr, EVP_sha256(), nullptr, key) == 1 &&
            EVP_DigestVerify(ctx, sig->data(), sig->size(), reinterpret_cast<const unsigned char*>(message.data()),
                             message.size()) == 1;
  EVP_MD_CTX_free(ctx);
  EVP_PKEY_free(key);
  return ok;
}

// The service's side of device keys: hands out challenges, checks binding proofs and
// request signatures with OpenSSL, and remembers the key bound per profile.
struct DeviceKeyService {
  std::mutex mutex;
  int challenges = 0;
  // Counts every PUT, including those refused for a bad proof or answered with a conflict.
  int bindings = 0;
  int bad_proofs = 0;
  std::string bound_spki;  // base64url
  std::string bound_key_id;
  std::string profile = "profile-1";
  // From 300 up, a correct proof is answered with a conflict body and no key is stored.
  unsigned bind_status = 204;
  std::shared_ptr<qarvo::testing::Gate> challenge_gate;  // holds challenge answers while closed

  // The handlers capture this object by pointer, so it must outlive their use by the service.
  void install(FakeService& service) {
    service.route("POST", "/api/v1/me/device-key/challenge", [this](const RecordedRequest&) {
      std::lock_guard lock(mutex);
      ++challenges;
      // The first answer carries ch-1, the second ch-2; the number is all the binding handler
      // needs to know the latest challenge.
      auto reply = Reply::json(200, R"({"challenge":"ch-)" + std::to_string(challenges) + R"(","status":1})");
      reply.gate = challenge_gate;
      return reply;
    });
    service.route("PUT", "/api/v1/me/device-key", [this](const RecordedRequest& r) {
      std::lock_guard lock(mutex);
      ++bindings;
      auto doc = nlohmann::json::parse(r.body, nullptr, false);
      std::string device_id = r.header("l-device-info").value_or("").substr(0, 16);
      std::string key_id = doc.value("keyId", ""), spki = doc.value("publicKey", ""), sig = doc.value("signature", "");
      auto spki_bytes = base64url_decode(spki);
      // The key must be a 91-byte P-256 SPKI, its id must be the hash of those bytes, and the
      // signature must cover the newest challenge. After ch-2 is handed out, a proof over ch-1
      // fails.
      bool ok =
          spki_bytes && spki_bytes->size() == 91 && base64url(sha256(*spki_bytes)) == key_id &&
          openssl_verifies(
              spki, profile + "|" + key_id + "|" + spki + "|" + device_id + "|ch-" + std::to_string(challenges), sig);
      if (!ok) {
        ++bad_proofs;
        return Reply::json(400, R"({"code":"bad_proof"})");
      }
      if (bind_status >= 300) return Reply::json(bind_status, R"({"code":"conflict","title":"Key exists"})");
      bound_spki = spki;
      bound_key_id = key_id;
      return Reply{bind_status};
    });
  }

  // True when `r` carries a valid signature of its body by the bound key.
  bool signature_valid(const RecordedRequest& r) {
    std::lock_guard lock(mutex);
    auto key_id = r.header("x-key-id"), sig = r.header("x-sig"), ts = r.header("x-timestamp"),
         nonce = r.header("x-nonce");
    // The id must match the bound key, so a request signed with a key that replaced it is refused
    // before the signature is looked at.
    if (!key_id || !sig || !ts || !nonce || *key_id != bound_key_id) return false;
    std::string device_id = r.header("l-device-info").value_or("").substr(0, 16);
    // Built from the received body and headers, so a body or timestamp changed after signing no
    // longer verifies.
    std::string text = base64url(sha256(r.body)) + "|" + *ts + "|" + profile + "|" + device_id + "|" + *nonce;
    return openssl_verifies(bound_spki, text, *sig);
  }
};

// A client pointed at `service` for both bases, trusting its CA, with short limits.
inline ClientOptions fake_service_options(const FakeService& service) {
  ClientOptions o;
  o.endpoint.api_base = service.base_url();
  o.endpoint.media_base = service.base_url();
  o.endpoint.extra_ca_pem = service.ca_pem();
  o.timeouts.read_timeout = 5s;
  o.request_deadline = 10s;
  return o;
}

class ApiTest : public ::testing::Test {
 protected:
  // A fatal failure here makes gtest skip the test body, so no test runs against a service that
  // did not start.
  void SetUp() override { ASSERT_TRUE(service.ok()) << service.error(); }

  ClientOptions options() { return fake_service_options(service); }
  ApiClient client(ClientOptions o, std::shared_ptr<SessionSeam> seam = nullptr) {
    auto c = new_api_client(runtime.blocking_executor(), test_device(), std::move(seam), std::move(o));
    EXPECT_TRUE(c.ok());
    return std::move(c).value();
  }
  ApiClient client(std::shared_ptr<SessionSeam> seam = nullptr) { return client(options(), std::move(seam)); }

  // Installs a fresh key in the client only; DeviceKeyService learns nothing of it. The default
  // profile matches the one in ScriptedSession and DeviceKeyService.
  void install_key(const ApiClient& c, std::string profile = "profile-1") {
    runtime.block_on(install_signing_key(c, generate_signing_key(std::move(profile))));
  }
  static std::vector<std::string> names(const RecordedRequest& r) { return r.header_names(); }

  // Declared before the service and so destroyed after it; clients local to a test body go before
  // both.
  rt::Runtime runtime;
  FakeService service;
};

}  // namespace qarvo::api_client::testing
