// Session recovery on a manual clock and the "auth:" events with their exact payloads:
// a blip mended by the first attempt, three passing failures, the failures that end a
// recovery at once, one recovery at a time, an app gone inactive, and the conversions.

#include "tests/session/app_test_util.hpp"

#include <gtest/gtest.h>

namespace qarvo::api_client::session::testing {
namespace {

using namespace qarvo::app;

// The same text is served as the reply and fed to `parse_api_problem` for the expected payload, so
// the tests follow the parser's message instead of repeating it by hand.
const std::string kUnauthorizedBody = R"({"code":"invalid_token","title":"Unauthorized","detail":"Token revoked"})";
const std::string kOutdatedBody = R"({"code":"client_outdated","title":"Update required","detail":"Please update"})";
const std::string kBanBody =
    R"({"code":"account_banned","title":"Banned","detail":"Banned for spam","ban":{"underage":false,"reason":"spam","automated":true,"profileId":"p1"}})";

// The token runs an hour past kNow while the tests that use it move the clock by only seconds, so
// a stored reply counts as fresh and causes no further refresh.
Reply session_reply() {
  return Reply::json(
      200, R"({"profileId":"p1","accessToken":")" + token_expiring(kNow + 3600) + R"(","refreshToken":"refresh-2"})");
}

class SessionRecovery : public AppTest {
 protected:
  // Installs a client whose token needs a refresh and makes one proactive refresh.
  ApiClient start_failing(std::vector<Reply> replies) {
    // Tests may hand in fewer replies than there are requests and rely on the last one repeating:
    // ThreePassingFailuresEndTransient gives one reply and counts four requests.
    service.route("POST", "/api/v1/auth/refresh", qarvo::testing::replies_in_turn(std::move(replies)));
    // Ten seconds left is under the 60 s margin, so the fetch below must send a refresh. That
    // request is the first one in each count of `refresh_requests()`.
    auto c = install(session_with("old", kNow + 10));
    static_cast<void>(run(runtime, session_state(c)->fresh_access_token()));
    return c;
  }
  // The sleeper must be parked before the clock moves. A sleep that began after the advance would
  // count from the later time and stay parked, and the test would wait for an attempt that never
  // comes. A failed ASSERT here leaves only this helper, not the calling test.
  void advance_sleeping(rt::Clock::Duration d) {
    ASSERT_TRUE(eventually([&] { return clock.sleepers() > 0; }));
    clock.advance(d);
  }
  // Waits for the recovery to end, then stops the workers: whatever it still did after
  // clearing its flag has finished, and nothing can add an event behind the checks.
  bool recovery_over() {
    // Neither condition is enough alone: the flag tells whether a recovery holds the slot, the
    // sleeper count whether one is still parked on the manual clock. Call this after the last step
    // that needs the runtime, since it is shut down before the result is returned.
    bool over = eventually([&] { return !recovery->running().load() && clock.sleepers() == 0; });
    runtime.shutdown();
    return over;
  }
};

// The refresh made by start_failing loses its connection and starts the recovery. 1.5 s later the
// first attempt gets the session reply, which makes two requests and one "auth:session-ok" in all.
TEST_F(SessionRecovery, BlipMendedByTheFirstAttempt) {
  auto c = start_failing({Reply::close_without_answer(), session_reply()});
  EXPECT_TRUE(eventually([&] { return recovery->running().load(); }));
  advance_sleeping(1500ms);
  ASSERT_TRUE(eventually([&] { return events->named("auth:session-ok").size() == 1; }));
  EXPECT_EQ(events->named("auth:session-ok")[0].payload, "null");
  EXPECT_TRUE(recovery_over());
  EXPECT_TRUE(events->named("auth:session-error").empty());
  EXPECT_EQ(refresh_requests().size(), 2u);
}

// The waits are 1.5 s, 4 s and 12 s, each counted from the failure before it. With the request
// from start_failing the count goes 1, 2, 3, 4, and only the last failure sends the error event,
// marked transient.
TEST_F(SessionRecovery, ThreePassingFailuresEndTransient) {
  auto c = start_failing({Reply::close_without_answer()});
  // Stopping 1 ms short and then adding the last one pins the wait from both sides: at 1499 ms
  // there is still one request, at 1500 ms the second goes out.
  advance_sleeping(1499ms);
  // `advance` wakes what is due before it returns: a sleeper still parked has not woken.
  EXPECT_EQ(clock.sleepers(), 1u) << "nothing before 1.5 s";
  EXPECT_EQ(refresh_requests().size(), 1u);
  clock.advance(1ms);
  ASSERT_TRUE(eventually([&] { return refresh_requests().size() == 2; }));
  // The service records the second request before the recovery has seen the failure and gone back
  // to sleep, so the helper has to wait for the new sleeper before it moves the clock.
  advance_sleeping(3999ms);
  EXPECT_EQ(clock.sleepers(), 1u) << "the second attempt waits 4 s";
  EXPECT_EQ(refresh_requests().size(), 2u);
  clock.advance(1ms);
  ASSERT_TRUE(eventually([&] { return refresh_requests().size() == 3; }));
  advance_sleeping(12s);
  ASSERT_TRUE(eventually([&] { return events->named("auth:session-error").size() == 1; }));
  EXPECT_EQ(refresh_requests().size(), 4u);
  const auto payload = events->named("auth:session-error")[0].payload;
  // The text after "HTTP error: " comes from the transport and may differ between systems, so only
  // the two ends of the payload are compared.
  EXPECT_TRUE(payload.starts_with(R"({"message":"HTTP error: )")) << payload;
  EXPECT_TRUE(payload.ends_with(R"(","unauthorized":false,"transient":true})")) << payload;
  EXPECT_TRUE(recovery_over());
  EXPECT_TRUE(events->named("auth:session-ok").empty());
}

// A 401 met by a recovery attempt ends the series after that attempt: two requests, and no 4 s
// wait. The message names the error code here, unlike the plain "Session expired" sent when the
// proactive refresh itself gets the 401.
TEST_F(SessionRecovery, UnauthorizedEndsTheRecovery) {
  auto c = start_failing({Reply::close_without_answer(), Reply::json(401, kUnauthorizedBody)});
  advance_sleeping(1500ms);
  ASSERT_TRUE(eventually([&] { return events->named("auth:session-error").size() == 1; }));
  const auto problem = parse_api_problem(401, kUnauthorizedBody);
  ASSERT_TRUE(problem.is<api_error::Unauthorized>());
  EXPECT_EQ(events->named("auth:session-error")[0].payload, R"({"message":"Unauthorized (invalid_token): )" +
                                                                problem.as<api_error::Unauthorized>().message +
                                                                R"(","unauthorized":true,"transient":false})");
  EXPECT_TRUE(recovery_over());
  EXPECT_EQ(refresh_requests().size(), 2u);
}

// An outdated answer to the first refresh still starts a recovery, and the report comes after its
// attempt at 1.5 s. The second request shows that this attempt is sent although the outdated
// answer holds back proactive refreshes.
TEST_F(SessionRecovery, OutdatedClientIsReportedOnce) {
  auto c = start_failing({Reply::json(400, kOutdatedBody)});
  advance_sleeping(1500ms);
  ASSERT_TRUE(eventually([&] { return events->named("auth:unsupported-version").size() == 1; }));
  const auto problem = parse_api_problem(400, kOutdatedBody);
  ASSERT_TRUE(problem.is<api_error::Api>());
  EXPECT_EQ(events->named("auth:unsupported-version")[0].payload,
            R"({"code":"client_outdated","message":")" + problem.as<api_error::Api>().message + R"("})");
  EXPECT_TRUE(recovery_over());
  EXPECT_EQ(refresh_requests().size(), 2u);
  EXPECT_TRUE(events->named("auth:session-error").empty());
}

TEST_F(SessionRecovery, OneRecoveryAtATimeButUnretryableErrorsAtOnce) {
  recovery->running() = true;  // as if another client's recovery were running
  // The first reply is a passing failure, which would normally start a recovery. The second is a
  // 200 whose access token cannot be decoded as a JWT, an error that trying again would not mend.
  auto c = start_failing({Reply::close_without_answer(),
                          Reply::json(200, R"({"profileId":"p1","accessToken":"bad","refreshToken":"r"})")});
  // A second recovery would park on the clock soon after the failure; nothing marks the
  // moment it would have, so give it a while.
  EXPECT_TRUE(stays_false([&] { return clock.sleepers() > 0 || !events->all().empty(); }, 300ms))
      << "no second recovery";
  // Nobody sleeps on the clock here, so it is moved directly. 5 s is the first back-off wait after
  // a failure; with less, the next fetch would send no request and the second reply would never be
  // used.
  clock.advance(5s);
  static_cast<void>(run(runtime, session_state(c)->fresh_access_token()));
  // The event arrives while the flag is still set, so an error that is not retried is reported
  // without needing the recovery slot.
  ASSERT_TRUE(eventually([&] { return events->named("auth:session-error").size() == 1; }));
  EXPECT_EQ(events->named("auth:session-error")[0].payload,
            R"({"message":")" + api_error_display(auth_error("JWT decode failed: InvalidToken")) +
                R"(","unauthorized":false,"transient":false})");
}

