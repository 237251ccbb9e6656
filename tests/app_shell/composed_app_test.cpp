// The app as shipped: the real executable, without a browser, against the fake service.
// The page's calls come through the headless page transport (standard input), so a
// call takes the page's path through the shell, the dispatcher and the installed client.

#include "api_client/records/session_records.hpp"
#include "codec/json_document.hpp"
#include "tests/app_shell/app_fixture.hpp"
#include "tests/session/session_test_util.hpp"
#include "tests/support/fake_service.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>

namespace {

namespace fs = std::filesystem;
using qarvo::testing::FakeService;
using qarvo::testing::QarvoProcess;
using qarvo::testing::Reply;

using qarvo::testing::unix_now;

// An access token the client reads without checking its signature.
using qarvo::api_client::session::testing::token_expiring;

// The tag becomes part of the base folder's name, next to the process id, which keeps this suite's
// files apart from those of other suites.
class ComposedApp : public qarvo::testing::AppAgainstFakeService {
 protected:
  ComposedApp() : AppAgainstFakeService("composed") {}
};

TEST_F(ComposedApp, APageRequestIsAnsweredByTheServiceThroughTheInstalledClient) {
  // Token and stored record both expire an hour from now, so the app has no cause to refresh and
  // can use the token as it is.
  auto token = token_expiring(unix_now() + 3600);
  store_session(token, unix_now() + 3600);
  service.route("GET", "/api/v1/me", [](const auto&) { return Reply::json(200, R"({"id":"p1"})"); });
  auto app = start();

  app->send_line(R"({"cmd":"request","callback":1,"raw":false,"payload":{"method":"GET","path":"/api/v1/me"}})");
  auto reply = app->answer(1);
  ASSERT_TRUE(reply.is_object()) << app->out();
  EXPECT_EQ(reply["ok"], true) << reply.dump();
  EXPECT_EQ(reply["raw"], true);

  auto requests = service.requests();
  // Exactly one request also shows that neither the start nor the page's call caused a refresh.
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].header("authorization"), "Bearer " + token);

  app->signal(SIGTERM);
  EXPECT_EQ(app->wait_exit(), 0);
}

TEST_F(ComposedApp, ARefusedRefreshReachesThePageAsAnAuthEvent) {
  // Both expiry times lie ten seconds in the past, so the app must refresh before it can send the
  // page's request, and the route below refuses that.
  store_session(token_expiring(unix_now() - 10), unix_now() - 10);
  service.route("POST", "/api/v1/auth/refresh",
                [](const auto&) { return Reply::json(401, R"({"code":"invalid_token","message":"gone"})"); });
  auto app = start();

  int callback = 10;
  // The page listens to all three auth events, with callbacks 11 to 13 and handlers 711 to 713.
  // Each answer is awaited before the request goes out, so the event cannot come before its
  // listener.
  for (const char* event : {"auth:session-error", "auth:session-expired", "auth:banned"}) {
    ++callback;
    app->send_line(nlohmann::json{{"cmd", "plugin:event|listen"},
                                  {"callback", callback},
                                  {"raw", false},
                                  {"payload", {{"event", event}, {"handler", 700 + callback}}}}
                       .dump());
    ASSERT_EQ(app->answer(callback)["ok"], true) << event;
  }
  app->send_line(R"({"cmd":"request","callback":2,"raw":false,"payload":{"method":"GET","path":"/api/v1/me"}})");
  // Waits for any auth event and checks the name afterwards, so a wrong event fails at once and is
  // printed, instead of running into the timeout.
  auto event = app->wait_for_line({"\"kind\":\"event\"", "\"event\":\"auth:"}, std::chrono::seconds(30));
  ASSERT_TRUE(event) << app->out();
  EXPECT_NE(event->find("\"event\":\"auth:session-error\""), std::string::npos) << *event;
  EXPECT_NE(event->find("\"unauthorized\":true"), std::string::npos) << *event;

  // The app must still shut down in order after the refused refresh, with exit code 0 on SIGTERM.
  app->signal(SIGTERM);
  EXPECT_EQ(app->wait_exit(), 0);
}

}  // namespace
