// Session state against the fake service's refresh route, with a manual clock: when a
// token counts as fresh, one refresh for concurrent callers, the back-off series, the
// outdated block, clearing on 401, the events, and stores racing a sign-out.

#include "tests/session/session_test_util.hpp"

#include <gtest/gtest.h>

namespace qarvo::api_client::session::testing {
namespace {

using Token = codec::Result<AccessToken, ApiError>;

// A free coroutine that takes its shared pointers by value, so they live in its frame until the
// task ends. The lock is taken after the await, so it is never held across a suspension; it guards
// `out` against the other task pushing at the same moment.
rt::Task<void> fetch_token(std::shared_ptr<SessionState> state, std::shared_ptr<std::vector<std::string>> out,
                           std::shared_ptr<std::mutex> mu) {
  auto token = co_await state->fresh_access_token();
  std::lock_guard lock(*mu);
  out->push_back(token ? token.value().token : "error");
}

// Asks for a refresh whatever the state of the token, unlike `fresh_access_token`, and gives the
// caller the error instead of falling back to the held token.
rt::Task<codec::Result<SignInOutcome, ApiError>> forced(std::shared_ptr<SessionState> state) {
  co_return co_await state->refresh_session();
}

// Takes what is already queued and does not wait, so call it after the run that sends the events
// has returned. It also stops at the first entry that carries no value, leaving anything behind it
// unread.
std::vector<AuthEvent> drain(rt::BroadcastReceiver<AuthEvent>& rx) {
  std::vector<AuthEvent> out;
  while (auto got = rx.try_recv()) {
    if (got->status != rt::RecvStatus::value) break;
    out.push_back(*got->value);
  }
  return out;
}

class SessionRefresh : public SessionTest {};

// The margin is inclusive: with exactly 60 s left the stored token is handed out and no request is
// made, with 59 s left a refresh goes first.
TEST_F(SessionRefresh, FreshUntilSixtySecondsBeforeExpiry) {
  serve_refreshes();
  auto fresh = client(session_with("at-60", kNow + 60));
  auto token = run(runtime, session_state(fresh)->fresh_access_token());
  ASSERT_TRUE(token.ok());
  EXPECT_EQ(token.value().token, "at-60");
  EXPECT_EQ(token.value().profile_id, "p1");
  EXPECT_EQ(refresh_requests().size(), 0u);

  auto expiring = client(session_with("at-59", kNow + 59));
  token = run(runtime, session_state(expiring)->fresh_access_token());
  ASSERT_TRUE(token.ok());
  EXPECT_NE(token.value().token, "at-59");
  ASSERT_EQ(refresh_requests().size(), 1u);

  // A session without access token is refreshed first, too.
  Session bare = session_with("", 0);
  // Dropping the token is what makes this case; `session_with("", 0)` alone would still hold a
  // stored token, one with an empty text and an expiry of 0.
  bare.token.reset();
  auto no_token = client(bare);
  token = run(runtime, session_state(no_token)->fresh_access_token());
  ASSERT_TRUE(token.ok());
  EXPECT_EQ(refresh_requests().size(), 2u);

  // The refresh request: sorted members, null geohash, a real device, no bearer.
  const auto request = refresh_requests().front();
  EXPECT_EQ(request.method, "POST");
  EXPECT_EQ(request.body, R"({"geohash":null,"refreshToken":"refresh-1"})");
  EXPECT_EQ(request.header("requirerealdeviceinfo"), "true");
  EXPECT_EQ(request.header("authorization"), std::nullopt);
  EXPECT_TRUE(log->take().empty());
}

// The gate holds the only reply back, so the refresh is still open while the second caller starts.
// Should that caller come late, it finds the stored token with an hour left, so the count is one
// either way.
TEST_F(SessionRefresh, ConcurrentCallersShareOneRefresh) {
  auto gate = std::make_shared<qarvo::testing::Gate>();
  service.route("POST", "/api/v1/auth/refresh", [this, gate](const RecordedRequest&) {
    ++refreshes;
    Reply reply = Reply::json(
        200, R"({"profileId":"p1","accessToken":")" + token_expiring(kNow + 3600) + R"(","refreshToken":"refresh-2"})");
    reply.gate = gate;
    return reply;
  });
  auto c = client(session_with("old", kNow + 10));
  auto state = session_state(c);
  auto out = std::make_shared<std::vector<std::string>>();
  auto mu = std::make_shared<std::mutex>();
  std::vector<rt::TaskHandle> tasks;
  for (int i = 0; i < 2; ++i) tasks.push_back(runtime.spawn(fetch_token(state, out, mu)));
  ASSERT_TRUE(service.wait_for_requests(1));
  gate->open();
  // Both tasks are joined before `out` is read, which is why the checks below can do without the
  // mutex.
  for (auto& t : tasks) run(runtime, t.join());
  EXPECT_EQ(refreshes.load(), 1);
  ASSERT_EQ(out->size(), 2u);
  EXPECT_EQ((*out)[0], token_expiring(kNow + 3600));
  EXPECT_EQ((*out)[1], token_expiring(kNow + 3600));
}

TEST_F(SessionRefresh, BackoffSeriesOnTheInjectedClock) {
  service.route("POST", "/api/v1/auth/refresh", [](const RecordedRequest&) { return Reply::close_without_answer(); });
  auto c = client(session_with("old", kNow - 1));
  auto state = session_state(c);
  // Returns the number of refresh requests sent so far, not whether this call sent one. A call
  // inside the back-off wait leaves the number as it was and still yields the old token.
  auto attempt = [&] {
    auto token = run(runtime, state->fresh_access_token());
    // A failed refresh leaves the caller with the token the session still holds.
    EXPECT_TRUE(token.ok());
    if (token.ok()) {
      EXPECT_EQ(token.value().token, "old");
    }
    return refresh_requests().size();
  };
  EXPECT_EQ(attempt(), 1u);
  std::size_t expected = 1;
  // Each failure starts the next wait, and the series stays at 60 s once it gets there. After the
  // first failure, a call at 4.999 s leaves the count at 1 and a call at 5 s makes it 2.
  for (auto wait : {5s, 15s, 30s, 60s, 60s}) {
    clock.advance(wait - 1ms);
    EXPECT_EQ(attempt(), expected) << "early by 1 ms before a wait of " << wait.count() << " s";
    clock.advance(1ms);
    EXPECT_EQ(attempt(), ++expected) << "after a wait of " << wait.count() << " s";
  }
  auto lines = log->take();
  // Eleven calls were made: the first, five that came early and five on time. Only the six that
  // sent a request wrote a line and counted as failures.
  ASSERT_EQ(lines.size(), 6u);
  EXPECT_TRUE(lines[0].starts_with("proactive token refresh failed: ")) << lines[0];
  EXPECT_EQ(state->backoff().failures, 6u);
}

TEST_F(SessionRefresh, OutdatedBlocksUntilAStoredSession) {
  // Atomic because the route handler reads it while serving a request and the test changes it from
  // its own thread.
  std::atomic<bool> outdated{true};
  service.route("POST", "/api/v1/auth/refresh", [&](const RecordedRequest&) {
    ++refreshes;
    if (outdated) return Reply::json(400, R"({"code":"client_outdated","title":"Update required"})");
    return Reply::json(
        200, R"({"profileId":"p1","accessToken":")" + token_expiring(kNow + 30) + R"(","refreshToken":"refresh-2"})");
  });
  auto c = client(session_with("old", kNow - 1));
  auto state = session_state(c);
  auto rx = state->subscribe_events();
  static_cast<void>(run(runtime, state->fresh_access_token()));
  EXPECT_EQ(refreshes.load(), 1);
  auto events = drain(rx);
  ASSERT_EQ(events.size(), 1u);
  // Kind 3 stands for the outdated answer; a dropped connection is reported as kind 0, as
  // InactiveClientRecordsWithoutEvent checks.
  EXPECT_EQ(std::get<auth_event::SessionError>(events[0]).kind, 3);
  // 600 s is past the longest back-off wait of 60 s, and turning active again lifts a back-off as
  // well. Whatever still stops the next refresh must therefore be the outdated block.
  clock.advance(600s);
  state->set_client_active_flag(false);
  state->set_client_active_flag(true);
  static_cast<void>(run(runtime, state->fresh_access_token()));
  EXPECT_EQ(refreshes.load(), 1) << "the active flag must not lift the outdated block";

  // A forced refresh passes, stores, and lifts the block (one SessionOk for the error).
  outdated = false;
  auto outcome = run(runtime, forced(state));
  ASSERT_TRUE(outcome.ok());
  EXPECT_EQ(refreshes.load(), 2);
  events = drain(rx);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_TRUE(std::holds_alternative<auth_event::SessionOk>(events[0]));
  // The stored token expires within 60 s, so the next caller refreshes at once.
  static_cast<void>(run(runtime, state->fresh_access_token()));
  EXPECT_EQ(refreshes.load(), 3);
  EXPECT_TRUE(drain(rx).empty()) << "SessionOk only once per reported failure";
}

// A refused refresh token clears the session, so unlike after a passing failure there is no old
// token to fall back on and the caller gets "not signed in".
TEST_F(SessionRefresh, UnauthorizedClearsTheSession) {
  service.route("POST", "/api/v1/auth/refresh", [](const RecordedRequest&) {
    return Reply::json(401, R"({"code":"invalid_token","title":"Unauthorized","detail":"expired"})");
  });
  auto c = client(session_with("old", kNow));
  auto state = session_state(c);
  auto rx = state->subscribe_events();
  auto watch = state->session_watch();
  auto token = run(runtime, state->fresh_access_token());
  ASSERT_FALSE(token.ok());
  EXPECT_EQ(token.error(), auth_error("not signed in"));
  EXPECT_TRUE(watch.has_changed());
  EXPECT_EQ(watch.borrow(), std::nullopt);
  auto events = drain(rx);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_TRUE(std::holds_alternative<auth_event::SessionExpired>(events[0]));
  EXPECT_EQ(state->backoff().failures, 0u) << "the clearing resets the back-off";
  // Clearing counts as a change of session and moves the generation from 0 to 1, so that a store
  // prepared for the earlier session can be told apart.
  EXPECT_EQ(state->session_generation(), 1u);
}

// A ban clears the session just as a 401 does, but the event carries the details from the body,
// which can no longer be read from the session afterwards.
TEST_F(SessionRefresh, BannedClearsAndCarriesTheBan) {
  service.route("POST", "/api/v1/auth/refresh", [](const RecordedRequest&) {
    return Reply::json(
        403,
        R"({"code":"account_banned","title":"Banned","detail":"no","ban":{"underage":false,"reason":"spam","automated":true,"profileId":"p1"}})");
  });
  auto c = client(session_with("old", kNow));
  auto state = session_state(c);
  auto rx = state->subscribe_events();
  static_cast<void>(run(runtime, state->fresh_access_token()));
  auto events = drain(rx);
  ASSERT_EQ(events.size(), 1u);
  ASSERT_TRUE(std::holds_alternative<auth_event::Banned>(events[0]));
  EXPECT_EQ(std::get<auth_event::Banned>(events[0]).info.reason, "spam");
  EXPECT_EQ(state->current_session(), std::nullopt);
}

TEST_F(SessionRefresh, InactiveClientRecordsWithoutEvent) {
  service.route("POST", "/api/v1/auth/refresh", [](const RecordedRequest&) { return Reply::close_without_answer(); });
  auto c = client(session_with("old", kNow));
  auto state = session_state(c);
  auto rx = state->subscribe_events();
  state->set_client_active_flag(false);
  static_cast<void>(run(runtime, state->fresh_access_token()));
  EXPECT_TRUE(drain(rx).empty());
  EXPECT_EQ(state->backoff().failures, 1u);
  // While inactive, the failure counts for the back-off but is not marked as reported.
  // `refresh_failed` stays false in step with the event that was not sent.
  EXPECT_FALSE(state->backoff().refresh_failed);
  // Turning active again lifts the wait: the next refresh goes at once.
  state->set_client_active_flag(true);
  // The clock has not moved since the failure, so without the lifted wait this call would fall
  // inside the first 5 s and send nothing.
  static_cast<void>(run(runtime, state->fresh_access_token()));
  EXPECT_EQ(refresh_requests().size(), 2u);
  auto events = drain(rx);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(std::get<auth_event::SessionError>(events[0]).kind, 0);
}

TEST_F(SessionRefresh, ClearWhileRefreshInFlightStoresNothing) {
  auto gate = std::make_shared<qarvo::testing::Gate>();
  service.route("POST", "/api/v1/auth/refresh", [gate](const RecordedRequest&) {
    Reply reply = Reply::json(
        200, R"({"profileId":"p1","accessToken":")" + token_expiring(kNow + 3600) + R"(","refreshToken":"refresh-2"})");
    reply.gate = gate;
    return reply;
  });
  // The token has an hour left, so only the forced refresh sends a request and the wait for one
  // request below cannot be met by a proactive one.
  auto c = client(session_with("old", kNow + 3600));
  auto state = session_state(c);
  auto pending = std::make_shared<std::optional<codec::Result<SignInOutcome, ApiError>>>();
  auto task =
      runtime.spawn([](std::shared_ptr<SessionState> s,
                       std::shared_ptr<std::optional<codec::Result<SignInOutcome, ApiError>>> out) -> rt::Task<void> {
        out->emplace(co_await s->refresh_session());
      }(state, pending));
  // The order is the point of the test: the request has reached the service, the session is
  // cleared while the reply is held, and only then does the gate open. The clearing must be able
  // to finish without waiting for the refresh.
  ASSERT_TRUE(service.wait_for_requests(1));
  run(runtime, [](std::shared_ptr<SessionState> s) -> rt::Task<bool> {
    co_await s->clear_session();
    co_return true;
  }(state));
  gate->open();
  run(runtime, task.join());
  ASSERT_TRUE(pending->has_value());
  ASSERT_FALSE((*pending)->ok());
  // The reply itself was a good one, yet the refresh reports SessionCleared and stores nothing.
  // Otherwise the late reply would sign the user in again after the clearing.
  EXPECT_EQ((*pending)->error(), ApiError{api_error::SessionCleared{}});
  EXPECT_EQ(state->current_session(), std::nullopt);
}

TEST_F(SessionRefresh, SmallReadersAndWriters) {
  Session no_profile = session_with("t", kNow + 3600, "r", std::nullopt);
  auto c = client(no_profile);
  auto state = session_state(c);
  auto profile = run(runtime, state->session_profile_id());
  ASSERT_TRUE(profile.ok());
  // A session without a profile id is a success holding nothing; only a missing session is an
  // error, as the signed-out client shows below.
  EXPECT_EQ(profile.value(), std::nullopt);

  auto watch = state->session_watch();
  run(runtime, [](std::shared_ptr<SessionState> s) -> rt::Task<bool> {
    co_await s->update_session_email("new@example.com");
    co_return true;
  }(state));
  EXPECT_TRUE(watch.has_changed());
  EXPECT_EQ(watch.borrow_and_update()->credentials.email, "new@example.com");

  auto out = client(std::nullopt);
  auto signed_out = session_state(out);
  auto out_watch = signed_out->session_watch();
  run(runtime, [](std::shared_ptr<SessionState> s) -> rt::Task<bool> {
    co_await s->update_session_email("x@example.com");
    co_return true;
  }(signed_out));
  // With no session there is no email to change, so watchers must not be woken and no session may
  // come into being.
  EXPECT_FALSE(out_watch.has_changed());
  auto none = run(runtime, signed_out->session_profile_id());
  ASSERT_FALSE(none.ok());
  EXPECT_EQ(none.error(), auth_error("not signed in"));
}

}  // namespace
}  // namespace qarvo::api_client::session::testing
