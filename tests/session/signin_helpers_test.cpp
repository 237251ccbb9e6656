// Sign-in helpers: the birthday text at its edges, the callback value checks, the done
// address checks, and the command answer built from the outcome and the live session.

#include "api_client/session/signin.hpp"
#include "tests/session/session_test_util.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace qarvo::api_client::session::testing {
namespace {

// A failure is recorded here and gives an empty text, so the caller's comparison fails too and the
// test goes on with its other dates.
std::string birthday(std::int64_t ms) {
  auto text = format_birthday(ms);
  EXPECT_TRUE(text.ok()) << ms;
  return text.ok() ? text.value() : std::string();
}

std::int64_t days_to_ms(std::int64_t days) { return days * 86'400'000; }

// The time is rounded to the nearest UTC day, with the half day going up. That equals adding
// 43,200,000 ms and rounding down: -43,200,000 becomes 0, the first day of 1970, while -43,200,001
// becomes -1 and falls in the day before.
TEST(SigninHelpers, BirthdayEdges) {
  EXPECT_EQ(birthday(0), "1970-01-01");
  EXPECT_EQ(birthday(-1), "1970-01-01");
  EXPECT_EQ(birthday(-43'200'000), "1970-01-01");
  EXPECT_EQ(birthday(-43'200'001), "1969-12-31");
  EXPECT_EQ(birthday(43'199'999), "1970-01-01");
  EXPECT_EQ(birthday(43'200'000), "1970-01-02");
  // Local midnight of 1990-05-17 two hours ahead of UTC and ten hours behind it.
  const std::int64_t utc_midnight = 642'902'400'000;
  // Local midnight is 22:00 UTC on the 16th in the first case and 10:00 UTC on the 17th in the
  // second. Both lie within twelve hours of midnight on the 17th, so both give the date the user
  // picked.
  EXPECT_EQ(birthday(utc_midnight - 2 * 3'600'000), "1990-05-17");
  EXPECT_EQ(birthday(utc_midnight + 10 * 3'600'000), "1990-05-17");
  // 10000-01-01 is day 2,932,897; year -1 starts 719,893 days before 1970.
  EXPECT_EQ(birthday(days_to_ms(2'932'897)), "+10000-01-01");
  // Years 0 to 9999 have four digits and no sign; a later year gets a plus and an earlier one a
  // minus. Year -1 has 365 days, so year 0 starts at -719,893 + 365 = -719,528.
  EXPECT_EQ(birthday(days_to_ms(2'932'896)), "9999-12-31");
  EXPECT_EQ(birthday(days_to_ms(-719'893)), "-0001-01-01");
  EXPECT_EQ(birthday(days_to_ms(-719'528)), "0000-01-01");
  EXPECT_EQ(birthday(days_to_ms(-719'529)), "-0001-12-31");
}

TEST(SigninHelpers, BirthdayOutOfRange) {
  const ApiError invalid{api_error::Api{"validation_failed", "Invalid birthday", 400}};
  // The first two values overflow when the half day is added: the second is max - 43,199,999, and
  // adding 43,200,000 passes the maximum by one. The 97,000,000 days are about 265,000 years,
  // which fits the integer but lies outside the accepted years.
  for (std::int64_t ms :
       {std::numeric_limits<std::int64_t>::max(), std::numeric_limits<std::int64_t>::max() - 43'199'999,
        std::numeric_limits<std::int64_t>::min(), days_to_ms(97'000'000), days_to_ms(-97'000'000)}) {
    auto text = format_birthday(ms);
    ASSERT_FALSE(text.ok()) << ms;
    EXPECT_EQ(text.error(), invalid);
  }
  // The first and last days of the accepted years.
  EXPECT_EQ(birthday(days_to_ms(days_from_civil(262142, 12, 31))), "+262142-12-31");
  EXPECT_EQ(birthday(days_to_ms(days_from_civil(-262143, 1, 1))), "-262143-01-01");
  EXPECT_FALSE(format_birthday(days_to_ms(days_from_civil(262143, 1, 1))).ok());
  EXPECT_FALSE(format_birthday(days_to_ms(days_from_civil(-262144, 12, 31))).ok());
  // Ties the helper to the day number written out in BirthdayEdges, so the limits above do not
  // rest on `days_from_civil` alone.
  EXPECT_EQ(days_from_civil(10000, 1, 1), 2'932'897);
}

TEST(SigninHelpers, CallbackQuery) {
  using Pairs = std::vector<QueryPair>;
  auto google = [](Pairs pairs) { return parse_callback_query(CallbackProvider::Google, pairs); };
  // The first `code` is used with its spaces trimmed, and the empty one after it does not replace
  // it.
  auto got = google({{"code", " abc "}, {"code", ""}});
  ASSERT_TRUE(got);
  EXPECT_EQ(*got, (CallbackValues{std::string("abc"), std::nullopt, "google"}));
  // Names are matched by exact case, so "Code" is not a code, and a query with neither a code nor
  // an error gives nothing.
  EXPECT_EQ(google({{"state", "x"}, {"Code", "abc"}}), std::nullopt);
  auto error_only = parse_callback_query(CallbackProvider::Apple, {{"error", "access_denied"}});
  ASSERT_TRUE(error_only);
  EXPECT_EQ(*error_only, (CallbackValues{std::nullopt, std::string("access_denied"), "apple"}));
  EXPECT_EQ(google({{"code", std::string(201, 'c')}}), std::nullopt);
  // Trimming comes before the length check: the em space and the tab go first, and the 200
  // characters left are just within the limit. The next case has only Unicode spaces, so nothing
  // is left and it counts as missing.
  EXPECT_EQ(google({{"code", "\xe2\x80\x83" + std::string(200, 'c') + "\t"}})->code, std::string(200, 'c'));
  EXPECT_EQ(google({{"code", "\xc2\xa0\xe3\x80\x80"}}), std::nullopt);
  EXPECT_EQ(to_owned_string({"code", "v"}), "v");
}

TEST(SigninHelpers, DoneUrl) {
  EXPECT_EQ(valid_done_url(std::nullopt), std::nullopt);
  // The scheme is compared by exact case, so capital letters are refused although the address
  // would be valid elsewhere.
  EXPECT_EQ(valid_done_url("HTTPS://x.example/"), std::nullopt);
  EXPECT_EQ(valid_done_url("ftp://x.example/"), std::nullopt);
  EXPECT_EQ(valid_done_url("http://x.example/a b"), "http://x.example/a b");
  EXPECT_EQ(valid_done_url("https://x.example/\t"), std::nullopt);
  EXPECT_EQ(valid_done_url("https://x.example/\n"), std::nullopt);
  EXPECT_EQ(valid_done_url("https://x.example/\x7f"), std::nullopt);
  // U+0085 is a control character written as two bytes, so the check has to decode UTF-8. The
  // no-break space U+00A0 starts with the same byte and passes.
  EXPECT_EQ(valid_done_url("https://x.example/\xc2\x85"), std::nullopt);
  EXPECT_EQ(valid_done_url("https://x.example/\xc2\xa0"), "https://x.example/\xc2\xa0");
  const std::string base = "https://x.example/";
  // The limit counts the whole address, the 18 characters of the base included: 500 is accepted,
  // 501 is not.
  EXPECT_EQ(valid_done_url(base + std::string(500 - base.size(), 'a')), base + std::string(500 - base.size(), 'a'));
  EXPECT_EQ(valid_done_url(base + std::string(501 - base.size(), 'a')), std::nullopt);
}

TEST(SigninHelpers, AuthResultPrefersLiveSession) {
  rt::Runtime runtime;
  auto make = [&](std::optional<Session> s) {
    auto c = new_session_client(runtime.blocking_executor(), test_device(), std::move(s), SessionEnv{});
    EXPECT_TRUE(c.ok());
    return std::move(c).value();
  };
  const SignInOutcome banned{"p1", Restriction{restriction::TimedBan{}}};
  auto signed_out = make(std::nullopt);
  // Without a session the answer comes from the outcome alone, which knows the kind of restriction
  // but not whether the agreement was completed.
  auto fallback = auth_result(signed_out, banned);
  ASSERT_TRUE(fallback.restriction);
  EXPECT_EQ(fallback.restriction->kind, "timedBan");
  EXPECT_EQ(fallback.restriction->agreementCompleted, std::nullopt);
  EXPECT_EQ(current_profile_id(signed_out), std::nullopt);

  Session live =
      session_with(make_jwt(R"({"exp":1,"restriction":"TIMED_BAN","banDetails":{"isAgreementCompleted":true}})"), 1);
  // The session is built by hand, so the restriction is set beside the token text. Whether the
  // agreement was completed stands only in the token's claims, so the `true` expected below can
  // come only from the live session.
  live.token->restriction = Restriction{restriction::TimedBan{}};
  auto client = make(live);
  auto result = auth_result(client, banned);
  EXPECT_EQ(result.restriction->agreementCompleted, true);
  EXPECT_EQ(current_profile_id(client), "p1");

  EXPECT_EQ(codec::json::write(AuthResult{"p1", std::nullopt}), R"({"profileId":"p1","restriction":null})");
  // Members without a value are written as null and not left out, so the reader of the answer
  // meets the same set of names for each kind of restriction.
  EXPECT_EQ(
      codec::json::write(auth_result(make(std::nullopt), SignInOutcome{"p2", Restriction{restriction::Other{"X"}}})),
      R"({"profileId":"p2","restriction":{"kind":"other","region":null,"reason":"X","expiresAt":null,"subReason":null,"automated":null,"agreementCompleted":null}})");
}

}  // namespace
}  // namespace qarvo::api_client::session::testing
