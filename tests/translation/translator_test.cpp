// Provider keys kept natively and requests sent with them, against the fake service on
// 127.0.0.1: where each provider's key goes, what the page gets back, and that a key
// never comes back out.

#include "src/features/translation/translator.hpp"

#include "tests/support/fake_service.hpp"
#include "tests/support/loopback.hpp"

#include <gtest/gtest.h>

#include <map>
#include <vector>

namespace qarvo::app::translation {
namespace {

using qarvo::testing::FakeService;
using qarvo::testing::RecordedRequest;
using qarvo::testing::Reply;
using Json = nlohmann::json;

// A credential store that keeps its secrets in a map, so a test can look inside.
class MapStore final : public platform::CredentialStore {
 public:
  bool available() const override { return true; }
  // A name that was never saved is a successful lookup holding an empty optional, so a missing key
  // stays distinct from a store that failed.
  codec::Result<std::optional<std::string>> lookup(std::string_view name) const override {
    auto f = secrets.find(std::string(name));
    if (f == secrets.end()) return std::optional<std::string>();
    return std::optional<std::string>(f->second);
  }
  // The middle argument is ignored, and saving under an existing name overwrites the old secret.
  codec::Status<> save(std::string_view name, std::string_view, std::string_view secret) override {
    secrets[std::string(name)] = std::string(secret);
    return codec::Done{};
  }
  // Erasing an absent name changes nothing and still reports success.
  codec::Status<> remove(std::string_view name) override {
    secrets.erase(std::string(name));
    return codec::Done{};
  }
  std::map<std::string, std::string> secrets;
};

// This opener fails on each call, which leaves a KeyStore holding its keys in memory and reporting
// persistent() as false.
KeyStore::Opener no_store() {
  return []() -> codec::Result<std::shared_ptr<platform::CredentialStore>> {
    return codec::fail("no Secret Service on the session bus");
  };
}

TEST(TranslationKeys, KeptInTheCredentialStoreOrInMemoryTrimmedAndCleared) {
  auto map = std::make_shared<MapStore>();
  // The lambda shares ownership of the map, so the test can inspect the same object the KeyStore
  // writes to.
  KeyStore stored([map]() -> codec::Result<std::shared_ptr<platform::CredentialStore>> {
    return std::shared_ptr<platform::CredentialStore>(map);
  });
  KeyStore memory(no_store());
  EXPECT_TRUE(stored.persistent());
  EXPECT_FALSE(memory.persistent());
  // Both stores go through identical steps, since callers should see the same results wherever the
  // keys are kept.
  for (KeyStore* keys : {&stored, &memory}) {
    ASSERT_TRUE(keys->set(Provider::openai, "  sk-one \n"));
    ASSERT_TRUE(keys->set(Provider::claude, "ant-two"));
    EXPECT_EQ(keys->get(Provider::openai).value(), std::optional<std::string>("sk-one"));
    // Google was never set, so the read succeeds with no value instead of failing.
    EXPECT_EQ(keys->get(Provider::google).value(), std::nullopt);
    ASSERT_TRUE(keys->clear(Provider::openai));
    EXPECT_EQ(keys->get(Provider::openai).value(), std::nullopt);
    EXPECT_EQ(keys->get(Provider::claude).value(), std::optional<std::string>("ant-two"));
  }
  // Only claude's entry is left: clearing openai erased its secret from the store instead of
  // saving an empty one. The comparison also pins the entry name.
  EXPECT_EQ(map->secrets, (std::map<std::string, std::string>{{"translation-key-claude", "ant-two"}}));
}

TEST(TranslationKeys, KeysThatCouldSplitAHeaderAreRefused) {
  KeyStore keys(no_store());
  // The explicit length of 4 keeps the NUL and the final "a" in the string; built from the bare
  // literal it would end at "sk". The last entry holds a non-ASCII character encoded as two bytes.
  for (const std::string& bad :
       std::vector<std::string>{"", "   ", "sk-a\r\nx-evil: 1", "sk a", std::string("sk\0a", 4), "sk-\xc3\xa9"}) {
    EXPECT_FALSE(keys.set(Provider::gemini, bad)) << bad;
    EXPECT_EQ(keys.get(Provider::gemini).value(), std::nullopt) << bad;
  }
}

class TranslatorSend : public ::testing::Test {
 protected:
  // A failed ASSERT here keeps the test body from running. All four providers share one base
  // address, so requests are told apart by path, and the service's own certificate is passed in
  // for the https connection. Keys stay in memory and start empty for each test.
  void SetUp() override {
    ASSERT_TRUE(service.ok()) << service.error();
    hosts.google = hosts.gemini = hosts.openai = hosts.claude = service.base_url();
    translator = std::make_shared<Translator>(std::make_shared<KeyStore>(no_store()), hosts, service.ca_pem());
  }
  // Blocks until the asynchronous send finishes; with no trial key passed, the saved key is used.
  codec::Result<Json, AppError> send(Provider p, Json body) {
    return runtime.block_on(translator->send(p, std::move(body), runtime.blocking_executor()));
  }

