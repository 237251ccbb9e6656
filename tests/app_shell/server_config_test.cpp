#include "src/features/app_info/server.hpp"

#include "api_client/client.hpp"
#include "plugins/acl/acl.hpp"

#include "harness.hpp"

#include <gtest/gtest.h>

namespace qarvo::app::app_info {
namespace {

TEST(ServerConfig, KeysInTheirOrderAndPushValuesTrimmed) {
  auto push = push_config_from(" qarvo-ab12c ", "1:123456789012:android:0123456789abcdef012345\n",
                               "\tAIzaSyExampleExampleExampleExample12345", "123456789012");
  ASSERT_TRUE(push);
  EXPECT_EQ(server_config_json("https://api.example.test", "https://media.example.test", push).dump(),
            R"({"apiBase":"https://api.example.test","mediaBase":"https://media.example.test",)"
            R"("fcm":{"projectId":"qarvo-ab12c","applicationId":"1:123456789012:android:0123456789abcdef012345",)"
            R"("apiKey":"AIzaSyExampleExampleExampleExample12345","senderId":"123456789012"}})");
}

TEST(ServerConfig, ABlankPushValueGivesNull) {
  EXPECT_FALSE(push_config_from("p", "a", "  ", "s"));
  EXPECT_FALSE(push_config_from("", "a", "k", "s"));
  EXPECT_EQ(server_config_json("https://a", "https://m", std::nullopt).dump(),
            R"({"apiBase":"https://a","mediaBase":"https://m","fcm":null})");
}

TEST(ServerConfig, CommandAnswersTheBuiltInValues) {
  testing::RunningApp app;
  auto r = app.call("get_server_config", shell::Json{{"ignored", true}});
  ASSERT_TRUE(r.ok);
  // The addresses the API client sends to, not a copy of their own.
  EXPECT_EQ(r.value["apiBase"], std::string(api_client::api_base_str()));
  EXPECT_EQ(r.value["mediaBase"], std::string(api_client::media_base_str()));
  EXPECT_TRUE(r.text.starts_with(R"({"apiBase":)")) << "the keys reach the page in their own order: " << r.text;
  EXPECT_LT(r.text.find("\"mediaBase\""), r.text.find("\"fcm\""));
  auto push = builtin_push_config();
  if (push) EXPECT_EQ(r.value["fcm"]["projectId"], push->project_id);
  else EXPECT_TRUE(r.value["fcm"].is_null());
}

TEST(MapConfig, TheTileHostComesFromTheEnvironmentElseTheBuildAndOnlyOverHttps) {
  struct Case {
    const char* configured;
    const char* built;
    std::string base;
  };
  const Case cases[] = {
      {nullptr, nullptr, ""},
      {nullptr, "", ""},
      {nullptr, "https://tiles.example.test/", "https://tiles.example.test"},
      {" https://127.0.0.1:9443/map/ ", "https://tiles.example.test", "https://127.0.0.1:9443/map"},
      {"http://127.0.0.1:9443", "https://tiles.example.test", "https://tiles.example.test"},
      {"http://127.0.0.1:9443", nullptr, ""},
  };
  for (const auto& c : cases)
    EXPECT_EQ(tile_base_from(c.configured, c.built), c.base) << (c.configured ? c.configured : "(none)");
}

TEST(MapConfig, TheIpLocationAddressIsAWholeHttpsAddressOrNone) {
  struct Case {
    const char* configured;
    const char* built;
    std::string url;
  };
  const Case cases[] = {
      {nullptr, nullptr, ""},
      {"https://", nullptr, ""},
      {" https://127.0.0.1:9443/ip-location \n", nullptr, "https://127.0.0.1:9443/ip-location"},
      {nullptr, "https://ip.example.test/json/", "https://ip.example.test/json/"},
      {"http://ip.example.test/json/", "https://ip.example.test/json/", "https://ip.example.test/json/"},
      {"http://ip.example.test/json/", nullptr, ""},
  };
  for (const auto& c : cases)
    EXPECT_EQ(ip_location_url_from(c.configured, c.built), c.url) << (c.configured ? c.configured : "(none)");
}

TEST(MapConfig, CommandAnswersTheHostsTheGrantsFollow) {
  testing::RunningApp app;
  auto r = app.call("get_map_config");
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(r.value["tileBase"], std::string(tile_base_str()));
  EXPECT_EQ(r.value["geocoderBase"], std::string(geocoder_base_str()));
  EXPECT_EQ(r.value["ipLocationUrl"], std::string(ip_location_url_str()));
}

}  // namespace
}  // namespace qarvo::app::app_info
