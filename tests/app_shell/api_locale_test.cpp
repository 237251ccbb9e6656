#include "src/api/locale.hpp"

#include "harness.hpp"

#include <gtest/gtest.h>

namespace qarvo::app {
namespace {

TEST(ApiLocale, NormalizesTheUiTag) {
  const std::vector<std::tuple<std::string, std::string, std::string>> cases = {
      {"en-US", "en_US", "en-US"},         {"EN_us", "en_US", "en-US"},       {"de", "de", "de"},
      {"sr-Cyrl-RS", "sr_RS", "sr-Cyrl-RS"}, {"sr-rs-cyrl", "sr_RS", "sr-Cyrl-RS"}, {"es-419", "es_419", "es-419"},
      {"zh-Hant", "zh", "zh-Hant"},         {"  pt--BR \t", "pt_BR", "pt-BR"}, {"en-GB-US", "en_GB", "en-GB"},
      {"en-USA", "en", "en"},               {"fil-PH", "fil_PH", "fil-PH"},    {"\xe2\x80\x83" "de-at\xc2\xa0", "de_AT", "de-AT"},
      {"_en_", "en", "en"},
  };
  for (const auto& [in, locale, accept] : cases) {
    auto got = normalize_api_locale(in);
    ASSERT_TRUE(got) << in;
    EXPECT_EQ(got->locale, locale) << in;
    EXPECT_EQ(got->accept_language, accept) << in;
  }
  for (const std::string in : {"", "   ", "-", "english", "e1-US", "x", "\xc3\xa9n-US", "en\xc3\xa9"})
    EXPECT_FALSE(normalize_api_locale(in)) << in;
}

class RecordingClient final : public ApiClientCore {
 public:
  rt::Task<codec::Status<ApiError>> set_client_locale(std::string locale, std::string accept) override {
    std::lock_guard lock(mu);
    calls.emplace_back(locale, accept);
    if (fail) co_return codec::fail(ApiError{api_error::InvalidRequest{"invalid locale header: x"}});
    co_return codec::Done{};
  }
  std::mutex mu;
  std::vector<std::pair<std::string, std::string>> calls;
  bool fail = false;
};

TEST(ApiLocale, CommandStoresTheLocaleAndUpdatesTheClient) {
  testing::RunningApp app;
  // No client yet: stored, answered null.
  auto first = app.call("set_api_locale", shell::Json{{"locale", "en-us"}});
  EXPECT_TRUE(first.ok);
  EXPECT_EQ(first.value, nullptr);
  EXPECT_EQ(app.state().api_locale(), (ApiLocale{"en_US", "en-US"}));

  auto client = std::make_shared<RecordingClient>();
  app.state().replace_api_client(client);
  EXPECT_TRUE(app.call("set_api_locale", shell::Json{{"locale", "sr-Cyrl-RS"}}).ok);
  // Text that does not normalise changes nothing and still succeeds.
  EXPECT_EQ(app.call("set_api_locale", shell::Json{{"locale", "english"}}).value, nullptr);
  EXPECT_EQ(app.state().api_locale(), (ApiLocale{"sr_RS", "sr-Cyrl-RS"}));
  {
    std::lock_guard lock(client->mu);
    EXPECT_EQ(client->calls, (std::vector<std::pair<std::string, std::string>>{{"sr_RS", "sr-Cyrl-RS"}}));
  }

  client->fail = true;
  auto failed = app.call("set_api_locale", shell::Json{{"locale", "de"}});
  EXPECT_FALSE(failed.ok);
  EXPECT_EQ(failed.value.dump(), R"({"kind":"Http","message":"invalid request: invalid locale header: x"})");

  auto missing = app.call("set_api_locale", shell::Json::object());
  EXPECT_EQ(missing.value,
            "invalid args `locale` for command `set_api_locale`: command set_api_locale missing required key locale");
}

}  // namespace
}  // namespace qarvo::app
