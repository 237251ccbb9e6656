// The music service's client against the fake service on 127.0.0.1: the token it buys with
// the client credentials, kept until a minute before it runs out and replaced once after a
// 401, the errors a user can meet, and the settings it is configured with.

#include "src/features/music/music.hpp"

#include "codec/text.hpp"
#include "tests/support/fake_service.hpp"
#include "tests/support/loopback.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <set>
#include <string>

namespace qarvo::app::music {
namespace {

using qarvo::testing::FakeService;
using qarvo::testing::RecordedRequest;
using qarvo::testing::Reply;
using Json = nlohmann::json;

constexpr std::string_view kId = "0123456789abcdef0123456789abcdef";
constexpr std::string_view kSecret = "fedcba9876543210fedcba9876543210";

class MusicClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(service.ok()) << service.error();
    // The accounts host takes only the right credentials and issues numbered tokens; the API
    // takes the tokens it was told are valid.
    service.route("POST", "/accounts/api/token", [this](const RecordedRequest& r) {
      const auto basic = "Basic " + codec::text::base64_encode(std::string(kId) + ":" + std::string(kSecret));
      if (r.header("authorization").value_or("") != basic || r.body != "grant_type=client_credentials")
        return Reply::json(400, R"({"error":"invalid_client"})");
      std::lock_guard lock(mutex);
      const auto token = "tok-" + std::to_string(++issued);
      if (api_takes_new_tokens) taken.insert(token);
      return Reply::json(200, Json{{"access_token", token}, {"token_type", "Bearer"}, {"expires_in", 3600}}.dump());
    });
    service.route_prefix("GET", "/api/v1/", [this](const RecordedRequest& r) {
      std::lock_guard lock(mutex);
      const auto given = r.header("authorization").value_or("");
      if (!given.starts_with("Bearer ") || !taken.contains(given.substr(7)))
        return Reply::json(401, R"({"error":{"status":401,"message":"The access token expired"}})");
      return Reply::json(200, Json{{"path", r.path}, {"query", r.query}}.dump());
    });
  }

  Settings settings(std::string id = std::string(kId), std::string secret = std::string(kSecret)) {
    return Settings{service.base_url() + "/accounts", service.base_url() + "/api", std::move(id), std::move(secret)};
  }
  codec::Result<Json, AppError> get(MusicClient& client, Endpoint endpoint, Query query = {}) {
    return runtime.block_on(client.get(endpoint, std::move(query), runtime.blocking_executor()));
  }
  std::size_t count(std::string_view path_prefix) {
    std::size_t n = 0;
    for (const auto& r : service.requests())
      if (r.path.starts_with(path_prefix)) ++n;
    return n;
  }

  rt::Runtime runtime;
  FakeService service;
  rt::ManualClock clock;
  std::mutex mutex;
  int issued = 0;
  bool api_takes_new_tokens = true;
  std::set<std::string> taken;
};

TEST_F(MusicClientTest, OneTokenServesEveryCallUntilAMinuteBeforeItExpires) {
  MusicClient client(settings(), service.ca_pem(), clock);
  auto found = get(client, Endpoint::search, {{"q", "Nora Vale & co"}, {"type", "track"}, {"limit", "20"}});
  ASSERT_TRUE(found) << app_error_to_json(found.error()).dump();
  EXPECT_EQ(*found,
            (Json{{"status", 200},
                  {"body", {{"path", "/api/v1/search"}, {"query", "q=Nora%20Vale%20%26%20co&type=track&limit=20"}}}}));
  auto tracks = get(client, Endpoint::tracks, {{"ids", "a,b"}});
  ASSERT_TRUE(tracks);
  EXPECT_EQ((*tracks)["body"]["query"], "ids=a%2Cb");
  EXPECT_EQ(service.requests().back().header("authorization").value_or(""), "Bearer tok-1");

  clock.advance(std::chrono::seconds(3600) - kExpiryMargin - std::chrono::seconds(1));
  ASSERT_TRUE(get(client, Endpoint::tracks));
  EXPECT_EQ(count("/accounts/"), 1u);
  clock.advance(std::chrono::seconds(2));
  ASSERT_TRUE(get(client, Endpoint::tracks));
  EXPECT_EQ(count("/accounts/"), 2u);
  EXPECT_EQ(service.requests().back().header("authorization").value_or(""), "Bearer tok-2");
}

TEST_F(MusicClientTest, A401DropsTheTokenAndTheCallIsMadeOnceMoreWithANewOne) {
  MusicClient client(settings(), service.ca_pem(), clock);
  ASSERT_TRUE(get(client, Endpoint::search, {{"q", "a"}}));
  {
    // The API stops taking the kept token before it runs out.
    std::lock_guard lock(mutex);
    taken.clear();
  }
  auto again = get(client, Endpoint::search, {{"q", "a"}});
  ASSERT_TRUE(again);
  EXPECT_EQ((*again)["status"], 200);
  EXPECT_EQ(count("/accounts/"), 2u);
  EXPECT_EQ(count("/api/"), 3u);

  // A token the API refuses even when new: one retry only, and the 401 is the answer.
  {
    std::lock_guard lock(mutex);
    taken.clear();
    api_takes_new_tokens = false;
  }
  auto refused = get(client, Endpoint::tracks, {{"ids", "x"}});
  ASSERT_TRUE(refused);
  EXPECT_EQ((*refused)["status"], 401);
  EXPECT_EQ((*refused)["body"]["error"]["message"], "The access token expired");
  EXPECT_EQ(count("/accounts/"), 3u);
  EXPECT_EQ(count("/api/"), 5u);
}

