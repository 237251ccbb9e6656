// The shipped executable without a browser, against the fake service: a sign-in through
// the page's transport reaches the service through the first client installed at start,
// and the next start comes up signed in as that account.

#include "codec/json_document.hpp"
#include "tests/app_shell/app_fixture.hpp"
#include "tests/session/session_test_util.hpp"
#include "tests/support/fake_service.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace {

namespace fs = std::filesystem;
using qarvo::testing::FakeService;
using qarvo::testing::QarvoProcess;
using qarvo::testing::RecordedRequest;
using qarvo::testing::Reply;
using Json = nlohmann::json;

using qarvo::testing::unix_now;

class AppStartupSession : public qarvo::testing::AppAgainstFakeService {
 protected:
  AppStartupSession() : AppAgainstFakeService("startup-session") {}
};

TEST_F(AppStartupSession, ASignInSurvivesARestart) {
  const auto token = qarvo::api_client::session::testing::token_expiring(unix_now() + 3600);
  service.route("POST", "/api/v1/auth/login", [&](const RecordedRequest&) {
    return Reply::json(200, Json{{"profileId", "777"}, {"accessToken", token}, {"refreshToken", "r-777"}}.dump());
  });
  service.route("GET", "/api/v1/me", [](const RecordedRequest&) { return Reply::json(200, "{}"); });
  {
    auto app = start();
    EXPECT_EQ(app->call(1, "auth_state")["value"], nullptr);
    auto login = app->call(2, "login", {{"email", "a@b.c"}, {"password", "pw"}});
    ASSERT_TRUE(login.is_object()) << app->out();
    EXPECT_EQ(login["ok"], true) << login.dump();
    EXPECT_EQ(login["value"], Json::parse(R"({"profileId":"777","restriction":null})"));
    EXPECT_EQ(app->call(3, "auth_state")["value"], 777);
    // The answer leaves with its members in the order the UI reads them.
    EXPECT_NE(app->out().find(R"("value":{"profileId":"777","restriction":null})"), std::string::npos);
    app->signal(SIGTERM);
    EXPECT_EQ(app->wait_exit(), 0) << app->err();
  }
  ASSERT_EQ(service.requests().size(), 1u);
  EXPECT_EQ(service.requests()[0].body, R"({"email":"a@b.c","geohash":null,"password":"pw"})");

  auto app = start();
  EXPECT_EQ(app->call(1, "auth_state")["value"], 777);
  auto accounts = app->call(2, "list_saved_accounts")["value"];
  ASSERT_EQ(accounts.size(), 1u) << accounts.dump();
  EXPECT_EQ(accounts[0]["email"], "a@b.c");
  // The restored session is the one the page's requests go out with.
  EXPECT_EQ(app->call(3, "request", {{"method", "GET"}, {"path", "/api/v1/me"}})["ok"], true);
  EXPECT_EQ(service.requests().back().header("authorization"), "Bearer " + token);
  app->signal(SIGTERM);
  EXPECT_EQ(app->wait_exit(), 0) << app->err();
}

}  // namespace
