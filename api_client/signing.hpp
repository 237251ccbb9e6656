#pragma once
// Device keys (ECDSA P-256), deterministic signatures (RFC 6979 with HMAC-SHA-256), the
// signature headers, the service's signature verdicts and the HTTP-date reader behind
// the server clock.

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "api_client/device.hpp"
#include "api_client/errors.hpp"
#include "api_client/records/device_records.hpp"
#include "codec/result.hpp"

namespace qarvo::api_client {

using Digest = std::array<std::uint8_t, 32>;

std::string base64url(std::span<const std::uint8_t> bytes);
// Refuses padding, characters outside the URL-safe alphabet and non-zero unused bits.
std::optional<std::vector<std::uint8_t>> base64url_decode(std::string_view text);
Digest sha256(std::span<const std::uint8_t> bytes);
Digest sha256(std::string_view bytes);

// The in-memory device key. Move-only; the scalar is wiped when the key is dropped.
class SigningKey {
 public:
  SigningKey(SigningKey&& other) noexcept;
  SigningKey& operator=(SigningKey&& other) noexcept;
  SigningKey(const SigningKey&) = delete;
  SigningKey& operator=(const SigningKey&) = delete;
  ~SigningKey();

  std::string key_id;      // base64url(SHA-256(SPKI)), 43 characters
  std::string public_key;  // base64url(SPKI), 122 characters
  std::string user_id;

  std::span<const std::uint8_t, 32> scalar() const { return scalar_; }
  std::span<const std::uint8_t, 65> public_point() const { return point_; }

 private:
  friend std::optional<SigningKey> export_signing_key(std::span<const std::uint8_t, 32> scalar, std::string user_id);
  SigningKey() = default;
  void wipe();
  std::array<std::uint8_t, 32> scalar_{};
  std::array<std::uint8_t, 65> point_{};
};

// The 91-byte SubjectPublicKeyInfo of an uncompressed P-256 point.
std::vector<std::uint8_t> spki_der(std::span<const std::uint8_t, 65> point);

SigningKey generate_signing_key(std::string user_id);
// Derives the public point and completes the key; nothing when the scalar is 0 or >= n.
std::optional<SigningKey> export_signing_key(std::span<const std::uint8_t, 32> scalar, std::string user_id);
DeviceSigningKey stored_signing_key(const SigningKey& key);
std::optional<SigningKey> signing_key_from_stored(const DeviceSigningKey& stored);

// ECDSA P-256 over SHA-256 of `message` with the nonce of RFC 6979; DER encoded.
std::vector<std::uint8_t> ecdsa_p256_sign(std::span<const std::uint8_t, 32> scalar, std::string_view message);

struct RequestSignature {
  std::string key_id;
  std::string signature;
  std::string nonce;
  std::uint64_t timestamp = 0;
};

RequestSignature sign_payload(const SigningKey& key, std::string_view device_id, std::span<const std::uint8_t> digest,
                              std::uint64_t timestamp);
// With a given nonce (32 bytes), so a test can predict the signed text.
RequestSignature sign_payload_with_nonce(const SigningKey& key, std::string_view device_id,
                                         std::span<const std::uint8_t> digest, std::uint64_t timestamp,
                                         std::span<const std::uint8_t> nonce);
std::string sign_binding(const SigningKey& key, std::string_view device_id, std::string_view challenge);

codec::Result<HeaderList, ApiError> sign_request_headers(const RequestSignature& signature);

enum class SignatureProblem : std::uint8_t { Resend = 0, KeyRejected = 1, None = 2 };
SignatureProblem classify_signature_problem(std::string_view body);

// An HTTP-date (IMF-fixdate, RFC 850 or asctime form) in Unix seconds; nothing when it
// does not parse or lies before 1970. `now` decides the century of a two-digit year.
std::optional<std::int64_t> parse_http_date(
    std::string_view text, std::chrono::system_clock::time_point now = std::chrono::system_clock::now());

}  // namespace qarvo::api_client
