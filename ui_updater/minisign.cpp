/*
 * Checks a minisign signature over an archive held in memory, and supplies the strict base64
 * reader that the key and the signature lines pass through. The key is decoded first, then the
 * signature text; the archive is hashed only once the key ids agree and the algorithm is the
 * prehashed one. Two Ed25519 checks with the same key follow, one over the digest and one over the
 * signature joined to the trusted comment, and both must pass. Decoders return plain reasons,
 * which the entry point wraps in a Signature error naming the step.
 */
#include "ui_updater/minisign.hpp"

#include "codec/text.hpp"

#include <openssl/evp.h>

#include <array>
#include <memory>

namespace qarvo::ui_updater {

namespace {

constexpr std::string_view kBadEncoding = "Invalid encoding in minisign data";
constexpr std::string_view kUnsupported = "This signature algorithm is not supported by this implementation";

// The fields hold raw decoded bytes, not text: 2 for the algorithm, 8 for the key id, 32 for the
// Ed25519 key.
struct Key {
  std::string algorithm, key_id, public_key;
};
// `trusted_comment` is kept without its prefix and line end, because the global signature covers
// just the remaining bytes.
struct Signature {
  std::string algorithm, key_id, signature, trusted_comment, global_signature;
};

codec::Result<Key> decode_key(std::string_view text) {
  auto raw = base64_decode_strict(text);
  // 42 is 2 + 8 + 32. The size test comes first so that the indexing and the cuts below stay in
  // range.
  if (!raw || raw->size() != 42) return codec::fail(std::string(kBadEncoding));
  if ((*raw)[0] != 'E' || ((*raw)[1] != 'd' && (*raw)[1] != 'D')) return codec::fail(std::string(kUnsupported));
  return Key{raw->substr(0, 2), raw->substr(2, 8), raw->substr(10, 32)};
}

codec::Result<Signature> decode_signature(std::string_view text) {
  std::array<std::string_view, 4> lines;
  for (auto& line : lines) {
    auto end = text.find('\n');
    if (end == std::string_view::npos) {
      // The last line needs no line feed; a missing line is a missing line.
      if (text.empty() && &line != &lines[0]) return codec::fail(std::string(kBadEncoding));
      line = text;
      // Leaves nothing for the next pass, which then fails as a missing line: a text of three
      // lines is refused on the fourth pass.
      text = {};
    } else {
      line = text.substr(0, end);
      text.remove_prefix(end + 1);
    }
    // Accepts CRLF files. A carriage return left in place would spoil the base64 lines and become
    // part of the signed comment.
    if (line.ends_with('\r')) line.remove_suffix(1);
  }
  auto sig = base64_decode_strict(lines[1]);
  // 74 is 2 + 8 + 64: algorithm, key id, Ed25519 signature.
  if (!sig || sig->size() != 74) return codec::fail(std::string(kBadEncoding));
  // "Ed" is still let through here, so that the caller can refuse it with a message of its own.
  if ((*sig)[0] != 'E' || ((*sig)[1] != 'd' && (*sig)[1] != 'D')) return codec::fail(std::string(kUnsupported));
  if (!lines[2].starts_with("trusted comment: ")) return codec::fail(std::string(kBadEncoding));
  auto global = base64_decode_strict(lines[3]);
  if (!global || global->size() != 64) return codec::fail(std::string(kBadEncoding));
  // 17 is the length of "trusted comment: ", checked above.
  return Signature{sig->substr(0, 2), sig->substr(2, 8), sig->substr(10, 64), std::string(lines[2].substr(17)),
                   std::move(*global)};
}

bool ed25519_verify(const std::string& public_key, std::string_view message, const std::string& signature) {
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(
      EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, reinterpret_cast<const unsigned char*>(public_key.data()),
                                  public_key.size()),
      EVP_PKEY_free);
  if (!key) return false;
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  // The digest argument must be null for Ed25519, which does its own hashing; naming one makes the
  // call fail.
  if (!ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) != 1) return false;
  // OpenSSL gives 1 for a match, 0 for a mismatch and possibly a negative value for other errors,
  // so only a comparison with 1 will do.
  return EVP_DigestVerify(ctx.get(), reinterpret_cast<const unsigned char*>(signature.data()), signature.size(),
                          reinterpret_cast<const unsigned char*>(message.data()), message.size()) == 1;
}

std::optional<std::string> blake2b512(std::string_view data) {
  std::array<unsigned char, 64> digest{};
  unsigned int n = 0;
  if (EVP_Digest(data.data(), data.size(), digest.data(), &n, EVP_blake2b512(), nullptr) != 1 || n != 64)
    return std::nullopt;
  return std::string(reinterpret_cast<const char*>(digest.data()), n);
}

