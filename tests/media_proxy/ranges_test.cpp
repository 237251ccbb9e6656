// Byte ranges and the answers built from them: the exact status, content-range and
// body of each case, HEAD, the windows' "*" total, and the upstream rewrite.

#include "src/features/media_proxy/answers.hpp"

#include <gtest/gtest.h>

namespace mp = qarvo::app::media_proxy;

namespace {

// The marker for a missing header keeps it apart from one that is present but empty.
std::string h(const mp::Answer& a, std::string_view name) {
  auto v = mp::answer_header(a, name);
  return v ? std::string(*v) : "<none>";
}

// Byte i has the value i, so the first byte of a partial body is its offset. This holds for up to
// 256 bytes, after which the values repeat.
mp::MediaBody body_of(std::size_t n) {
  std::string bytes(n, '\0');
  for (std::size_t i = 0; i < n; ++i) bytes[i] = static_cast<char>(i);
  return mp::MediaBody{"image/png", std::make_shared<const std::string>(std::move(bytes))};
}

TEST(MediaRanges, RangeAnswersOfAHundredByteBody) {
  struct Case {
    std::optional<std::string> range;
    int status;
    std::string content_range;
    std::size_t first, length;
  };
  // Ends beyond the body are clamped: 90-500 becomes 90-99, ten bytes. A suffix longer than the
  // body gives all of it, still as 206. A readable range that selects nothing, such as 100- or -0,
  // is a 416, while an unreadable one is ignored. The two largest numbers mark that border:
  // 18446744073709551615 fits in 64 bits and is clamped, and one more overflows and makes the
  // range unreadable.
  const std::vector<Case> cases = {
      {std::nullopt, 200, "<none>", 0, 100},
      {"bytes=0-", 206, "bytes 0-99/100", 0, 100},
      {"bytes=10-19", 206, "bytes 10-19/100", 10, 10},
      {"bytes=90-500", 206, "bytes 90-99/100", 90, 10},
      {"bytes=-10", 206, "bytes 90-99/100", 90, 10},
      {"bytes=-500", 206, "bytes 0-99/100", 0, 100},
      {"bytes=+5-", 206, "bytes 5-99/100", 5, 95},
      {"bytes=0-18446744073709551615", 206, "bytes 0-99/100", 0, 100},
      {"bytes=100-", 416, "bytes */100", 0, 0},
      {"bytes=-0", 416, "bytes */100", 0, 0},
      // Unreadable ranges are served whole.
      {"bytes=0-9,20-29", 200, "<none>", 0, 100},
      {"Bytes=0-9", 200, "<none>", 0, 100},
      {"bytes=9-0", 200, "<none>", 0, 100},
      {"bytes=a-", 200, "<none>", 0, 100},
      {"bytes=", 200, "<none>", 0, 100},
      {"bytes=-", 200, "<none>", 0, 100},
      {"bytes= 0-", 200, "<none>", 0, 100},
      {"bytes=0-18446744073709551616", 200, "<none>", 0, 100},
  };
  const auto body = body_of(100);
  for (const auto& c : cases) {
    // The first flag asks for a HEAD answer, as the second call below does; the last one selects
    // no-store.
    auto a = mp::media_range_response(body, c.range, false, true);
    SCOPED_TRACE(c.range.value_or("none"));
    EXPECT_EQ(a.status, c.status);
    EXPECT_EQ(h(a, "content-range"), c.content_range);
    EXPECT_EQ(h(a, "accept-ranges"), "bytes");
    EXPECT_EQ(h(a, "cache-control"), "no-store");
    EXPECT_EQ(a.body.size(), c.length);
    // A 416 has no body, and front() on an empty one would be undefined.
    if (!a.body.empty()) {
      EXPECT_EQ(a.body.front(), c.first);
    }
    if (c.status != 416) {
      EXPECT_EQ(h(a, "content-length"), std::to_string(c.length));
    }
    // HEAD: the same status and headers, no body.
    auto head = mp::media_range_response(body, c.range, true, true);
    EXPECT_EQ(head.status, a.status);
    // The whole lists are compared, so a HEAD answer also has to state the length of the body it
    // leaves out.
    EXPECT_EQ(head.headers, a.headers);
    EXPECT_TRUE(head.body.empty());
  }
}

TEST(MediaRanges, EmptyBodiesWindowsAndRefusals) {
  auto empty = body_of(0);
  EXPECT_EQ(mp::media_range_response(empty, std::nullopt, false, true).status, 200);
  // Without a range an empty body is a plain 200, but an offset of 0 is already past its end.
  auto a = mp::media_range_response(empty, "bytes=0-", false, true);
  EXPECT_EQ(a.status, 416);
  EXPECT_EQ(h(a, "content-range"), "bytes */0");

  // Ten bytes from offset 1000, so the last one is 1000 + 10 - 1 = 1009. With no total known the
  // answer writes "*" for it, and with no content type it uses the generic one.
  mp::MediaWindow w{std::nullopt, 1000, {mp::slice_of(std::make_shared<const std::string>(10, 'x'))}, std::nullopt};
  auto win = mp::window_range_response(w, false);
  EXPECT_EQ(win.status, 206);
  EXPECT_EQ(h(win, "content-range"), "bytes 1000-1009/*");
  EXPECT_EQ(h(win, "content-type"), "application/octet-stream");
  // With no total to report, the refusal is the same as the bare 416 and has no content-range.
  EXPECT_EQ(mp::window_not_satisfiable(std::nullopt).headers, mp::media_status_response(416).headers);
  EXPECT_EQ(h(mp::window_not_satisfiable(7), "content-range"), "bytes */7");
  EXPECT_EQ(h(mp::window_not_satisfiable(7), "accept-ranges"), "<none>");

  // A content type that cannot be a header value gives a bare 500.
  mp::MediaBody bad{"image/png\nx: y", std::make_shared<const std::string>("abc")};
  // Written out as it is, the newline would end the header and turn "x: y" into a header of its
  // own.
  auto refused = mp::media_full_response(bad, 200, false, true);
  EXPECT_EQ(refused.status, 500);
  EXPECT_EQ(refused.headers, mp::media_status_response(500).headers);

  // The long private cache only for the GIF service's image path without a query.
  EXPECT_EQ(h(mp::media_full_response(body_of(1), 200, false, false), "cache-control"), mp::kLongCache);
  EXPECT_TRUE(mp::is_long_cache_url("https://media.giphy.com/images/abc/giphy.gif"));
  EXPECT_FALSE(mp::is_long_cache_url("https://media.giphy.com/images/abc/giphy.gif?cid=1"));
  EXPECT_FALSE(mp::is_long_cache_url("https://other.example/images/a.gif"));
}

TEST(MediaRanges, UpstreamRangeRewrites) {
  // An answer holds at most 2097152 bytes, so an open or too distant end becomes start + 2097151:
  // 7 gives 2097158. A suffix is cut to 2097152. What cannot be read as a single range passes
  // through unchanged. In the last case the sum would not fit in 64 bits, so the end stops at
  // 18446744073709551615.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"bytes=0-", "bytes=0-2097151"},
      {"bytes=0-9999999", "bytes=0-2097151"},
      {"bytes=100-200", "bytes=100-200"},
      {"bytes=+007-", "bytes=7-2097158"},
      {"bytes=-5000000", "bytes=-2097152"},
      {"bytes=-100", "bytes=-100"},
      {"bytes=0-9,20-29", "bytes=0-9,20-29"},
      {"bytes=-", "bytes=-"},
      {"items=0-", "items=0-"},
      {"", ""},
      {"bytes=18446744073709551000-", "bytes=18446744073709551000-18446744073709551615"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(mp::upstream_range(in), out) << in;
}

}  // namespace
