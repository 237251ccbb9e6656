/*
 * Checks how a UI language tag becomes the pair of locale and accept-language values, and how that
 * pair reaches the API client. One test runs the normaliser over a table of tags; the other sends
 * the `set_api_locale` command through a running app, first without a client and then with one.
 * The command must store the pair in both cases, since a client may be installed later.
 */
#include "src/features/app_info/locale.hpp"

#include "harness.hpp"

#include <gtest/gtest.h>

namespace qarvo::app::app_info {
namespace {

TEST(ApiLocale, NormalizesTheUiTag) {
  // In `sr-rs-cyrl` the parts are put in order and recased, and the script shows up only in the
  // second value. The first region wins in `en-GB-US`, and the unusable `USA` is dropped. The em
  // space literal is split because `\x83de` would be read as one longer hex escape.
  const std::vector<std::tuple<std::string, std::string, std::string>> cases = {
      {"en-US", "en_US", "en-US"},
      {"EN_us", "en_US", "en-US"},
      {"de", "de", "de"},
      {"sr-Cyrl-RS", "sr_RS", "sr-Cyrl-RS"},
      {"sr-rs-cyrl", "sr_RS", "sr-Cyrl-RS"},
      {"es-419", "es_419", "es-419"},
      {"zh-Hant", "zh", "zh-Hant"},
      {"  pt--BR \t", "pt_BR", "pt-BR"},
      {"en-GB-US", "en_GB", "en-GB"},
      {"en-USA", "en", "en"},
      {"fil-PH", "fil_PH", "fil-PH"},
      {"\xe2\x80\x83"
       "de-at\xc2\xa0",
       "de_AT", "de-AT"},
      {"_en_", "en", "en"},
  };
  for (const auto& [in, locale, accept] : cases) {
    auto got = normalize_api_locale(in);
    ASSERT_TRUE(got) << in;
    EXPECT_EQ(got->locale, locale) << in;
    EXPECT_EQ(got->accept_language, accept) << in;
  }
  // A bad language part refuses the whole tag, unlike a bad later part, which is merely dropped.
  for (const std::string in : {"", "   ", "-", "english", "e1-US", "x", "\xc3\xa9n-US", "en\xc3\xa9"})
    EXPECT_FALSE(normalize_api_locale(in)) << in;
}

rt::Task<api_client::DeviceInfo> device_of(ApiClient client) {
  auto op = api_client::device_info(client);
  co_return co_await std::move(op);
}

TEST(ApiLocale, CommandStoresTheLocaleAndUpdatesTheClient) {
  testing::RunningApp app;
  // No client yet: stored, answered null.
  auto first = app.call("set_api_locale", shell::Json{{"locale", "en-us"}});
  EXPECT_TRUE(first.ok);
  EXPECT_EQ(first.value, nullptr);
  EXPECT_EQ(app.state().api_locale(), (ApiLocale{"en_US", "en-US"}));

  api_client::DeviceInfo info;
  info.device_id = "device";
  info.locale = "fr_FR";
  info.accept_language = "fr-FR";
  auto client = api_client::new_api_client(app.app().runtime().blocking_executor(), info, nullptr);
  ASSERT_TRUE(client);
  app.state().replace_api_client(*client);
  // The state holds a copy of the client, yet the test's own copy shows the new pair below, so
  // copies share their device info.
  EXPECT_TRUE(app.call("set_api_locale", shell::Json{{"locale", "sr-Cyrl-RS"}}).ok);
  // Text that does not normalise changes nothing and still succeeds.
  EXPECT_EQ(app.call("set_api_locale", shell::Json{{"locale", "english"}}).value, nullptr);
  EXPECT_EQ(app.state().api_locale(), (ApiLocale{"sr_RS", "sr-Cyrl-RS"}));
  // The client's requests now carry the pair.
  auto device = app.app().runtime().block_on(device_of(*client));
  EXPECT_EQ(device.locale, "sr_RS");
  EXPECT_EQ(device.accept_language, "sr-Cyrl-RS");

  auto missing = app.call("set_api_locale", shell::Json::object());
  EXPECT_EQ(missing.value,
            "invalid args `locale` for command `set_api_locale`: command set_api_locale missing required key locale");
}

}  // namespace
}  // namespace qarvo::app::app_info
