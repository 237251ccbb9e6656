#pragma once
// Saved accounts: one file per profile with its last session and device identity, and
// the account index the account switcher lists. Every error here is an Auth failure.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "api_client/client.hpp"
#include "api_client/records/session_records.hpp"
#include "api_client/session/claims.hpp"
#include "api_client/store/store_files.hpp"
#include "codec/result.hpp"
#include "runtime/runtime.hpp"

namespace qarvo::api_client::session {

// An application error of the kind Auth, with its message.
struct AuthFailure {
  std::string message;
  bool operator==(const AuthFailure&) const = default;
};
// "Auth error: <message>", as the application displays it.
std::string auth_failure_display(const AuthFailure& failure);

// Standard-error lines of the session layer, one per call (the line break is added).
class Diagnostics {
 public:
  virtual ~Diagnostics() = default;
  virtual void line(std::string_view text) = 0;
};
std::shared_ptr<Diagnostics> stderr_diagnostics();

codec::Status<AuthFailure> register_saved_account(store::StoreFiles& store, const Session& session,
                                                  const DeviceInfo& device, std::uint64_t now_secs);
codec::Result<AccountIndex, AuthFailure> read_account_index(const store::StoreFiles& store);
codec::Status<AuthFailure> write_account_index(store::StoreFiles& store, const AccountIndex& rows);
// Newest first; equal times keep their file order.
codec::Result<AccountIndex, AuthFailure> list_saved_account_metas(const store::StoreFiles& store);
// None when the file is missing or does not decode; an invalid profile id is an error.
codec::Result<std::optional<SavedAccount>, AuthFailure> load_saved_account(const store::StoreFiles& store,
                                                                           std::string_view profile_id);
codec::Status<AuthFailure> forget_saved_account(store::StoreFiles& store, std::string_view profile_id);

// The session file, the device file and the saved account, each whatever became of the
// one before; failures go to `diagnostics`.
void persist_session_files(store::StoreFiles& store, Diagnostics& diagnostics, const Session& session,
                           const DeviceInfo& device, std::uint64_t now_secs);

// Ends a forgotten account's session at the service: one unauthenticated request, no
// retry; a failure is one diagnostics line.
rt::Task<void> end_removed_account_session(std::string refresh_token, ApiClient client,
                                           std::shared_ptr<Diagnostics> diagnostics);

}  // namespace qarvo::api_client::session
