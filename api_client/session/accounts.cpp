/*
 * Keeps saved account records and the index that lists them in step within the store. Registering
 * and forgetting change both under the store's lock, while listing reads only the index and
 * loading reads only one account's file. Errors from the store and the codecs leave the account
 * functions as an AuthFailure. Persisting a session and ending a removed account's session return
 * no error and write failures to a Diagnostics sink instead.
 */
#include "api_client/session/accounts.hpp"

#include <algorithm>
#include <iostream>

#include "api_client/request.hpp"
#include "codec/text.hpp"

namespace qarvo::api_client::session {

namespace {

// Only the message is carried over, moved out of the store's error.
AuthFailure from_store(store::StoreError error) { return AuthFailure{std::move(error.message)}; }

class StderrDiagnostics final : public Diagnostics {
 public:
  void line(std::string_view text) override { std::cerr << text << '\n' << std::flush; }
};

// The span borrows the bytes, so the Bytes object must outlive every use of it; callers here pass
// named locals.
std::span<const std::uint8_t> span_of(const Bytes& bytes) { return {bytes.data(), bytes.size()}; }

}  // namespace

std::string auth_failure_display(const AuthFailure& failure) { return "Auth error: " + failure.message; }

std::shared_ptr<Diagnostics> stderr_diagnostics() { return std::make_shared<StderrDiagnostics>(); }

// A missing index file counts as an empty index, which lets the first registration start from
// nothing. An index that does not decode is an error, so the read-change-write callers stop before
// overwriting it. No lock is taken here; those callers already hold it.
codec::Result<AccountIndex, AuthFailure> read_account_index(const store::StoreFiles& store) {
  auto bytes = store.read_store_file(store::kAccountIndexStore);
  if (!bytes) return codec::fail(from_store(bytes.take_error()));
  if (!bytes.value()) return AccountIndex{};
  auto rows = decode_account_index(span_of(*bytes.value()));
  if (!rows) return codec::fail(AuthFailure{rows.error()});
  return std::move(rows).value();
}

codec::Status<AuthFailure> write_account_index(store::StoreFiles& store, const AccountIndex& rows) {
  auto bytes = encode_account_index(rows);
  if (!bytes) return codec::fail(AuthFailure{bytes.error()});
  auto written = store.write_store_file(store::kAccountIndexStore, span_of(bytes.value()));
  if (!written) return codec::fail(from_store(written.take_error()));
  return codec::Done{};
}

// A session without a profile id succeeds with nothing written, since the id names the file and
// keys the index row. Naming and encoding come before the lock, so a failure in either leaves the
// store untouched.
codec::Status<AuthFailure> register_saved_account(store::StoreFiles& store, const Session& session,
                                                  const DeviceInfo& device, std::uint64_t now_secs) {
  if (!session.credentials.profile_id) return codec::Done{};
  const std::string& profile_id = *session.credentials.profile_id;
  auto name = store::saved_account_store_name(profile_id);
  if (!name) return codec::fail(from_store(name.take_error()));
  auto bytes = encode_saved_account(SavedAccount{session, device});
  if (!bytes) return codec::fail(AuthFailure{bytes.error()});
  // The file and the index row change together: no other writer may interleave.
  auto lock = store.lock();
  // The account file goes first, so a new row is added only once its file has been written.
  auto written = store.write_store_file(name.value(), span_of(bytes.value()));
  if (!written) return codec::fail(from_store(written.take_error()));
  auto rows = read_account_index(store);
  if (!rows) return codec::fail(rows.take_error());
  auto& index = rows.value();
  auto row =
      std::find_if(index.begin(), index.end(), [&](const SavedAccountMeta& m) { return m.profileId == profile_id; });
  // A known profile is updated in place, which adds no second row for it. With rows A at 100 and B
  // at 200, registering A at 300 leaves A at 300 and B at 200, and the listing then shows A first.
  if (row != index.end()) {
    row->email = session.credentials.email;
    row->lastUsedAt = now_secs;
  } else {
    index.push_back(SavedAccountMeta{profile_id, session.credentials.email, now_secs});
  }
  return write_account_index(store, index);
}

codec::Result<AccountIndex, AuthFailure> list_saved_account_metas(const store::StoreFiles& store) {
  auto rows = read_account_index(store);
  if (!rows) return rows;
  // Sorts the copy in memory; the stored index keeps its own order.
  std::stable_sort(rows.value().begin(), rows.value().end(),
                   [](const SavedAccountMeta& a, const SavedAccountMeta& b) { return a.lastUsedAt > b.lastUsedAt; });
  return rows;
}

codec::Result<std::optional<SavedAccount>, AuthFailure> load_saved_account(const store::StoreFiles& store,
                                                                           std::string_view profile_id) {
  auto name = store::saved_account_store_name(profile_id);
  if (!name) return codec::fail(from_store(name.take_error()));
  auto bytes = store.read_store_file(name.value());
  if (!bytes) return codec::fail(from_store(bytes.take_error()));
  if (!bytes.value()) return std::optional<SavedAccount>{};
  auto account = decode_saved_account(span_of(*bytes.value()));
  // A caller cannot tell an undecodable file from a missing one, while a failed read above is
  // still an error.
  if (!account) return std::optional<SavedAccount>{};
  return std::optional<SavedAccount>{std::move(account).value()};
}

// The account file is removed first, and a failure there returns with the index row still in
// place. The device key file goes before the index is read, so an unreadable index does not keep
// it. If no row matches, the index is written back with the same rows.
codec::Status<AuthFailure> forget_saved_account(store::StoreFiles& store, std::string_view profile_id) {
  auto name = store::saved_account_store_name(profile_id);
  if (!name) return codec::fail(from_store(name.take_error()));
  auto lock = store.lock();
  auto removed = store.remove_store_file(name.value());
  if (!removed) return codec::fail(from_store(removed.take_error()));
  store.remove_device_key_file(profile_id);
  auto rows = read_account_index(store);
  if (!rows) return codec::fail(rows.take_error());
  auto& index = rows.value();
  std::erase_if(index, [&](const SavedAccountMeta& m) { return m.profileId == profile_id; });
  return write_account_index(store, index);
}

void persist_session_files(store::StoreFiles& store, Diagnostics& diagnostics, const Session& session,
                           const DeviceInfo& device, std::uint64_t now_secs) {
  if (auto saved = store.save_session_file(session); !saved)
    diagnostics.line("[auth] failed to persist session: " + auth_failure_display(from_store(saved.take_error())));
  if (auto saved = store.save_device_info(device); !saved)
    diagnostics.line("[auth] failed to persist device: " + auth_failure_display(from_store(saved.take_error())));
  // A session without a profile id counts as registered, so it produces no line here.
  if (auto registered = register_saved_account(store, session, device, now_secs); !registered)
    diagnostics.line("[auth] failed to register account in switcher: " + auth_failure_display(registered.error()));
}

// The arguments are taken by value so that the coroutine owns them across its suspension.
rt::Task<void> end_removed_account_session(std::string refresh_token, ApiClient client,
                                           std::shared_ptr<Diagnostics> diagnostics) {
  std::string body = "{\"refreshToken\":";
  // The literals around the token hold no quotes for it, so this call must supply them along with
  // the escaping.
  codec::text::append_json_string(body, refresh_token);
  body += '}';
  ApiRequest request;
  request.body = body::Json{std::make_shared<const std::string>(std::move(body))};
  request.method = "POST";
  request.path = api_path("/auth/logout");
  request.device_info = DeviceInfoRequirement::Real;
  // False means no session: the request carries its refresh token in the body and skips the
  // refresh-and-resend path. The request and client are passed by reference and stay alive in this
  // coroutine until the await ends.
  auto op = send_with_device_key(client, request, false);
  auto answer = co_await std::move(op);
  std::optional<ApiError> error;
  // A refused request still arrives as an answer, so the status needs its own check: 204 passes,
  // while 401 is parsed into an error.
  if (!answer) error = answer.take_error();
  else if (answer.value().status < 200 || answer.value().status > 299)
    error = parse_api_problem(answer.value().status, answer.value().body);
  if (error) diagnostics->line("[auth] ending the removed account's session failed: " + api_error_display(*error));
}

}  // namespace qarvo::api_client::session
