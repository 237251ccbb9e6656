// The error kinds and texts, block-page detection and the problem mapping.

#include "api_client/errors.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace qarvo::api_client {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

// Pins the wording for each kind. A ban shows its kind and message but leaves out the optional
// details, and a media limit is printed in plain bytes.
TEST(ApiErrorDisplay, EveryKindHasItsText) {
  struct Case {
    ApiError error;
    std::string text;
  } cases[] = {
      {http_error("boom"), "HTTP error: boom"},
      {{api_error::Connect{"refused"}}, "could not connect: refused"},
      {{api_error::Timeout{TimeoutKind::UploadStalled}}, "timed out: the upload stopped moving"},
      {{api_error::Timeout{TimeoutKind::NoResponse}}, "timed out: no response in time"},
      {{api_error::Timeout{TimeoutKind::ResponseStalled}}, "timed out: the response stopped moving"},
      {{api_error::Timeout{TimeoutKind::TransferTooSlow}}, "timed out: the transfer did not finish in time"},
      {auth_error("not signed in"), "auth error: not signed in"},
      {{api_error::Api{"bad", "Nope", 418}}, "API error 418 bad: Nope"},
      {{api_error::Unauthorized{"expired", "Token expired"}}, "unauthorized (expired): Token expired"},
      {{api_error::Banned{BanInfo{"Too young", {}, {}, {}, BanKind::Underage, {}}}}, "banned: Underage: Too young"},
      {{api_error::Banned{BanInfo{"Spam", {}, {}, {}, BanKind::Profile, {}}}}, "banned: Profile: Spam"},
      {{api_error::RateLimited{}}, "rate limited"},
      {{api_error::Blocked{EdgeBlock::Cloudflare}}, "blocked before reaching the API (Cloudflare)"},
      {{api_error::Blocked{EdgeBlock::NetworkEdge}}, "blocked before reaching the API (network edge)"},
      {invalid_request("x"), "invalid request: x"},
      {{api_error::SessionCleared{}}, "session was cleared while the request was in flight"},
      {{api_error::MediaTooLarge{4194304}}, "media body exceeds 4194304 bytes"},
  };
  for (const auto& c : cases) EXPECT_EQ(api_error_display(c.error), c.text);
}

TEST(EdgeBlock, Table) {
  // The challenge markers count for 500, 503 and the like, but not for a 2xx. On a 403, known
  // block-page phrases name Cloudflare, and other text that is neither blank nor one complete JSON
  // value is put down to the network edge. That is why `{"code":"x"} trailing` is a block while
  // the bare JSON string is an answer. A 404 with plain text stays an ordinary answer.
  struct Case {
    std::uint16_t status;
    std::string body;
    std::optional<EdgeBlock> expected;
  } cases[] = {
      {200, "<script>window._cf_chl_opt={}</script>", std::nullopt},  // 2xx is never a block
      {500, "<script>window._cf_chl_opt={}</script>", EdgeBlock::Cloudflare},
      {503, "see /cdn-cgi/challenge-platform/h/b", EdgeBlock::Cloudflare},
      {403, "Forbidden", EdgeBlock::NetworkEdge},
      {403, "<title>Attention Required! | Cloudflare</title>", EdgeBlock::Cloudflare},
      {403, "<p>Sorry, you have been blocked</p>", EdgeBlock::Cloudflare},
      {403, "go to /cdn-cgi/l/email", EdgeBlock::Cloudflare},
      {403, "", std::nullopt},
      {403, " \r\n\t ", std::nullopt},
      {403, "  {\"code\":\"forbidden\"}\n", std::nullopt},  // the API itself answered
      {403, "\"just a string\"", std::nullopt},
      {403, "{\"code\":\"x\"} trailing", EdgeBlock::NetworkEdge},
      {403, std::string("\xff\xfe bad", 6), EdgeBlock::NetworkEdge},
      {404, "Not found", std::nullopt},
  };
  // The status and body are printed because several rows share the status 403.
  for (const auto& c : cases) EXPECT_EQ(classify_edge_block(c.status, c.body), c.expected) << c.status << " " << c.body;
}

// The check returns one of two alternatives: the status and body unchanged, even for a 500, or the
// block as an error.
TEST(EdgeBlock, CheckPassesAnswersOrBlocks) {
  auto kept = check_edge_block(500, "{\"code\":\"x\"}");
  ASSERT_TRUE(std::holds_alternative<ServiceAnswer>(kept));
  EXPECT_EQ(std::get<ServiceAnswer>(kept).status, 500);
  EXPECT_EQ(std::get<ServiceAnswer>(kept).body, "{\"code\":\"x\"}");
  auto blocked = check_edge_block(403, "nope");
  ASSERT_TRUE(std::holds_alternative<ApiError>(blocked));
  EXPECT_EQ(std::get<ApiError>(blocked), (ApiError{api_error::Blocked{EdgeBlock::NetworkEdge}}));
}

