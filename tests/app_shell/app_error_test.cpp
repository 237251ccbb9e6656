#include "src/error/app_error.hpp"

#include <gtest/gtest.h>

namespace qarvo::app {
namespace {

using nlohmann::json;

struct KindCase {
  AppError error;
  std::string json_text;
  std::string display;
};

TEST(AppError, EveryKindHasItsJsonAndTextForm) {
  using namespace app_error;
  const std::vector<KindCase> cases = {
      {{Http{"boom"}}, R"({"kind":"Http","message":"boom"})", "HTTP error: boom"},
      {{Connect{"refused"}}, R"({"kind":"Connect","message":"refused"})", "Could not connect: refused"},
      {{Auth{"x"}}, R"({"kind":"Auth","message":"x"})", "Auth error: x"},
      {{NotSignedIn{}}, R"({"kind":"NotSignedIn"})", "Not signed in"},
      {{SessionStale{}}, R"({"kind":"SessionStale"})", "Could not refresh the session"},
      {{Api{429, "slow_down", "too many"}},
       R"({"kind":"Api","message":{"code":"slow_down","message":"too many","status":429}})",
       "API error 429 slow_down: too many"},
      {{MediaRejected{415, "format", std::nullopt}},
       R"({"kind":"MediaRejected","message":{"detail":null,"reason":"format","status":415}})",
       "Media rejected (415): format"},
      {{MediaRejected{413, "size", "over 50 MB"}},
       R"({"kind":"MediaRejected","message":{"detail":"over 50 MB","reason":"size","status":413}})",
       "Media rejected (413): size: over 50 MB"},
      {{Media{"bad"}}, R"({"kind":"Media","message":"bad"})", "Media error: bad"},
      {{Unauthorized{"expired", "log in"}}, R"({"kind":"Unauthorized","message":{"code":"expired","message":"log in"}})",
       "Unauthorized (expired): log in"},
      {{Banned{"profile", "no", std::nullopt, "sub", true, std::nullopt}},
       R"({"kind":"Banned","message":{"automated":true,"kind":"profile","message":"no","profileId":null,"reason":null,"subReason":"sub"}})",
       "Banned (profile): no"},
      {{RateLimited{}}, R"({"kind":"RateLimited"})", "Rate limited"},
      {{RequestBlocked{}}, R"({"kind":"RequestBlocked"})", "Request blocked by Cloudflare"},
      {{NetworkBlocked{}}, R"({"kind":"NetworkBlocked"})", "Request blocked before it reached the server"},
      {{SessionCleared{}}, R"({"kind":"SessionCleared"})", "Signed out while the request was in flight"},
      {{NotInitialized{}}, R"({"kind":"NotInitialized"})", "ApiClient not initialized"},
      {{Backup{"zip"}}, R"({"kind":"Backup","message":"zip"})", "Backup error: zip"},
      {{TokenExpired{}}, R"({"kind":"TokenExpired"})", "Session token expired"},
      {{SignUpLimitReached{}}, R"({"kind":"SignUpLimitReached"})", "Sign-up limit reached"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(app_error_to_json(c.error).dump(), c.json_text) << c.display;
    EXPECT_EQ(app_error_display(c.error), c.display);
  }
}

TEST(AppError, ConvertsEveryApiErrorKind) {
  using namespace api_error;
  struct Case {
    ApiError in;
    std::string json_text;
  };
  const std::vector<Case> cases = {
      {{Http{"h"}}, R"({"kind":"Http","message":"h"})"},
      {{Connect{"c"}}, R"({"kind":"Connect","message":"c"})"},
      {{Timeout{TimeoutKind::no_response}}, R"({"kind":"Http","message":"timed out: no response in time"})"},
      {{Timeout{TimeoutKind::response_stalled}}, R"({"kind":"Http","message":"timed out: the response stopped moving"})"},
      {{Auth{"a"}}, R"({"kind":"Auth","message":"a"})"},
      {{Api{400, "bad_request", "nope"}}, R"({"kind":"Api","message":{"code":"bad_request","message":"nope","status":400}})"},
      {{Unauthorized{"c", "m"}}, R"({"kind":"Unauthorized","message":{"code":"c","message":"m"}})"},
      {{Banned{"gone", "r", std::nullopt, "p1", false, std::nullopt}},
       R"({"kind":"Banned","message":{"automated":false,"kind":"profile","message":"gone","profileId":"p1","reason":"r","subReason":null}})"},
      {{Banned{"young", std::nullopt, std::nullopt, std::nullopt, true, true}},
       R"({"kind":"Banned","message":{"automated":true,"kind":"underage","message":"young","profileId":null,"reason":null,"subReason":null}})"},
      {{RateLimited{}}, R"({"kind":"RateLimited"})"},
      {{Blocked{EdgeBlock::cloudflare}}, R"({"kind":"RequestBlocked"})"},
      {{Blocked{EdgeBlock::network_edge}}, R"({"kind":"NetworkBlocked"})"},
      {{InvalidRequest{"bad path"}}, R"({"kind":"Http","message":"invalid request: bad path"})"},
      {{SessionCleared{}}, R"({"kind":"SessionCleared"})"},
      {{MediaTooLarge{4194304}}, R"({"kind":"Http","message":"media body exceeds 4194304 bytes"})"},
  };
  for (const auto& c : cases) {
    auto copy = c.in;
    EXPECT_EQ(app_error_to_json(app_error_from_api_error(std::move(copy))).dump(), c.json_text)
        << api_error_display(c.in);
  }
}

TEST(AppError, ApiErrorTextForms) {
  using namespace api_error;
  EXPECT_EQ(api_error_display({Banned{"m", {}, {}, {}, true, {}}}), "banned: Underage: m");
  EXPECT_EQ(api_error_display({Blocked{EdgeBlock::network_edge}}), "blocked before reaching the API (network edge)");
  EXPECT_EQ(api_error_display({SessionCleared{}}), "session was cleared while the request was in flight");
}

TEST(AppError, MessagePackFailuresKeepTheirTextOnly) {
  EXPECT_EQ(app_error_to_json(http_error_from_msgpack_encode("too big")).dump(), R"({"kind":"Http","message":"too big"})");
  EXPECT_EQ(app_error_to_json(media_error_from_msgpack_encode("x")).dump(), R"({"kind":"Media","message":"x"})");
  EXPECT_EQ(app_error_display(auth_error_from_msgpack_encode("e")), "Auth error: e");
  EXPECT_EQ(app_error_display(auth_error_from_msgpack_decode("d")), "Auth error: d");
}

}  // namespace
}  // namespace qarvo::app
