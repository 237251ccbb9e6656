#pragma once
// The sign-in exchanges: send, read the session answer, and store the new session into
// the client the command took, but only while that client is still the installed one
// and its session was not cleared since the command began. A sign-in that finishes
// after a sign-out or an account switch retired its client must not bring a session
// back into it.

#include "api_client/client.hpp"
#include "api_client/errors.hpp"
#include "api_client/session/claims.hpp"
#include "api_client/session/install.hpp"
#include "codec/json_document.hpp"
#include "codec/result.hpp"
#include "runtime/runtime.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

namespace qarvo::app::accounts {

using api_client::ApiClient;
using api_client::ApiError;
using api_client::session::SignInOutcome;

// What the store step checks against: the slot the client must still be in and the
// session generation read when the command took it.
struct StoreGuard {
  std::shared_ptr<api_client::session::ClientSlot> slot;
  std::uint64_t generation = 0;
};
StoreGuard guard_for(const api_client::session::SessionApp& app, const ApiClient& client);

// Compact, keys in ascending byte order.
std::string json_body(const nlohmann::json& object);

rt::Task<codec::Result<SignInOutcome, ApiError>> login_request(ApiClient client, StoreGuard guard, std::string email,
                                                               std::string password);
rt::Task<codec::Result<SignInOutcome, ApiError>> register_request(ApiClient client, StoreGuard guard,
                                                                  nlohmann::json body, std::string email);

struct AccountRequired {
  std::string email;
};
using ProviderOutcome = std::variant<SignInOutcome, AccountRequired>;
rt::Task<codec::Result<ProviderOutcome, ApiError>> provider_sign_in_request(ApiClient client, StoreGuard guard,
                                                                            std::string provider, std::string code,
                                                                            std::string verifier);
rt::Task<codec::Result<SignInOutcome, ApiError>> provider_register_request(ApiClient client, StoreGuard guard,
                                                                           std::string provider, nlohmann::json body);

// Stores a session made from a service answer under the guard: SessionCleared when the
// client was retired or signed out meanwhile, Http "invalid profile id" for a profile id
// that cannot name a store file.
rt::Task<codec::Result<SignInOutcome, ApiError>> store_guarded(ApiClient client, StoreGuard guard,
                                                               api_client::session::SessionAndOutcome made);

}  // namespace qarvo::app::accounts
