/*
 * Holds the state of one browser sign-in behind a mutex and builds the strings that start it. The
 * verifier from make_verifier is hashed by challenge_of, and sign_in_start_url takes that
 * challenge, so the URL has no parameter for the verifier itself. PendingSignIn keeps the verifier
 * for later; setting a new one, or none, aborts the listener of the one it replaces.
 */
#include "src/features/accounts/google_auth.hpp"

#include "api_client/device.hpp"
#include "api_client/signing.hpp"

#include <array>
#include <span>

namespace qarvo::app::accounts {

std::string_view provider_text(SignInProvider provider) {
  return provider == SignInProvider::apple ? "apple" : "google";
}

codec::Result<SignInProvider, AppError> parse_sign_in_provider(const std::optional<std::string>& text) {
  if (!text || *text == "google") return SignInProvider::google;
  if (*text == "apple") return SignInProvider::apple;
  return codec::fail(AppError{app_error::Api{400, "validation_failed", "unknown sign-in provider " + *text}});
}

std::optional<PendingCopy> GoogleAuth::read_pending() const {
  std::lock_guard lock(mu_);
  if (!pending_) return std::nullopt;
  return PendingCopy{pending_->provider, pending_->verifier};
}

std::optional<SignInProvider> GoogleAuth::pending_provider() const {
  std::lock_guard lock(mu_);
  if (!pending_) return std::nullopt;
  return pending_->provider;
}

void GoogleAuth::set_pending(std::optional<PendingSignIn> next) {
  // Declared outside the locked block so the old sign-in outlives the lock. Its listener is
  // aborted and its members destroyed once mu_ is free, so neither can block on a lock this thread
  // still holds.
  std::optional<PendingSignIn> replaced;
  {
    std::lock_guard lock(mu_);
    replaced = std::exchange(pending_, std::move(next));
  }
  if (replaced && replaced->listener) replaced->listener->abort();
}

AppError no_pending_sign_in_error() {
  return AppError{app_error::Api{400, "invalid_credentials", "No sign-in with Google or Apple under way"}};
}

std::string make_verifier() {
  std::array<std::uint8_t, 32> bytes{};
  api_client::system_device_entropy().random_bytes(bytes);
  // Two version-4 UUIDs, each with its version and variant bits set.
  for (std::size_t uuid = 0; uuid < 32; uuid += 16) {
    // Byte 6 of each half gets version 4 in its high four bits, byte 8 the variant in its top two:
    // 0xAB becomes 0x4B, 0xFF becomes 0xBF.
    bytes[uuid + 6] = static_cast<std::uint8_t>((bytes[uuid + 6] & 0x0F) | 0x40);
    bytes[uuid + 8] = static_cast<std::uint8_t>((bytes[uuid + 8] & 0x3F) | 0x80);
  }
  auto digest = api_client::sha256(std::span<const std::uint8_t>(bytes));
  return api_client::base64url(digest);
}

std::string challenge_of(std::string_view verifier) { return api_client::base64url(api_client::sha256(verifier)); }

namespace {

bool is_plain_tag(std::string_view tag) {
  if (tag.empty()) return false;
  for (char c : tag)
    if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-')) return false;
  return true;
}

}  // namespace

std::string sign_in_start_url(std::string_view api_base, SignInProvider provider, std::string_view challenge,
                              std::optional<std::uint16_t> port, const std::optional<std::string>& lang) {
  std::string url(api_base);
  url += "/api/v1/auth/";
  url += provider_text(provider);
  url += "/start?challenge=";
  url += challenge;
  if (port) url += "&return=loopback&port=" + std::to_string(*port);
  else url += "&return=app";
  // The tag goes in unescaped, so other characters drop it silently: "de-AT" is added, "de&x=1" is
  // not.
  if (lang && is_plain_tag(*lang)) url += "&lang=" + *lang;
  return url;
}

}  // namespace qarvo::app::accounts
