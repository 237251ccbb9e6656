// Installing clients against a real store folder and the fake service: registration at
// start, "auth:restriction" before the files are rewritten, logout and switching, device
// keys restored or removed, concurrent installations, and the saved-account files.

#include "api_client/session/signin.hpp"
#include "tests/session/app_test_util.hpp"

#include <gtest/gtest.h>
#include <fstream>

namespace qarvo::api_client::session::testing {
namespace {

// Installs clients and checks what that leaves on disk, among the announced events and in the slot
// that tracks the current client's tasks. Those tasks work in the background, so tests poll with
// eventually for a visible result before looking at the rest. A replaced client has its tasks
// aborted and is retired, and a media purge marks the end of that. forced starts a refresh without
// needing a 401, which is how a test changes a live session. The last two tests install nothing
// and call the saved-account and logout functions directly.
rt::Task<codec::Result<SignInOutcome, ApiError>> forced(ApiClient client) {
  co_return co_await session_state(client)->refresh_session();
}

// A fragment and not an object: the leading comma lets it follow earlier members of the claims
// JSON.
const std::string kAgeClaims = R"(,"restriction":"AGE_RESTRICTED","restrictionReason":"UK_VERIFICATION_REQUIRED")";

class SessionInstall : public AppTest {};

TEST_F(SessionInstall, StartRegistersTheStoredSessionQuietly) {
  // Set before the install so that device_info can show below that the new client took it over.
  slot->locale = ApiLocale{"de_DE", "de-DE"};
  Session stored = session_with(make_jwt(R"({"exp":1,"restriction":"TIMED_BAN"})"), kNow + 3600);
  // The stored session already carries a restriction, so the missing event below is due to this
  // being the initial value and not to having nothing to announce.
  stored.token->restriction = Restriction{restriction::TimedBan{}};
  auto c = install(stored);
  ASSERT_TRUE(eventually([&] { return exists("session-p1"); }));
  auto rows = list_saved_account_metas(*app->store);
  ASSERT_TRUE(rows.ok());
  ASSERT_EQ(rows.value().size(), 1u);
  EXPECT_EQ(rows.value()[0], (SavedAccountMeta{"p1", "a@example.com", static_cast<std::uint64_t>(kNow)}));
  // The initial value registers only: no session file, no restriction event, no retirement.
  EXPECT_FALSE(exists("session"));
  EXPECT_TRUE(events->all().empty());
  EXPECT_EQ(media->purges.load(), 0);
  // Each installed client has three tracked tasks; the concurrent test further down calculates
  // with the same number.
  EXPECT_EQ(slot->tracked(), 3u);
  // The saved locale replaces the given identity's locale fields.
  auto info = run(runtime, device_info(c));
  EXPECT_EQ(info.locale, "de_DE");
  EXPECT_EQ(info.accept_language, "de-DE");
}

TEST_F(SessionInstall, AddedRestrictionIsAnnouncedBeforeTheFilesAreRewritten) {
  serve_refreshes(kAgeClaims);
  auto c = install(session_with("old", kNow + 3600));
  // The hook's result is kept as the event's note. It reads the session file at the moment of the
  // announcement, so the note tells which token was on disk then, or "none" if there was no file
  // or no token in it.
  events->hook = [this] {
    auto file = session_file();
    return file && file->token ? file->token->session_id : std::string("none");
  };
  auto first = run(runtime, forced(c));
  ASSERT_TRUE(first.ok());
  const std::string new_token = session_state(c)->current_session()->token->session_id;
  // The refresh can return before the background task has written the file, so the new token is
  // polled for.
  ASSERT_TRUE(eventually([&] {
    auto file = session_file();
    return file && file->token && file->token->session_id == new_token;
  }));
  auto announced = events->named("auth:restriction");
  ASSERT_EQ(announced.size(), 1u);
  EXPECT_EQ(
      announced[0].payload,
      R"({"kind":"ageVerification","region":"uk","reason":"UK_VERIFICATION_REQUIRED","expiresAt":null,"subReason":null,"automated":null,"agreementCompleted":null})");
  EXPECT_NE(announced[0].note, new_token) << "the event must come before the session file holds the new session";

  // The same restriction again: persisted, not announced.
  ASSERT_TRUE(run(runtime, forced(c)).ok());
  const std::string second = session_state(c)->current_session()->token->session_id;
  // Waiting for the account file is meant to cover the session file as well: the check after it
  // does not poll, so it relies on the session file being written first. With both on disk, a
  // second announcement would already have been made, which gives the final count its meaning.
  ASSERT_TRUE(eventually([&] {
    auto account = load_saved_account(*app->store, "p1");
    return account.ok() && account.value() && account.value()->session.token->session_id == second;
  }));
  EXPECT_EQ(session_file()->token->session_id, second);
  EXPECT_EQ(events->named("auth:restriction").size(), 1u);
}

TEST_F(SessionInstall, LogoutKeepsSavedAccountsAndSwitchKeepsTheNewSessionFile) {
  auto first = install(session_with("t1", kNow + 3600));
  ASSERT_TRUE(eventually([&] { return exists("session-p1"); }));
  // Written by hand, because installing a stored session registers the account but creates no
  // session file.
  ASSERT_TRUE(app->store->save_session_file(session_with("t1", kNow + 3600)).ok());

  // Logout: the command removes session.msgpack, then installs a client without session.
  ASSERT_TRUE(app->store->remove_session_file().ok());
  auto signed_out = install(std::nullopt, desktop_device_info());
  // The first purge marks the end of the first client's retirement. Only then do the checks on its
  // cleared session and on the remaining files mean anything.
  ASSERT_TRUE(eventually([&] { return media->purges.load() == 1; }));
  EXPECT_EQ(session_state(first)->current_session(), std::nullopt);
  EXPECT_FALSE(exists("session"));
  auto rows = list_saved_account_metas(*app->store);
  ASSERT_TRUE(rows.ok());
  EXPECT_EQ(rows.value().size(), 1u);

  // Switching: the command writes the saved session first; the retirement of the
  // signed-out client must not remove it.
  auto saved = load_saved_account(*app->store, "p1");
  // Two layers: the result tells whether reading worked, the optional inside it whether there is
  // such an account.
  ASSERT_TRUE(saved.ok() && saved.value());
  ASSERT_TRUE(app->store->save_session_file(saved.value()->session).ok());
  auto switched = install(saved.value()->session, saved.value()->device);
  // The purge ends the retirement; the replaced clients' tasks are waited for too, so
  // none of them can still touch the file after the check.
  ASSERT_TRUE(eventually([&] { return media->purges.load() == 2; }));
  // The handles are copied under the slot's mutex and joined after it is released, so the lock is
  // not held while waiting for tasks.
  std::vector<rt::TaskHandle> replaced;
  {
    std::lock_guard lock(slot->mutex);
    replaced = slot->aborted;
  }
  for (auto& h : replaced) runtime.block_on(h.join());
  auto file = session_file();
  ASSERT_TRUE(file);
  // The file still holds the session written before the switch, although the signed-out client was
  // retired after that write.
  EXPECT_EQ(file->token->session_id, "t1");
  EXPECT_EQ(current_profile_id(switched), "p1");
  EXPECT_EQ(current_profile_id(signed_out), std::nullopt);
}

TEST_F(SessionInstall, SwitchRestoresAMatchingDeviceKeyAndDeletesOthers) {
  // restored says whether the client ends up with the key, file_stays whether the file survives.
  // They are separate because an undecodable file is neither restored nor deleted.
  struct Case {
    std::string what;
    std::string profile;
    bool restored;
    bool file_stays;
  };
  auto encoded = [](const DeviceSigningKey& k) {
    auto b = encode_device_signing_key(k);
    return std::string(b.value().begin(), b.value().end());
  };
  // Every row has its own profile and therefore its own key file, so no row can be affected by
  // what an earlier one left behind.
  const std::vector<Case> cases = {
      {"matching key", "k1", true, true},
      {"another profile's key", "k2", false, false},
      {"all-zero key", "k3", false, false},
      {"undecodable file", "k4", false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto valid = stored_signing_key(generate_signing_key(c.profile));
    std::string bytes = encoded(valid);
    // The key is valid and the file name fits the profile; only the owner stored inside differs.
    // Ownership is decided by the content, not by the name.
    if (c.what == "another profile's key") bytes = encoded(DeviceSigningKey{valid.key, "someone-else"});
    if (c.what == "all-zero key") bytes = encoded(DeviceSigningKey{b64(std::string(32, '\0')), c.profile});
    if (c.what == "undecodable file") bytes = "\xc1";
    const auto path = app->store->store_file_path("device-signing-key-" + c.profile);
    std::filesystem::create_directories(path.parent_path());
    // The temporary stream is destroyed at the end of the statement, which flushes and closes the
    // file before the install can read it. Binary mode keeps the bytes free of newline
    // translation.
    std::ofstream(path, std::ios::binary) << bytes;
    auto client = install(session_with("t", kNow + 3600, "r", c.profile));
    auto watch = client.device_key_watch();
    if (c.restored) {
      // The key is restored in the background, so the watch is polled until it holds a value.
      ASSERT_TRUE(eventually([&] { return watch.borrow().has_value(); }));
      EXPECT_EQ(*watch.borrow(), valid);
      // Looks past the watch at the key kept in the client's core, reading it while the signing
      // lock is held, and checks that it belongs to this profile.
      EXPECT_TRUE(run(runtime, [](ApiClient cl, std::string profile) -> rt::Task<bool> {
        auto guard = co_await cl.core->signing_lock.lock();
        co_return cl.core->signing_key.has_value() && cl.core->signing_key->user_id == profile;
      }(client, c.profile)));
    } else if (!c.file_stays) {
      // The deletion is itself the visible end of this case, so waiting for it is enough.
      ASSERT_TRUE(eventually([&] { return !std::filesystem::exists(path); }));
    } else {
      // Nothing marks the end of a restore that finds nothing to restore: give a wrong
      // removal a while to show.
      EXPECT_TRUE(stays_false([&] { return !std::filesystem::exists(path) || watch.borrow().has_value(); }, 300ms));
    }
    EXPECT_EQ(std::filesystem::exists(path), c.file_stays);
    if (!c.restored) {
      EXPECT_EQ(watch.borrow(), std::nullopt);
    }
  }
  // None of the four outcomes is reported, not even the undecodable file.
  EXPECT_TRUE(diagnostics->all().empty());
}

TEST_F(SessionInstall, ConcurrentInstallationsLeaveOneSetOfTrackedTasks) {
  // Two threads with ten installs each make 20 clients, of which 19 are replaced whatever the
  // interleaving. With three tasks per client that gives 19 * 3 = 57 aborted handles, 19 purges
  // and three tasks still tracked.
  std::vector<std::thread> threads;
  for (int t = 0; t < 2; ++t)
    threads.emplace_back([this, t] {
      for (int i = 0; i < 10; ++i) {
        auto c = install_client_session(app, test_device(), session_with("t" + std::to_string(t), kNow + 3600));
        EXPECT_TRUE(c.ok());
      }
    });
  for (auto& th : threads) th.join();
  EXPECT_EQ(slot->tracked(), 3u);
  // Copied under the lock so that the polling below can go over the handles without holding it.
  std::vector<rt::TaskHandle> aborted;
  {
    std::lock_guard lock(slot->mutex);
    aborted = slot->aborted;
  }
  EXPECT_EQ(aborted.size(), 19u * 3u);
  // Being aborted and being finished are different moments, so the handles are polled until every
  // one has ended.
  EXPECT_TRUE(eventually([&] {
    for (auto& h : aborted)
      if (!h.is_finished()) return false;
    return true;
  }));
  EXPECT_TRUE(eventually([&] { return media->purges.load() == 19; }));
}

TEST_F(SessionInstall, SavedAccountFiles) {
  // These calls work on the store directly and without background tasks, so nothing here has to be
  // polled for.
  auto& store = *app->store;
  Session a = session_with("ta", 1, "ra", std::string("A"));
  ASSERT_TRUE(register_saved_account(store, a, test_device(), 5).ok());
  Session b = session_with("tb", 1, "rb", std::string("B"));
  ASSERT_TRUE(register_saved_account(store, b, test_device(), 9).ok());
  a.credentials.email = "new@example.com";
  ASSERT_TRUE(register_saved_account(store, a, test_device(), 11).ok());
  auto rows = read_account_index(store);
  ASSERT_TRUE(rows.ok());
  // Registering A again replaces its row with the new e-mail and time; the row is neither doubled
  // nor moved behind B.
  EXPECT_EQ(rows.value(), (AccountIndex{{"A", "new@example.com", 11}, {"B", "a@example.com", 9}}));

  // Listing sorts newest first, keeping file order for equal times.
  ASSERT_TRUE(write_account_index(store, {{"A", "a", 5}, {"B", "b", 9}, {"C", "c", 5}, {"A", "a2", 1}}).ok());
  auto listed = list_saved_account_metas(store);
  ASSERT_TRUE(listed.ok());
  // Rows are not merged by profile: A's second row, with time 1, is still listed and comes last.
  ASSERT_EQ(listed.value().size(), 4u);
  EXPECT_EQ(listed.value()[0].profileId, "B");
  EXPECT_EQ(listed.value()[1].profileId, "A");
  EXPECT_EQ(listed.value()[2].profileId, "C");
  // Forgetting removes every row of the profile and its files.
  ASSERT_TRUE(forget_saved_account(store, "A").ok());
  EXPECT_FALSE(exists("session-A"));
  // Both rows of A are gone, those with times 5 and 1, and the others keep their order in the
  // file.
  EXPECT_EQ(read_account_index(store).value(), (AccountIndex{{"B", "b", 9}, {"C", "c", 5}}));
  // Forgetting a profile that was never saved counts as success.
  ASSERT_TRUE(forget_saved_account(store, "nobody").ok());

  // Without a profile id nothing is written.
  ASSERT_TRUE(register_saved_account(store, session_with("t", 1, "r", std::nullopt), test_device(), 1).ok());
  EXPECT_EQ(read_account_index(store).value().size(), 2u);

  // An empty index breaks listing and registration (the account file is still written).
  std::ofstream(store.store_file_path("account-index"), std::ios::trunc);
  // A zero-length index is an error and not an empty list.
  EXPECT_FALSE(list_saved_account_metas(store).ok());
  EXPECT_FALSE(register_saved_account(store, session_with("t", 1, "r", std::string("D")), test_device(), 1).ok());
  // The account file is written before the index is updated, so a registration that fails at the
  // index leaves the file behind.
  EXPECT_TRUE(exists("session-D"));

  // A saved account without its device loads as none; ids that are no file names are refused.
  auto only_session = encode_stored_session(a);
  ASSERT_TRUE(store.write_store_file("session-E", {only_session.value().data(), only_session.value().size()}).ok());
  auto loaded = load_saved_account(store, "E");
  ASSERT_TRUE(loaded.ok());
  EXPECT_EQ(loaded.value(), std::nullopt);
  // "../x" would lead out of the store folder as part of a path. It gives an error, unlike the
  // account without a device, which loads as nothing.
  EXPECT_FALSE(load_saved_account(store, "../x").ok());
  EXPECT_FALSE(forget_saved_account(store, "../x").ok());
}

TEST_F(SessionInstall, EndingARemovedAccountsSession) {
  // One route serves all three answers. The value is atomic because the handler reads it while the
  // test changes it between calls.
  std::atomic<unsigned> status{204};
  service.route("POST", "/api/v1/auth/logout", [&](const RecordedRequest&) {
    if (status == 204) return Reply{204};
    return Reply::json(status, R"({"code":"invalid_token","title":"Bad token"})");
  });
  // The client is signed in with a session of its own, so the checks can show that ending another
  // account's session leaves it alone.
  auto c = client(session_with("mine", kNow + 3600));
  run(runtime, [](ApiClient cl, std::shared_ptr<Diagnostics> d) -> rt::Task<bool> {
    co_await end_removed_account_session("r9", cl, d);
    co_return true;
  }(c, diagnostics));
  EXPECT_TRUE(diagnostics->all().empty());
  auto sent = service.requests();
  ASSERT_EQ(sent.size(), 1u);
  // The removed account is identified by its refresh token in the body alone; the signed-in
  // account's token must not go along, hence no authorization header.
  EXPECT_EQ(sent[0].body, R"({"refreshToken":"r9"})");
  EXPECT_EQ(sent[0].header("requirerealdeviceinfo"), "true");
  EXPECT_EQ(sent[0].header("authorization"), std::nullopt);

  // A 401 on an authenticated send would start a refresh and a resend. Here each failure costs one
  // request, so the total is 1 + 2 = 3, and each leaves one diagnostic line.
  for (unsigned s : {400u, 401u}) {
    status = s;
    run(runtime, [](ApiClient cl, std::shared_ptr<Diagnostics> d) -> rt::Task<bool> {
      co_await end_removed_account_session("r9", cl, d);
      co_return true;
    }(c, diagnostics));
  }
  auto lines = diagnostics->all();
  ASSERT_EQ(lines.size(), 2u);
  for (auto& l : lines) EXPECT_TRUE(l.starts_with("[auth] ending the removed account's session failed: ")) << l;
  EXPECT_EQ(service.requests().size(), 3u) << "no refresh, no resend";
  EXPECT_EQ(session_state(c)->current_session()->token->session_id, "mine");
}

}  // namespace
}  // namespace qarvo::api_client::session::testing