bool is_white_space_start(std::string_view s, std::size_t& n) {
  n = 0;
  if (s.empty()) return false;
  unsigned char c = static_cast<unsigned char>(s[0]);
  if (c == ' ' || (c >= 0x09 && c <= 0x0d)) return (n = 1), true;
  return false;
}

// Used on a base64 signature, where a line feed at the end of a file would otherwise be refused as
// an invalid symbol.
std::string_view trim(std::string_view s) {
  std::size_t n = 0;
  while (is_white_space_start(s, n)) s.remove_prefix(n);
  while (!s.empty()) {
    unsigned char c = static_cast<unsigned char>(s.back());
    if (c == ' ' || (c >= 0x09 && c <= 0x0d)) s.remove_suffix(1);
    else break;
  }
  return s;
}

}  // namespace

codec::Result<std::string> base64_decode_strict(std::string_view text) {
  // Padding only at the very end, at most two, completing the last quad.
  std::size_t pad = 0;
  while (pad < text.size() && pad < 2 && text[text.size() - 1 - pad] == '=') ++pad;
  const std::size_t body = text.size() - pad;
  for (std::size_t i = 0; i < body; ++i) {
    auto c = static_cast<unsigned char>(text[i]);
    if (codec::text::base64_digit(c) < 0) {
      // At most two signs were counted as padding, so in "A===" the first one falls in the body
      // and is reported here.
      if (c == '=') return codec::fail(std::string("Invalid padding"));
      return codec::fail("Invalid symbol " + std::to_string(c) + ", offset " + std::to_string(i) + ".");
    }
  }
  // A single symbol over carries 6 bits, too few for a byte.
  if (body % 4 == 1) return codec::fail("Invalid input length: " + std::to_string(body));
  // Padding is required: "QQ" is refused, "QQ==" is read.
  if (text.size() % 4 != 0 || (pad > 0 && body % 4 == 0)) return codec::fail(std::string("Invalid padding"));
  std::string out;
  out.reserve(body / 4 * 3 + 2);
  std::uint32_t acc = 0;
  int bits = 0;
  for (std::size_t i = 0; i < body; ++i) {
    // Old bits fall off the top of the unsigned accumulator harmlessly, since no more than 12 are
    // pending. For "QQ==" it holds 16 * 64 + 16 = 1040; shifted right by 4 that gives 65, the byte
    // 'A', with four zero bits left.
    acc = (acc << 6) | static_cast<std::uint32_t>(codec::text::base64_digit(static_cast<unsigned char>(text[i])));
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<char>((acc >> bits) & 0xff));
    }
  }
  // Bits left over must be zero, or several texts would decode to the same bytes: "QR==" leaves
  // 0001 and is refused, though it too would give 'A'.
  if (bits > 0 && (acc & ((1u << bits) - 1)) != 0) {
    auto last = static_cast<unsigned char>(text[body - 1]);
    return codec::fail("Invalid last symbol " + std::to_string(last) + ", offset " + std::to_string(body - 1) + ".");
  }
  return out;
}

codec::Status<HotswapError> verify_bundle_signature(std::string_view archive, std::string_view signature,
                                                    std::string_view pubkey) {
  auto key = decode_key(pubkey);
  if (!key) return codec::fail(HotswapError::signature("invalid public key: " + key.error()));
  std::string text;
  // The minisign text is told from its base64 by these 18 characters; base64 has neither the space
  // nor the colon.
  if (signature.size() >= 18 && signature.substr(0, 18) == "untrusted comment:") {
    text = std::string(signature);
  } else {
    auto decoded = base64_decode_strict(trim(signature));
    if (!decoded) return codec::fail(HotswapError::signature("base64 decode failed: " + decoded.error()));
    if (auto bad = codec::text::utf8_error(*decoded))
      return codec::fail(HotswapError::signature("signature is not valid UTF-8: " + *bad));
    text = std::move(*decoded);
  }
  auto sig = decode_signature(text);
  if (!sig) return codec::fail(HotswapError::signature("invalid signature format: " + sig.error()));
  // Compared before any hashing, so that a wrong key gets a clearer message than a failed
  // verification.
  if (sig->key_id != key->key_id)
    return codec::fail(HotswapError::signature("The signature was created with a different key than the one provided"));
  if (sig->algorithm != "ED") return codec::fail(HotswapError::signature("Unexpected signature algorithm"));
  auto digest = blake2b512(archive);
  if (!digest || !ed25519_verify(key->public_key, *digest, sig->signature))
    return codec::fail(HotswapError::signature("The signature verification failed"));
  // The signature bytes come first, then the comment. This ties the comment to this one signature:
  // a comment taken from another signature fails here.
  if (!ed25519_verify(key->public_key, sig->signature + sig->trusted_comment, sig->global_signature))
    return codec::fail(HotswapError::signature("The signature verification failed"));
  return codec::Done{};
}

}  // namespace qarvo::ui_updater
