// The supervisor on the test's clock against the fake service: one per client, the
// back-off series and when it starts over (an open socket, an orderly end, a fresh start), waiting for a session or for
// activity, the auth-error wait, and supervisors of retired clients ending.

#include "tests/realtime/realtime_test_util.hpp"

#include <atomic>
#include <set>

namespace qarvo::api_client::realtime::testing {
namespace {

using qarvo::testing::stays_false;

class WsSupervisor : public RealtimeTest {
 protected:
  // The upgrade fails with 503 until `accepting` is set.
  void serve_flaky() {
    service.websocket(std::string(kWsPath), {.on_upgrade = [this](const RecordedRequest&) -> std::optional<Reply> {
                        if (accepting) return std::nullopt;
                        return Reply::text(503, "down");
                      }});
  }
  // The supervisor's own records (the session layer writes to the same log).
  std::vector<std::string> ws_lines() {
    std::vector<std::string> out;
    for (auto& l : log->take())
      if (l.starts_with("[ws] ")) out.push_back(l);
    return out;
  }
  std::size_t lines() { return ws_lines().size(); }
  std::string last_line() {
    auto all = ws_lines();
    return all.empty() ? std::string() : all.back();
  }
  // Waits for the next failure's record and the back-off sleep that follows it.
  std::string next_failure(std::size_t count) {
    EXPECT_TRUE(eventually([&] { return lines() >= count; })) << "no failure number " << count;
    EXPECT_TRUE(ticking());
    return last_line();
  }
  void sign_in(const ApiClient& c) {
    auto state = session::session_state(c);
    auto op = state->store_session_if_current(session_with(token(), kNow + 3600), state->session_generation());
    EXPECT_TRUE(runtime.block_on(std::move(op)));
  }

