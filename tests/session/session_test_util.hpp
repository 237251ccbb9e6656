/*
 * Builds the world the session tests run in: a fake service on one side, a client with a manual
 * clock and a capturing log on the other. A test makes a session with a chosen expiry, hands it to
 * `client`, scripts the refresh route and then counts the requests the service recorded. Times are
 * set against kNow, which SetUp puts on the clock, so expiry depends on the test alone and not on
 * the real date. The runtime, service, clock and log belong to the fixture and are shared by the
 * clients of one test.
 */
#pragma once
// Shared pieces of the session tests: tokens made from JSON texts, a runtime, the fake
// service with a scripted refresh route, clients pointed at it with a manual clock.

#include "api_client/client.hpp"
#include "api_client/request.hpp"
#include "api_client/session/session_state.hpp"
#include "api_client/signing.hpp"
#include "runtime/clock.hpp"
#include "tests/api_client/api_test_util.hpp"
#include "tests/support/fake_service.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

namespace qarvo::api_client::session::testing {

using namespace std::chrono_literals;
using qarvo::testing::FakeService;
using qarvo::testing::RecordedRequest;
using qarvo::testing::Reply;

inline std::string b64(std::string_view text) {
  return base64url(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

// header.payload.signature from the two JSON texts.
inline std::string make_jwt(std::string_view payload, std::string_view header = R"({"alg":"HS256","typ":"JWT"})") {
  return b64(header) + "." + b64(payload) + ".c2ln";
}

// `extra` is pasted in right after the number, so it must bring its own leading comma: `,"n":1`
// gives a payload with the two members `exp` and `n`.
inline std::string token_expiring(std::uint64_t exp, std::string_view extra = "") {
  return make_jwt("{\"exp\":" + std::to_string(exp) + std::string(extra) + "}");
}

using api_client::testing::run;

using api_client::testing::test_device;

// The expiry is stored beside the token text and not read from it, so a plain word such as "old"
// will do as a token. An empty `access` still makes a stored token; reset `token` for a session
// without one.
inline Session session_with(std::string access, std::uint64_t expires_at, std::string refresh = "refresh-1",
                            std::optional<std::string> profile = "p1") {
  Session s;
  s.credentials = Credentials{"a@example.com", std::move(profile), std::move(refresh)};
  s.token = StoredToken{std::move(access), expires_at, std::nullopt};
  return s;
}

class CapturingLog : public LogSink {
 public:
  void warning(std::string_view text) override {
    std::lock_guard lock(mutex);
    lines.emplace_back(text);
  }
  // Returns a copy and keeps the lines, so a second call sees the earlier ones again. The mutex is
  // needed because warnings may come from the runtime's workers.
  std::vector<std::string> take() {
    std::lock_guard lock(mutex);
    return lines;
  }
  std::mutex mutex;
  std::vector<std::string> lines;
};

// The wall time the tests start from.
inline constexpr std::int64_t kNow = 1'800'000'000;

class SessionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(service.ok()) << service.error();
    clock.set_system_time(std::chrono::system_clock::time_point(std::chrono::seconds(kNow)));
  }

  ClientOptions options() { return api_client::testing::fake_service_options(service); }
  SessionEnv env() { return SessionEnv{&clock, log}; }
  ApiClient client(std::optional<Session> s) {
    auto c = new_session_client(runtime.blocking_executor(), test_device(), std::move(s), env(), options());
    EXPECT_TRUE(c.ok());
    return std::move(c).value();
  }

  // A refresh route that answers with a new token per call (refresh-N, exp now+3600).
  void serve_refreshes(std::string extra_claims = "") {
    service.route("POST", "/api/v1/auth/refresh", [this, extra_claims](const RecordedRequest&) {
      int n = ++refreshes;
      // The call number goes into the claims because the expiry is the same each time; without it,
      // two refreshes would give equal tokens. The sessions start with refresh-1, so the first
      // answer brings refresh-2.
      std::string access = token_expiring(kNow + 3600, ",\"n\":" + std::to_string(n) + extra_claims);
      return Reply::json(200, R"({"profileId":"p1","accessToken":")" + access + R"(","refreshToken":"refresh-)" +
                                  std::to_string(n + 1) + "\"}");
    });
  }
  std::vector<RecordedRequest> refresh_requests() {
    std::vector<RecordedRequest> out;
    for (auto& r : service.requests())
      if (r.path == "/api/v1/auth/refresh") out.push_back(r);
    return out;
  }

  rt::Runtime runtime;
  FakeService service;
  rt::ManualClock clock;
  std::shared_ptr<CapturingLog> log = std::make_shared<CapturingLog>();
  std::atomic<int> refreshes{0};
};

}  // namespace qarvo::api_client::session::testing
