/*
 * Pins the exact JSON and text that the UI gets for application errors, and the mapping from the
 * API client's errors to them. The first test builds application errors directly and compares both
 * forms. The second starts from client errors, converts them with `app_error_of` and compares the
 * JSON alone. Both compare whole strings, so a renamed field or a changed wording fails here.
 */
#include "src/core/app_error.hpp"
#include "src/core/api_error_map.hpp"

#include <gtest/gtest.h>

namespace qarvo::app {
namespace {

using nlohmann::json;

struct KindCase {
  AppError error;
  std::string json_text;
  std::string display;
};

// The using directives stay inside the two tests because `app_error` and `api_error` share names
// such as Api, Banned and Connect. At file scope those names would be ambiguous.
TEST(AppError, EveryKindHasItsJsonAndTextForm) {
  using namespace app_error;
  // A kind without data has no `message` key at all, one with a single text has it as a string,
  // and one with several fields has it as an object. Within that object an absent optional is
  // written as null, not left out. Keys are in alphabetical order because the dump sorts them, so
  // `Api{429, "slow_down", "too many"}` gives code, message, status.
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
      {{Unauthorized{"expired", "log in"}},
       R"({"kind":"Unauthorized","message":{"code":"expired","message":"log in"}})",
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
    // The display text labels a failure here, since the table's rows have no name of their own.
    EXPECT_EQ(app_error_to_json(c.error).dump(), c.json_text) << c.display;
    EXPECT_EQ(app_error_display(c.error), c.display);
  }
}

// The client's errors reach the UI as the application's: every client kind.
TEST(AppErrors, EveryKindReachesTheUiAsTheAppShowsIt) {
  using namespace api_client;
  using namespace api_client::api_error;
  struct Case {
    ApiError in;
    std::string json_text;
  };
  // Several client kinds have no counterpart in the application and arrive as Http with their
  // display text as the message: both timeouts, the invalid request and the oversized media body.
  // The two edge blocks go the other way and become separate kinds. A ban whose `automated` flag
  // is unset reads as false. Mind the order of the initialisers: the client's Api takes the status
  // last, while the application's takes it first.
  const std::vector<Case> cases = {
      {http_error("h"), R"({"kind":"Http","message":"h"})"},
      {{Connect{"c"}}, R"({"kind":"Connect","message":"c"})"},
      {{Timeout{TimeoutKind::NoResponse}}, R"({"kind":"Http","message":"timed out: no response in time"})"},
      {{Timeout{TimeoutKind::ResponseStalled}},
       R"({"kind":"Http","message":"timed out: the response stopped moving"})"},
      {auth_error("a"), R"({"kind":"Auth","message":"a"})"},
      {{Api{"bad_request", "nope", 400}},
       R"({"kind":"Api","message":{"code":"bad_request","message":"nope","status":400}})"},
      {{Unauthorized{"c", "m"}}, R"({"kind":"Unauthorized","message":{"code":"c","message":"m"}})"},
      {{Banned{BanInfo{"gone", "r", std::nullopt, "p1", BanKind::Profile, std::nullopt}}},
       R"({"kind":"Banned","message":{"automated":false,"kind":"profile","message":"gone","profileId":"p1","reason":"r","subReason":null}})"},
      {{Banned{BanInfo{"young", std::nullopt, "s", std::nullopt, BanKind::Underage, true}}},
       R"({"kind":"Banned","message":{"automated":true,"kind":"underage","message":"young","profileId":null,"reason":null,"subReason":"s"}})"},
      {{RateLimited{}}, R"({"kind":"RateLimited"})"},
      {{Blocked{EdgeBlock::Cloudflare}}, R"({"kind":"RequestBlocked"})"},
      {{Blocked{EdgeBlock::NetworkEdge}}, R"({"kind":"NetworkBlocked"})"},
      {invalid_request("bad path"), R"({"kind":"Http","message":"invalid request: bad path"})"},
      {{SessionCleared{}}, R"({"kind":"SessionCleared"})"},
      {{MediaTooLarge{4194304}}, R"({"kind":"Http","message":"media body exceeds 4194304 bytes"})"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(app_error_to_json(app_error_of(c.in)).dump(), c.json_text) << api_error_display(c.in);
}

}  // namespace
}  // namespace qarvo::app