  std::atomic<bool> accepting{false};
};

TEST_F(WsSupervisor, FailuresWaitOneTwoFourUpToThirtySeconds) {
  serve_flaky();
  auto c = signed_in();
  ensure_websocket_started(c, runtime.executor());
  const int waits[] = {1, 2, 4, 8, 16, 30, 30};
  for (std::size_t i = 0; i < std::size(waits); ++i) {
    auto line = next_failure(i + 1);
    EXPECT_EQ(line, "[ws] connection error: HTTP error: WS upgrade failed: unexpected status code: down; retrying in " +
                        std::to_string(waits[i]) + "s");
    // A moment short of the back-off brings no attempt; the full back-off does.
    clock.advance(std::chrono::seconds(waits[i]) - 1ms);
    EXPECT_TRUE(stays_false([&] { return upgrades().size() > i + 1; }, 50ms));
    clock.advance(1ms);
    EXPECT_TRUE(eventually([&] { return upgrades().size() == i + 2; }));
  }
}

TEST_F(WsSupervisor, TheBackOffStartsOverAfterAnOrderlyEndOrAFreshStart) {
  serve_flaky();
  auto c = signed_in();
  ensure_websocket_started(c, runtime.executor());
  EXPECT_TRUE(next_failure(1).ends_with("retrying in 1s"));
  clock.advance(1s);
  EXPECT_TRUE(next_failure(2).ends_with("retrying in 2s"));

  // Signed out while sleeping: the supervisor waits for a session, back-off kept.
  runtime.block_on(session::sign_out(c));
  clock.advance(2s);
  EXPECT_TRUE(stays_false([&] { return upgrades().size() > 2; }, 100ms));
  sign_in(c);
  EXPECT_TRUE(next_failure(3).ends_with("retrying in 4s"));
  clock.advance(4s);
  EXPECT_TRUE(next_failure(4).ends_with("retrying in 8s"));

  // Up, then ended in order by going inactive: the next attempt needs no sleep.
  accepting = true;
  clock.advance(8s);
  ASSERT_TRUE(eventually([&] { return client_connected(c); }));
  client_set_active(c, false);
  ASSERT_TRUE(eventually([&] { return !client_connected(c); }));
  accepting = false;
  client_set_active(c, true);
  EXPECT_TRUE(next_failure(5).ends_with("retrying in 1s"));
}

TEST(ReconnectBackOff, GrowsWhileAttemptsFailAndStartsOverOnceASocketOpened) {
  ReconnectBackoff backoff;
  // Each row: whether the failed life had opened its socket, and the wait that follows.
  const std::pair<bool, int> rows[] = {{false, 1},  {false, 2},  {false, 4}, {false, 8}, {false, 16},
                                       {false, 30}, {false, 30}, {true, 1},  {false, 2}, {false, 4},
                                       {true, 1},   {true, 1},   {false, 2}};
  for (std::size_t i = 0; i < std::size(rows); ++i)
    EXPECT_EQ(backoff.after_failure(rows[i].first), std::chrono::seconds(rows[i].second)) << "row " << i;
  backoff.reset();
  EXPECT_EQ(backoff.after_failure(false), kFirstBackoff);
}

// The service going away after it served for a while: each outage's retries start at the
// first step, not where the previous outage's left off.
TEST_F(WsSupervisor, EachOutageAfterAnOpenSocketStartsAtTheFirstStep) {
  serve_flaky();
  auto c = signed_in();
  ensure_websocket_started(c, runtime.executor());
  EXPECT_TRUE(next_failure(1).ends_with("retrying in 1s"));
  clock.advance(1s);
  EXPECT_TRUE(next_failure(2).ends_with("retrying in 2s"));
  accepting = true;
  std::size_t failures = 2;
  auto wait = 2s;
  for (int outage = 0; outage < 3; ++outage) {
    clock.advance(wait);
    ASSERT_TRUE(eventually([&] { return client_connected(c); })) << "outage " << outage;
    service.set_outage(qarvo::testing::FakeService::Outage::down);
    EXPECT_TRUE(next_failure(++failures).ends_with("retrying in 1s")) << "outage " << outage;
    clock.advance(1s);
    EXPECT_TRUE(next_failure(++failures).ends_with("retrying in 2s")) << "outage " << outage;
    service.set_outage(qarvo::testing::FakeService::Outage::none);
  }
}

TEST_F(WsSupervisor, OneSupervisorPerClientWhicheverCopyStartsIt) {
  service.websocket(std::string(kWsPath));
  auto c = signed_in();
  for (int i = 0; i < 10; ++i) {
    auto copy = c;
    ensure_websocket_started(copy, runtime.executor());
  }
  ASSERT_TRUE(eventually([&] { return client_connected(c); }));
  EXPECT_TRUE(stays_false([&] { return upgrades().size() > 1; }, 200ms));
}

TEST_F(WsSupervisor, NothingConnectsWithoutASessionOrWhileInactive) {
  service.websocket(std::string(kWsPath));
  auto c = client(std::nullopt);
  client_set_active(c, false);
  ensure_websocket_started(c, runtime.executor());
  sign_in(c);
  EXPECT_TRUE(stays_false([&] { return service.accepted_connections() > 0; }, 200ms));
  EXPECT_FALSE(client_connected(c));
  // Turning active connects at once, with no back-off on the clock.
  client_set_active(c, true);
  EXPECT_TRUE(eventually([&] { return client_connected(c); }));
  EXPECT_EQ(upgrades().size(), 1u);
}

TEST_F(WsSupervisor, AnAuthErrorWaitsForTheNextSignInNotForTheClock) {
  service.websocket(std::string(kWsPath));
  auto s = session_with(token(), kNow + 3600);
  s.token.reset();  // signed in, but no access token and no refresh that could mend it
  auto c = client(std::move(s));
  ensure_websocket_started(c, runtime.executor());
  ASSERT_TRUE(eventually([&] { return lines() >= 1; }));
  EXPECT_EQ(last_line(), "[ws] auth error, waiting for next sign-in");
  clock.advance(60s);
  EXPECT_TRUE(stays_false([&] { return !upgrades().empty() || lines() > 1; }, 100ms));
  sign_in(c);
  EXPECT_TRUE(eventually([&] { return client_connected(c); }));
}

TEST_F(WsSupervisor, FiftyAccountSwitchesLeaveOneSupervisor) {
  service.websocket(std::string(kWsPath));
  std::vector<std::weak_ptr<session::SessionState>> states;
  for (int i = 0; i < 50; ++i) {
    auto c = install(session_with(token(), kNow + 3600));
    ensure_websocket_started(c, runtime.executor());
    states.push_back(session::session_state(c));
  }
  auto alive = [&] { return std::count_if(states.begin(), states.end(), [](const auto& w) { return !w.expired(); }); };
  EXPECT_TRUE(eventually([&] { return alive() == 1; })) << alive() << " clients still held";
  EXPECT_FALSE(states.back().expired());
  auto current = slot->current_api_client();
  ASSERT_TRUE(current);
  EXPECT_TRUE(eventually([&] { return client_connected(*current); }));
}

}  // namespace
// RFC 6455 asks for a fresh random 16-byte key on every upgrade. Reconnects of one client
// and the client of the next sign-in run on the same connection thread, where a key that
// came round again once went out on every fifth upgrade.
TEST_F(WsSupervisor, EveryUpgradeSendsAKeyNeverSentBefore) {
  service.websocket(std::string(kWsPath));
  auto c = signed_in();
  ensure_websocket_started(c, runtime.executor());
  for (int i = 0; i < 12; ++i) {
    ASSERT_TRUE(eventually([&] { return client_connected(c); })) << "life " << i;
    // Going inactive ends the life in order, so the next one comes without a back-off.
    client_set_active(c, false);
    ASSERT_TRUE(eventually([&] { return !client_connected(c); }));
    client_set_active(c, true);
  }
  ASSERT_TRUE(eventually([&] { return upgrades().size() == 13; }));
  auto next = install(session_with(token(), kNow + 3600));
  ensure_websocket_started(next, runtime.executor());
  ASSERT_TRUE(eventually([&] { return upgrades().size() == 14; }));

  std::set<std::string> keys;
  for (auto& up : upgrades()) {
    auto key = up.header("sec-websocket-key");
    ASSERT_TRUE(key);
    unsigned char raw[32];
    ASSERT_EQ(key->size(), 24u) << *key;
    EXPECT_EQ(EVP_DecodeBlock(raw, reinterpret_cast<const unsigned char*>(key->data()), 24), 18) << *key;
    EXPECT_TRUE(key->ends_with("==")) << *key;  // 16 bytes: two padding characters
    keys.insert(*key);
  }
  EXPECT_EQ(keys.size(), 14u);
}

}  // namespace qarvo::api_client::realtime::testing