TEST(ApiProblem, KindsByCodeStatusAndBody) {
  // A missing or non-string `code` becomes `unknown`, whereas an empty string is kept. The message
  // is the trimmed title, joined to the detail as `Token expired: Sign in again`. A title that is
  // blank or not a string makes the whole body the message, and a blank body gives `unknown
  // error`. A 429 discards its body, and the challenge marker is recognised before the 503 is read
  // as a problem.
  struct Case {
    std::uint16_t status;
    std::string body;
    ApiError expected;
  } cases[] = {
      {403, R"({"code":"forbidden"})", {api_error::Api{"forbidden", R"({"code":"forbidden"})", 403}}},
      {403, "", {api_error::Api{"unknown", "unknown error", 403}}},
      {403, "   \n", {api_error::Api{"unknown", "unknown error", 403}}},
      {401,
       R"({"code":"expired","title":" Token expired ","detail":"Sign in again"})",
       {api_error::Unauthorized{"expired", "Token expired: Sign in again"}}},
      {401,
       R"({"code":"expired","title":"  ","detail":"Sign in again"})",
       {api_error::Unauthorized{"expired", R"({"code":"expired","title":"  ","detail":"Sign in again"})"}}},
      {429, R"({"code":"slow_down","title":"Slow"})", {api_error::RateLimited{}}},
      {429, "", {api_error::RateLimited{}}},
      {400, R"({"code":"","title":"Empty code"})", {api_error::Api{"", "Empty code", 400}}},
      {400, R"({"code":5,"title":["x"]})", {api_error::Api{"unknown", R"({"code":5,"title":["x"]})", 400}}},
      {500, "  plain words  ", {api_error::Api{"unknown", "plain words", 500}}},
      {503, "x _cf_chl_opt y", {api_error::Blocked{EdgeBlock::Cloudflare}}},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_api_problem(c.status, c.body), c.expected) << c.body;
  // Both entry points must agree for an ordinary 401 body.
  EXPECT_EQ(api_error_from_response(401, "{}"), parse_api_problem(401, "{}"));
}

// The code `account_banned` takes precedence over what 400, 401 and 429 would otherwise mean.
TEST(ApiProblem, BannedWhateverTheStatus) {
  // `subReason` is a number and `automated` a string, so both have the wrong type and are left
  // unset without spoiling the rest. The message comes from the title, the reason from the `ban`
  // object.
  std::string body =
      R"({"code":"account_banned","title":"Banned","ban":{"underage":true,"reason":"age","subReason":7,"automated":"yes"}})";
  auto error = parse_api_problem(400, body);
  ASSERT_TRUE(error.is<api_error::Banned>());
  const auto& info = error.as<api_error::Banned>().info;
  EXPECT_EQ(info, (BanInfo{"Banned", "age", std::nullopt, std::nullopt, BanKind::Underage, std::nullopt}));
  EXPECT_EQ(api_error_display(error), "banned: Underage: Banned");

  auto as_string = parse_api_problem(
      401,
      R"({"code":"account_banned","title":"Banned","ban":{"underage":"true","automated":false,"profileId":"p9"}})");
  ASSERT_TRUE(as_string.is<api_error::Banned>());
  // `underage` has to be a JSON boolean; the string "true" does not count, so the kind stays
  // Profile.
  EXPECT_EQ(as_string.as<api_error::Banned>().info.kind, BanKind::Profile);
  EXPECT_EQ(as_string.as<api_error::Banned>().info.automated, false);
  EXPECT_EQ(as_string.as<api_error::Banned>().info.profile_id, "p9");

  auto no_ban = parse_api_problem(429, R"({"code":"account_banned"})");
  ASSERT_TRUE(no_ban.is<api_error::Banned>());
  EXPECT_EQ(no_ban.as<api_error::Banned>().info.kind, BanKind::Profile);
  // With neither a title nor a `ban` object the raw body serves as the message, and the kind
  // defaults to Profile.
  EXPECT_EQ(no_ban.as<api_error::Banned>().info.message, R"({"code":"account_banned"})");
}

// Builds a page of exactly `total` bytes by padding the body with `x`. The 14 is the length of
// `</body></html>`. `total` must be at least 14, since the subtraction is unsigned, and must leave
// room for the head, or the page comes out longer.
std::string page(std::string_view head, std::size_t total) {
  std::string html = "<!DOCTYPE html><html><head>" + std::string(head) + "</head><body>";
  while (html.size() < total - 14) html += 'x';
  html += "</body></html>";
  return html;
}