TEST_F(SessionRecovery, InactiveAppEndsTheRecoverySilently) {
  auto c = start_failing({Reply::close_without_answer(), session_reply()});
  ASSERT_TRUE(eventually([&] { return clock.sleepers() > 0; }));
  // The order matters: the recovery is already parked when the app goes inactive, so the flag has
  // to be noticed on waking. The second reply would succeed, so an attempt made by mistake would
  // show as a second request and an "auth:session-ok".
  session_state(c)->set_client_active_flag(false);
  clock.advance(1500ms);
  EXPECT_TRUE(recovery_over());
  EXPECT_TRUE(events->all().empty());
  EXPECT_EQ(refresh_requests().size(), 1u);
}

TEST_F(SessionRecovery, ExpiredAndBannedEventPayloads) {
  auto expired = start_failing({Reply::json(401, kUnauthorizedBody)});
  ASSERT_TRUE(eventually([&] { return events->named("auth:session-error").size() == 1; }));
  EXPECT_EQ(events->named("auth:session-error")[0].payload,
            R"({"message":"Session expired","unauthorized":true,"transient":false})");
  // A 401 on the proactive refresh is final, so it is reported directly and no recovery is left
  // waiting on the clock.
  EXPECT_EQ(clock.sleepers(), 0u);

  // Routing the same path again replaces the 401 answer, so the second client meets the ban while
  // the first client's event stays in the list.
  service.route("POST", "/api/v1/auth/refresh", [](const RecordedRequest&) { return Reply::json(403, kBanBody); });
  auto banned = install(session_with("old", kNow + 10));
  static_cast<void>(run(runtime, session_state(banned)->fresh_access_token()));
  ASSERT_TRUE(eventually([&] { return events->named("auth:banned").size() == 1; }));
  const auto problem = parse_api_problem(403, kBanBody);
  ASSERT_TRUE(problem.is<api_error::Banned>());
  // The kind is "profile" because the body says `underage` is false. The body has no sub-reason,
  // and the payload still carries the member, as null.
  EXPECT_EQ(events->named("auth:banned")[0].payload,
            R"({"kind":"profile","message":")" + problem.as<api_error::Banned>().info.message +
                R"(","reason":"spam","subReason":null,"automated":true,"profileId":"p1"})");

  // A ban that does not say whether it was automated reports null.
  BanInfo unknown{"m", std::nullopt, std::nullopt, std::nullopt, BanKind::Underage, std::nullopt};
  EXPECT_EQ(codec::json::write(banned_payload(unknown)),
            R"({"kind":"underage","message":"m","reason":null,"subReason":null,"automated":null,"profileId":null})");
}