TEST_F(MusicClientTest, MissingOrRefusedCredentialsAndAnUnreachableHostAreErrorValues) {
  MusicClient unconfigured(Settings{}, service.ca_pem(), clock);
  EXPECT_FALSE(unconfigured.available());
  auto none = get(unconfigured, Endpoint::search, {{"q", "a"}});
  ASSERT_FALSE(none);
  EXPECT_EQ(app_error_to_json(none.error()), app_error_to_json(not_configured_error()));

  MusicClient wrong(settings(std::string(kId), "00000000000000000000000000000000"), service.ca_pem(), clock);
  EXPECT_TRUE(wrong.available());
  auto refused = get(wrong, Endpoint::search, {{"q", "a"}});
  ASSERT_FALSE(refused);
  EXPECT_EQ(app_error_to_json(refused.error()), app_error_to_json(credentials_refused_error()));
  EXPECT_EQ(count("/api/"), 0u);
  // Nothing was kept: the next call asks for a token again.
  EXPECT_FALSE(get(wrong, Endpoint::search, {{"q", "a"}}));
  EXPECT_EQ(count("/accounts/"), 2u);

  const auto closed = "https://127.0.0.1:" + std::to_string(qarvo::testing::unused_loopback_port());
  MusicClient away(Settings{closed, closed, std::string(kId), std::string(kSecret)}, service.ca_pem(), clock);
  auto failed = get(away, Endpoint::search, {{"q", "a"}});
  ASSERT_FALSE(failed);
  const auto text = app_error_to_json(failed.error()).dump();
  EXPECT_TRUE(failed.error().is<app_error::Http>()) << text;
  EXPECT_EQ(text.find(std::string(kSecret)), std::string::npos) << text;
}

TEST(MusicTokenAnswer, ReadsTheTokenAndALifetimeOfAtMostADay) {
  using std::chrono::seconds;
  struct Row {
    const char* body;
    std::optional<std::pair<std::string, seconds>> read;
  } rows[] = {
      {R"({"access_token":"BQD-1","token_type":"Bearer","expires_in":3600})", {{"BQD-1", seconds(3600)}}},
      {R"({"access_token":" BQD-2 ","expires_in":1e300})", {{"BQD-2", kLongestLifetime}}},
      {R"({"access_token":"BQD-3","expires_in":-5})", {{"BQD-3", seconds(0)}}},
      {R"({"access_token":"BQD-4"})", {{"BQD-4", seconds(0)}}},
      {R"({"access_token":"BQD
x-evil: 1","expires_in":60})",
       std::nullopt},
      {R"({"access_token":7})", std::nullopt},
      {R"({"error":"invalid_client"})", std::nullopt},
      {"<html>busy</html>", std::nullopt},
  };
  for (const auto& row : rows) {
    auto read = read_token_answer(row.body);
    ASSERT_EQ(read.has_value(), row.read.has_value()) << row.body;
    if (!read) continue;
    EXPECT_EQ(read->token, row.read->first) << row.body;
    EXPECT_EQ(read->lifetime, row.read->second) << row.body;
  }
}

TEST(MusicSettings, TheEnvironmentWinsOverTheBuildAndUnsafeValuesCountAsUnset) {
  const Settings built{"https://accounts.example", "https://api.example/", "built-id", "built-secret"};
  auto from = [&built](std::map<std::string, std::string, std::less<>> vars) {
    return settings_from(platform::fixed_environment(std::move(vars)), built);
  };
  auto plain = from({});
  EXPECT_EQ(plain.api_base, "https://api.example");
  EXPECT_EQ(plain.client_id, "built-id");
  EXPECT_TRUE(plain.available());

  auto set = from({{"QARVO_MUSIC_ACCOUNTS_BASE", " https://127.0.0.1:9/acc/ "},
                   {"QARVO_MUSIC_API_BASE", "https://127.0.0.1:9/api"},
                   {"QARVO_MUSIC_CLIENT_ID", "env-id"},
                   {"QARVO_MUSIC_CLIENT_SECRET", "   "}});
  EXPECT_EQ(set.accounts_base, "https://127.0.0.1:9/acc");
  EXPECT_EQ(set.client_id, "env-id");
  EXPECT_EQ(set.client_secret, "built-secret");

  struct Row {
    const char* name;
    const char* value;
  } unsafe[] = {
      {"QARVO_MUSIC_ACCOUNTS_BASE", "http://accounts.example"},
      {"QARVO_MUSIC_API_BASE", "https://"},
      {"QARVO_MUSIC_CLIENT_ID", "id:with-colon"},
      {"QARVO_MUSIC_CLIENT_SECRET", "secret\r\nx-evil: 1"},
  };
  for (const auto& row : unsafe) EXPECT_FALSE(from({{row.name, row.value}}).available()) << row.name;
  EXPECT_FALSE(settings_from(platform::fixed_environment({}), Settings{}).available());
}

}  // namespace
}  // namespace qarvo::app::music