// An HTML body is summed up by its size and title, so a whole error page does not end up in a
// message.
TEST(ApiProblem, HtmlMessages) {
  auto with_title = page("<title>Bad gateway</title>", 1234);
  // Confirms the helper's size, because the same 1234 is expected in the message text.
  ASSERT_EQ(with_title.size(), 1234u);
  EXPECT_EQ(parse_api_problem(502, with_title),
            (ApiError{api_error::Api{"unknown", "non-JSON response (html, 1234 bytes, title: \"Bad gateway\")", 502}}));
  // An absent title drops that part of the message instead of showing empty quotes.
  auto without = page("", 1234);
  EXPECT_EQ(parse_api_problem(502, without),
            (ApiError{api_error::Api{"unknown", "non-JSON response (html, 1234 bytes)", 502}}));

  // The 150 letters are cut to 100, with no dots added. The tag is found despite its capitals and
  // attribute, and the white space around the title is trimmed.
  std::string long_title(150, 'T');
  auto cut = parse_api_problem(502, page("<TITLE lang=en>\n " + long_title + " </TITLE>", 600));
  EXPECT_THAT(cut.as<api_error::Api>().message, HasSubstr("title: \"" + std::string(100, 'T') + "\")"));

  // A title with a quote and a line break is shown with escapes.
  auto escaped = parse_api_problem(500, "<html><title>a\"b\nc</title></html>");
  EXPECT_THAT(escaped.as<api_error::Api>().message, HasSubstr("title: \"a\\\"b\\nc\""));
  // Invalid UTF-8 still counts its real size.
  std::string odd = "<html>\xff\xff</html>";
  // The size is 6 + 2 + 7 = 15 bytes. Had each bad byte first been replaced by the three-byte
  // U+FFFD, it would be 19.
  EXPECT_EQ(parse_api_problem(500, odd).as<api_error::Api>().message, "non-JSON response (html, 15 bytes)");
  // A short "<html" text after a word counts as HTML too.
  EXPECT_THAT(parse_api_problem(500, "oops <HTML>").as<api_error::Api>().message,
              StartsWith("non-JSON response (html, "));
}

TEST(ApiProblem, PlainTextIsCutAtACharacterBoundary) {
  // 300 letters are cut to 256 and get three dots; exactly 256 letters, in the next check, pass
  // unchanged.
  EXPECT_EQ(parse_api_problem(500, std::string(300, 'a')).as<api_error::Api>().message, std::string(256, 'a') + "...");
  EXPECT_EQ(parse_api_problem(500, std::string(256, 'a')).as<api_error::Api>().message, std::string(256, 'a'));
  // "é" is two bytes; byte 256 falls inside the last one.
  std::string text = std::string(255, 'a') + "\xc3\xa9" + "zz";
  // The two bytes of the letter sit at offsets 255 and 256, so a cut after 256 bytes would split
  // it. The cut moves back to 255.
  EXPECT_EQ(parse_api_problem(500, text).as<api_error::Api>().message, std::string(255, 'a') + "...");
  // A no-break space at the ends is white space.
  EXPECT_EQ(parse_api_problem(500, "\xc2\xa0hello\xe3\x80\x80").as<api_error::Api>().message, "hello");
}

// The phase decides what a timeout means. While connecting it counts as a failed connection; while
// sending or waiting for the head it is a missing response; during the body it is a stalled one.
TEST(HttpFailures, ConnectTimeoutOrHttp) {
  using net::ErrorKind;
  using net::TimeoutPhase;
  EXPECT_EQ(api_error_from_http_error({ErrorKind::connect, TimeoutPhase::none, "refused"}),
            (ApiError{api_error::Connect{"refused"}}));
  EXPECT_EQ(api_error_from_http_error({ErrorKind::timeout, TimeoutPhase::connect, "connect timed out"}),
            (ApiError{api_error::Connect{"connect timed out"}}));
  EXPECT_EQ(api_error_from_http_error({ErrorKind::timeout, TimeoutPhase::head, ""}),
            (ApiError{api_error::Timeout{TimeoutKind::NoResponse}}));
  EXPECT_EQ(api_error_from_http_error({ErrorKind::timeout, TimeoutPhase::send, ""}),
            (ApiError{api_error::Timeout{TimeoutKind::NoResponse}}));
  EXPECT_EQ(api_error_from_http_error({ErrorKind::timeout, TimeoutPhase::body, ""}),
            (ApiError{api_error::Timeout{TimeoutKind::ResponseStalled}}));
  EXPECT_EQ(api_error_from_http_error({ErrorKind::other, TimeoutPhase::none, "bad"}), http_error("bad"));
  // A bad URL reported by the HTTP layer becomes a plain HTTP error, not the client's own
  // `invalid_request`.
  EXPECT_EQ(api_error_from_http_error({ErrorKind::invalid_request, TimeoutPhase::none, "bad url"}),
            http_error("bad url"));
}

TEST(DebugQuoted, Escapes) {
  EXPECT_EQ(debug_quoted("a\nb"), "\"a\\nb\"");
  EXPECT_EQ(debug_quoted(std::string("\x1f\x00\t\r\\\"", 6)), "\"\\u{1f}\\0\\t\\r\\\\\\\"\"");
  EXPECT_EQ(debug_quoted(""), "\"\"");
}

}  // namespace
}  // namespace qarvo::api_client
