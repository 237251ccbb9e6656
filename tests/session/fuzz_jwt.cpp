// libFuzzer target: the access-token readers on arbitrary tokens, and on well-formed
// tokens whose claims are the input, so the JSON paths are reached too.

#include "api_client/session/claims.hpp"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace s = qarvo::api_client::session;

namespace {
std::string b64url(const std::uint8_t* data, std::size_t size) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  std::string out;
  std::uint32_t acc = 0;
  int bits = 0;
  for (std::size_t i = 0; i < size; ++i) {
    acc = (acc << 8) | data[i];
    bits += 8;
    while (bits >= 6) {
      bits -= 6;
      out.push_back(kAlphabet[(acc >> bits) & 63]);
    }
  }
  if (bits > 0) out.push_back(kAlphabet[(acc << (6 - bits)) & 63]);
  return out;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  (void)s::decode_jwt_claims(input);
  (void)s::read_jwt_claims(input);
  (void)s::jwt_base64_decode(input);

  // {"alg":"ES256"} in base64url, then the input as the claims.
  const std::string token = "eyJhbGciOiJFUzI1NiJ9." + b64url(data, size) + ".sig";
  auto claims = s::decode_jwt_claims(token);
  if (claims) {
    auto restriction = s::restriction_from_claims(claims.value());
    s::Session session;
    session.token = qarvo::api_client::StoredToken{token, 0, restriction};
    (void)s::restriction_payload_of(session);
  }
  (void)s::read_jwt_claims(token);
  return 0;
}
