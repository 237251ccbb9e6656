// Device keys: the challenge and binding a signed request needs first, and the check of a
// signed request's headers against the bound key, which the upload routes ask for. A
// signature is checked for real (ECDSA P-256 over the body's SHA-256, the time, the
// profile, the device and the nonce), so a test learns whether the app signed what it sent.

#include <openssl/evp.h>
#include <openssl/sha.h>
#include <openssl/x509.h>

#include <map>
#include <memory>
#include <string>

#include "codec/text.hpp"
#include "tests/support/world/world.hpp"

namespace qarvo::testing::world {

namespace {

using nlohmann::json;

std::string sha256_text(std::string_view bytes) {
  unsigned char d[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), d);
  return std::string(reinterpret_cast<const char*>(d), sizeof d);
}

// True when `signature` (base64url DER) is the key's ECDSA signature of SHA-256(`text`).
bool verifies(const std::string& spki, std::string_view text, std::string_view signature) {
  auto der = codec::text::base64url_decode(signature);
  if (!der) return false;
  const auto* p = reinterpret_cast<const unsigned char*>(spki.data());
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(d2i_PUBKEY(nullptr, &p, static_cast<long>(spki.size())),
                                                          &EVP_PKEY_free);
  if (!key) return false;
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  if (!ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, EVP_sha256(), nullptr, key.get()) != 1) return false;
  return EVP_DigestVerify(ctx.get(), reinterpret_cast<const unsigned char*>(der->data()), der->size(),
                          reinterpret_cast<const unsigned char*>(text.data()), text.size()) == 1;
}

// The device id leads the device-info header.
std::string device_of(const Call& c) {
  const std::string info = c.request.header("l-device-info").value_or("");
  return info.substr(0, info.find(';'));
}

struct BoundKey {
  std::string key_id;
  std::string spki;  // DER
};

struct DeviceKeys {
  std::map<std::string, std::string> challenges;  // profile → the last one handed out
  std::map<std::string, BoundKey> keys;           // profile → its bound key
  int next_challenge = 1;
};

}  // namespace

void install_device_keys(World& world) {
  auto state = std::make_shared<DeviceKeys>();
  World* w = &world;

  world.on("POST", "/me/device-key/challenge", Access::session, [state](Call& c) {
    std::string challenge = "challenge-" + std::to_string(state->next_challenge++);
    state->challenges[c.account->profile_id] = challenge;
    return json_reply(200, {{"challenge", challenge}});
  });

  world.on("PUT", "/me/device-key", Access::session, [state](Call& c) {
    const std::string& profile = c.account->profile_id;
    auto challenge = state->challenges.find(profile);
    if (challenge == state->challenges.end()) return problem(400, "challenge_required", "Ask for a challenge first");
    const json& b = c.body;
    if (!b.is_object() || !b.value("keyId", json()).is_string() || !b.value("publicKey", json()).is_string() ||
        !b.value("signature", json()).is_string())
      return problem(400, "validation_failed", "keyId, publicKey and signature are required");
    const std::string key_id = b["keyId"], public_key = b["publicKey"], signature = b["signature"];
    auto spki = codec::text::base64url_decode(public_key);
    if (!spki || codec::text::base64url_encode(sha256_text(*spki)) != key_id)
      return problem(400, "validation_failed", "keyId is not the key's digest");
    const std::string text = profile + "|" + key_id + "|" + public_key + "|" + device_of(c) + "|" + challenge->second;
    if (!verifies(*spki, text, signature)) return problem(400, "signature_invalid", "The binding does not verify");
    state->challenges.erase(challenge);
    state->keys[profile] = BoundKey{key_id, *spki};
    return no_content();
  });

  world.check_signature = [state, w](const Call& c) -> std::optional<bool> {
    auto sig = c.request.header("x-sig");
    if (!sig) return std::nullopt;
    const std::string key_id = c.request.header("x-key-id").value_or("");
    const std::string timestamp = c.request.header("x-timestamp").value_or("");
    const std::string nonce = c.request.header("x-nonce").value_or("");
    if (!c.account) return false;
    auto key = state->keys.find(c.account->profile_id);
    if (key == state->keys.end() || key->second.key_id != key_id) return false;
    // The stamp (milliseconds) must be close to the service's own time.
    const long long now = w->now_ms();
    long long stamp = 0;
    try {
      stamp = std::stoll(timestamp);
    } catch (const std::exception&) {
      return false;
    }
    if (stamp < now - 300'000 || stamp > now + 300'000) return false;
    const std::string text = codec::text::base64url_encode(sha256_text(c.request.body)) + "|" + timestamp + "|" +
                             c.account->profile_id + "|" + device_of(c) + "|" + nonce;
    return verifies(key->second.spki, text, *sig);
  };

  world.on_control([state](const json& command, json& ack) {
    if (command.at("op") != "device-keys") return false;
    json bound = json::object();
    for (const auto& [profile, key] : state->keys) bound[profile] = key.key_id;
    ack["deviceKeys"] = bound;
    return true;
  });
}

}  // namespace qarvo::testing::world