  // Members are destroyed in reverse order, so the fixture lets go of the translator before the
  // service and the runtime it worked with.
  rt::Runtime runtime;
  FakeService service;
  Hosts hosts;
  std::shared_ptr<Translator> translator;
};

TEST_F(TranslatorSend, EachProviderGetsTheBodyAndItsKeyWhereItWantsIt) {
  // An empty header means the key travels in the query instead. There "g+key/1" must become
  // "g%2Bkey%2F1", because a bare plus in a query can be read as a space; headers carry it
  // unchanged.
  struct Row {
    Provider provider;
    std::string path;
    std::string query;
    std::string header;
    std::string value;
  } rows[] = {
      {Provider::google, "/language/translate/v2", "key=g%2Bkey%2F1", "", ""},
      {Provider::gemini, "/v1beta/models/gemini-3.8-flash:generateContent", "", "x-goog-api-key", "g+key/1"},
      {Provider::openai, "/v1/chat/completions", "", "authorization", "Bearer g+key/1"},
      {Provider::claude, "/v1/messages", "beta=true", "x-api-key", "g+key/1"},
  };
  // One handler answers every POST path, so a wrong path shows up in the comparison below and not
  // as a missing route.
  service.route_prefix("POST", "/", [](const RecordedRequest&) { return Reply::json(200, R"({"ok":[1]})"); });
  for (const auto& row : rows) {
    ASSERT_TRUE(translator->keys().set(row.provider, "g+key/1"));
    auto answer = send(row.provider, Json{{"q", {"Hallo"}}});
    ASSERT_TRUE(answer) << provider_name(row.provider);
    EXPECT_EQ(*answer, (Json{{"status", 200}, {"body", {{"ok", {1}}}}}));
    auto got = service.requests().back();
    EXPECT_EQ(got.path, row.path);
    EXPECT_EQ(got.query, row.query);
    EXPECT_EQ(Json::parse(got.body), (Json{{"q", {"Hallo"}}}));
    if (!row.header.empty()) {
      EXPECT_EQ(got.header(row.header).value_or(""), row.value);
    }
    // The key goes to its provider in one place only.
    EXPECT_EQ(got.header("authorization").has_value(), row.provider == Provider::openai);
  }
}

TEST_F(TranslatorSend, RefusalsAreAnswersAndAMissingKeyIsA401WithoutARequest) {
  service.route("POST", "/v1/chat/completions", [](const RecordedRequest&) {
    return Reply::json(401, R"({"error":{"message":"Incorrect API key"}})");
  });
  service.route("POST", "/v1/messages", [](const RecordedRequest&) { return Reply::text(529, "overloaded"); });

  // This runs before any key is set. The missing key comes back as an error, whereas a provider's
  // own 401 further down is a successful result carrying status and body.
  auto missing = send(Provider::openai, Json::object());
  ASSERT_FALSE(missing);
  EXPECT_EQ(app_error_to_json(missing.error()),
            app_error_to_json(AppError{app_error::Api{401, "api_key_missing", "API key missing"}}));
  EXPECT_TRUE(service.requests().empty());

  ASSERT_TRUE(translator->keys().set(Provider::openai, "sk-wrong"));
  ASSERT_TRUE(translator->keys().set(Provider::claude, "sk-ant"));
  EXPECT_EQ(send(Provider::openai, Json::object()).value(),
            (Json{{"status", 401}, {"body", {{"error", {{"message", "Incorrect API key"}}}}}}));
  // A body that is not JSON reaches the page as null beside its status.
  EXPECT_EQ(send(Provider::claude, Json::object()).value(), (Json{{"status", 529}, {"body", nullptr}}));
}

TEST_F(TranslatorSend, AKeyOnTrialIsSentInsteadOfTheSavedOneAndNotKept) {
  service.route("POST", "/v1/chat/completions", [](const RecordedRequest&) { return Reply::json(200, "{}"); });
  ASSERT_TRUE(translator->keys().set(Provider::openai, "sk-saved"));
  // The trial key is trimmed like a saved one, so " sk-trial " goes out as "sk-trial".
  auto tried = runtime.block_on(
      translator->send(Provider::openai, Json::object(), runtime.blocking_executor(), std::string(" sk-trial ")));
  ASSERT_TRUE(tried);
  EXPECT_EQ(service.requests().back().header("authorization").value_or(""), "Bearer sk-trial");
  EXPECT_EQ(translator->keys().get(Provider::openai).value(), std::optional<std::string>("sk-saved"));
  // An inner newline survives trimming, so this trial key is refused. The request count staying at
  // 1 shows that nothing was sent, not even with the saved key as a fallback.
  auto refused = runtime.block_on(
      translator->send(Provider::openai, Json::object(), runtime.blocking_executor(), std::string("sk\nx")));
  EXPECT_FALSE(refused);
  EXPECT_EQ(service.requests().size(), 1u);
}

// Google is the provider to test here because its key is part of the request URL, which a
// connection error could repeat.
TEST_F(TranslatorSend, AFailedConnectionDoesNotQuoteTheAddressThatHoldsTheKey) {
  Hosts closed;
  closed.google = "https://127.0.0.1:" + std::to_string(qarvo::testing::unused_loopback_port());
  Translator t(std::make_shared<KeyStore>(no_store()), closed, "");
  ASSERT_TRUE(t.keys().set(Provider::google, "AIza-secret"));
  auto failed = runtime.block_on(t.send(Provider::google, Json::object(), runtime.blocking_executor()));
  ASSERT_FALSE(failed);
  auto text = app_error_to_json(failed.error()).dump();
  EXPECT_EQ(text.find("AIza-secret"), std::string::npos) << text;
  // The error must still name the provider, so hiding the address does not leave the message
  // useless.
  EXPECT_NE(text.find("google"), std::string::npos) << text;
}

TEST(TranslationHosts, OneBaseFromTheEnvironmentServesAllFour) {
  // The trailing slash is dropped, so paths that begin with a slash can be appended without
  // doubling it.
  auto set = hosts_from(platform::fixed_environment({{"QARVO_TRANSLATION_BASE", "https://127.0.0.1:9/"}}));
  for (auto p : kProviders) EXPECT_EQ(set.of(p), "https://127.0.0.1:9");
  // With the variable unset, the provider's public address applies.
  EXPECT_EQ(hosts_from(platform::fixed_environment({})).of(Provider::openai), "https://api.openai.com");
}

}  // namespace
}  // namespace qarvo::app::translation
