#pragma once
// The one external sign-in (Google or Apple in the system browser) that may be under
// way in the process: its PKCE verifier, the provider and the loopback listener waiting
// for the browser's return, plus the pieces the start URL is made of.

#include "runtime/runtime.hpp"
#include "src/core/app_error.hpp"

#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "codec/result.hpp"

namespace qarvo::app::accounts {

enum class SignInProvider { google, apple };
std::string_view provider_text(SignInProvider provider);
// None (absent or null) is google; otherwise exactly "google" or "apple", or the Api
// error 400 "validation_failed" "unknown sign-in provider <text>".
codec::Result<SignInProvider, AppError> parse_sign_in_provider(const std::optional<std::string>& text);

struct PendingSignIn {
  std::string verifier;
  std::optional<rt::TaskHandle> listener;
  SignInProvider provider = SignInProvider::google;
};

struct PendingCopy {
  SignInProvider provider;
  std::string verifier;
};

// The lock is held only to copy or swap; a replaced listener is aborted after it is released.
class GoogleAuth {
 public:
  std::optional<PendingCopy> read_pending() const;
  std::optional<SignInProvider> pending_provider() const;
  void set_pending(std::optional<PendingSignIn> next);

 private:
  mutable std::mutex mu_;
  std::optional<PendingSignIn> pending_;
};

// Api 400 "invalid_credentials" "No sign-in with Google or Apple under way".
AppError no_pending_sign_in_error();

// RFC 7636: the verifier is base64url(SHA-256(32 random bytes laid out as two version-4
// UUIDs)), the challenge base64url(SHA-256(verifier)); both 43 characters.
std::string make_verifier();
std::string challenge_of(std::string_view verifier);

// <base>/api/v1/auth/<provider>/start?challenge=..&return=loopback&port=N (or
// &return=app without a listener), then &lang=<tag> for a tag of [A-Za-z0-9-]+.
std::string sign_in_start_url(std::string_view api_base, SignInProvider provider, std::string_view challenge,
                              std::optional<std::uint16_t> port, const std::optional<std::string>& lang);

}  // namespace qarvo::app::accounts