// The events reach only the pages listening when they are sent; a page that starts later
// asks whether the session it would use was reported over.
TEST_F(SessionRecovery, AnEndedSessionStaysEndedForALaterPageUntilTheSessionChanges) {
  auto expired = start_failing({Reply::json(401, kUnauthorizedBody)});
  ASSERT_TRUE(eventually([&] { return events->named("auth:session-error").size() == 1; }));
  EXPECT_TRUE(recovery->session_ended(expired)) << "reported over by the refresh";
  auto state = session_state(expired);
  // The 401 cleared the session and moved the generation on, so the generation is read now, after
  // the event. A number taken before the refresh would be out of date and the store would be
  // turned down.
  ASSERT_TRUE(run(runtime, state->store_session_if_current(session_with("new", kNow + 3600, "refresh-3"),
                                                           state->session_generation())));
  EXPECT_FALSE(recovery->session_ended(expired)) << "signed in again";

  // A recovery that finds the refresh token refused keeps the session, yet it is over.
  auto refused = start_failing({Reply::close_without_answer(), Reply::json(401, kUnauthorizedBody)});
  EXPECT_FALSE(recovery->session_ended(refused)) << "a passing failure is no end";
  advance_sleeping(1500ms);
  // Two, because the event from the first client is still in the list; waiting for one would pass
  // at once, before this recovery had ended.
  ASSERT_TRUE(eventually([&] { return events->named("auth:session-error").size() == 2; }));
  EXPECT_TRUE(recovery->session_ended(refused));
  // The mark belongs to one client's session: the end of the refused one must not bring back the
  // mark that the new sign-in lifted from the other.
  EXPECT_FALSE(recovery->session_ended(expired)) << "another client's session";
  run(runtime, sign_out(refused));
  EXPECT_FALSE(recovery->session_ended(refused)) << "signed out";
}

TEST_F(SessionRecovery, SessionAwareConversionsAndTokenCheck) {
  using Kind = SessionAppError::Kind;
  // Three clients for one auth error: no session gives NotSignedIn, a session without a token
  // gives SessionStale, and a session with a token keeps the error as Converted.
  auto signed_out = client(std::nullopt);
  Session bare = session_with("", 0);
  bare.token.reset();
  auto stale = client(bare);
  auto fine = client(session_with("t", kNow + 60));
  const ApiError auth = auth_error("x");
  EXPECT_EQ(api_error_for_session(auth, signed_out).kind, Kind::NotSignedIn);
  EXPECT_EQ(api_error_for_session(auth, stale).kind, Kind::SessionStale);
  auto kept = api_error_for_session(auth, fine);
  EXPECT_EQ(kept.kind, Kind::Converted);
  EXPECT_EQ(session_app_error_display(kept), "Auth error: x");
  // Only auth errors are read in the light of the session; a rate limit stays Converted even when
  // nobody is signed in.
  EXPECT_EQ(api_error_for_session(ApiError{api_error::RateLimited{}}, signed_out).kind, Kind::Converted);

  // With no session there is nothing to refresh, so the answer is false. A session without a token
  // needs one, and with a token the limit is strict: 60 s left is still enough, 59 s is not.
  EXPECT_FALSE(session_needs_refresh(signed_out));
  EXPECT_TRUE(session_needs_refresh(stale));
  EXPECT_FALSE(session_needs_refresh(fine)) << "exactly 60 s left";
  EXPECT_TRUE(session_needs_refresh(client(session_with("t", kNow + 59))));

  // Which failures a recovery retries.
  auto final_kind = [&](const ApiError& e) {
    auto verdict = classify_recovery_error(api_error_for_session(e, fine));
    return std::holds_alternative<RecoveryRetry>(verdict)
               ? -1
               : static_cast<int>(std::get<RecoveryOutcome>(verdict).index());
  };
  EXPECT_EQ(final_kind(ApiError{api_error::Api{"other", "m", 400}}), -1);
  EXPECT_EQ(final_kind(ApiError{api_error::Api{"client_outdated", "m", 400}}), 3);
  EXPECT_EQ(final_kind(ApiError{api_error::SessionCleared{}}), 0);
  EXPECT_EQ(final_kind(ApiError{api_error::Unauthorized{"c", "m"}}), 1);
  EXPECT_EQ(final_kind(ApiError{api_error::RateLimited{}}), -1);
  EXPECT_EQ(final_kind(auth), -1);
  // The auth error that was retried for the signed-in client is final here, because without a
  // session it becomes NotSignedIn first. It ends with the same outcome index as Unauthorized.
  EXPECT_EQ(std::get<RecoveryOutcome>(classify_recovery_error(api_error_for_session(auth, signed_out))).index(), 1u);
}

}  // namespace
}  // namespace qarvo::api_client::session::testing
