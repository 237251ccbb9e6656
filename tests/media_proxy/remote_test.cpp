// Remote images through a scripted upstream: one upstream call per key however many
// ask at once, ranges cut from the cached whole, the too-large fallback to windows,
// failures remembered and answered, the 20 fetch permits, and the purge.

#include "codec/text.hpp"
#include "tests/media_proxy/fake_upstream.hpp"
#include "tests/support/eventually.hpp"

#include <gtest/gtest.h>

#include <future>

namespace mp = qarvo::app::media_proxy;
using namespace qarvo::testing;
using qarvo::api_client::ApiError;
namespace api_error = qarvo::api_client::api_error;

namespace {

const std::string kUrl = "https://media.example/images/a.png";

// Runs the request on its own thread, so a test can act while it is still in progress. The path
// and range are copied because the caller's temporaries may be gone before the thread reads them;
// the rig is captured by reference and has to outlive the future.
std::future<mp::Answer> start(ProxyRig& rig, const std::string& path, std::optional<std::string> range = {}) {
  return std::async(std::launch::async, [&rig, path, range] { return rig.get(path, range); });
}

TEST(MediaRemote, SingleFlightFetchesOnceAndCachesTheWhole) {
  ProxyRig rig;
  rig.upstream->script(kUrl, Scripted{.body = std::string(1000, 'p')});
  // Closed before either request starts, so the first fetch cannot finish early and let the second
  // simply hit the cache.
  rig.upstream->close_gate();
  auto a = start(rig, image_path(kUrl));
  auto b = start(rig, image_path(kUrl), "bytes=0-99");
  // The requests run on other threads, so the count has to be polled. Either of the two may be the
  // one that reaches the upstream; the checks below hold in both cases.
  ASSERT_TRUE(eventually([&] { return rig.upstream->count() == 1; }));
  // The second request waits on the first one's flight, not on a call of its own.
  EXPECT_TRUE(stays_false([&] { return rig.upstream->count() > 1; }, std::chrono::milliseconds(200)));
  rig.upstream->open_gate();
  auto first = a.get();
  auto second = b.get();
  EXPECT_EQ(first.status, 200);
  EXPECT_EQ(first.body.size(), 1000u);
  EXPECT_EQ(second.status, 206);
  // The range is inclusive: 0-99 is 100 bytes, cut from the 1000 the shared fetch brought back.
  EXPECT_EQ(header(second, "content-range"), "bytes 0-99/1000");
  EXPECT_EQ(rig.upstream->count(), 1u);
  EXPECT_FALSE(rig.upstream->calls()[0].range);  // the whole body, never the asked range
  // HEAD and later ranges come from memory.
  auto head = rig.get(image_path(kUrl), std::nullopt, "HEAD");
  EXPECT_EQ(head.status, 200);
  EXPECT_EQ(header(head, "content-length"), "1000");
  EXPECT_TRUE(head.body.empty());
  // A suffix range counts from the end, here bytes 990 to 999. The call count after it shows that
  // no new fetch was needed.
  EXPECT_EQ(rig.get(image_path(kUrl), "bytes=-10").status, 206);
  EXPECT_EQ(rig.upstream->count(), 1u);
  EXPECT_EQ(header(first, "cache-control"), "no-store");
  EXPECT_EQ(header(first, "content-security-policy"), "sandbox");

  // After a purge the image is fetched again.
  rig.runtime.block_on(mp::purge_media_proxy(rig.proxy, rig.runtime.blocking_executor()));
  // With no request in between, this purge covers the case where the entry is already gone.
  rig.runtime.block_on(mp::purge_media_proxy(rig.proxy, rig.runtime.blocking_executor()));
  EXPECT_EQ(rig.get(image_path(kUrl)).status, 200);
  EXPECT_EQ(rig.upstream->count(), 2u);
}

// The two addresses differ only in their Expires and Signature values. Only the first is scripted
// and the count stays at 1, so the second answer has to come from the entry the first one stored.
TEST(MediaRemote, SignedVariantsShareOneEntry) {
  ProxyRig rig;
  const std::string one = "https://d1.cloudfront.net/p.jpg?Expires=1&Signature=a";
  const std::string two = "https://d1.cloudfront.net/p.jpg?Expires=2&Signature=b";
  rig.upstream->script(one, Scripted{.body = "jpeg"});
  EXPECT_EQ(rig.get(image_path(one)).status, 200);
  EXPECT_EQ(body_text(rig.get(image_path(two))), "jpeg");
  EXPECT_EQ(rig.upstream->count(), 1u);
}

TEST(MediaRemote, TooLargeFallsBackToWindowsForGood) {
  ProxyRig rig;
  // One byte over the limit of 16 * 1,048,576 = 16,777,216.
  rig.upstream->script(kUrl, Scripted{.body = std::string(16'777'217, 'x')});
  auto first = rig.get(image_path(kUrl));
  // The scripted upstream ignores the window's range and answers the whole 16 MiB + 1
  // again, which is too large for the pass-through as well.
  EXPECT_EQ(first.status, 502);
  // The first call is the whole fetch that proved too large, the second the window tried in its
  // place.
  ASSERT_EQ(rig.upstream->count(), 2u);
  EXPECT_EQ(rig.upstream->calls()[1].range, "bytes=0-2097151");
  auto logs = rig.logs();
  ASSERT_GE(logs.size(), 1u);
  EXPECT_EQ(logs[0], "[media] media.example falls back to windowed: media body exceeds 16777216 bytes");
  rig.get(image_path(kUrl), "bytes=100-");
  ASSERT_EQ(rig.upstream->count(), 3u);  // straight to the window, no whole fetch
  // An open-ended range is closed to one 2 MiB window: 100 + 2,097,152 - 1 = 2,097,251.
  EXPECT_EQ(rig.upstream->calls()[2].range, "bytes=100-2097251");
  // The page got a 502, yet outgrowing the limit leaves no failure record for the key.
  auto failure = rig.runtime.block_on(mp::media_failure_of(rig.proxy, "http://tzmedia.localhost" + image_path(kUrl)));
  EXPECT_TRUE(failure.is_null());

  // A body of exactly the limit is held.
  rig.upstream->script(kUrl + "?edge", Scripted{.body = std::string(16'777'216, 'x')});
  // The query makes this a separate key. kUrl itself would go straight to a window by now and
  // never try the whole body.
  EXPECT_EQ(rig.get(image_path(kUrl + "?edge")).status, 200);
}

TEST(MediaRemote, UpstreamAnswersAndFailures) {
  ProxyRig rig;
  rig.upstream->script("https://h/404", Scripted{.status = 404, .body = "gone"});
  rig.upstream->script("https://h/302", Scripted{.status = 302, .body = "moved"});
  rig.upstream->script("https://h/t",
                       Scripted{.error = ApiError{api_error::Timeout{qarvo::api_client::TimeoutKind::NoResponse}}});
  // The error text carries the full address with its query. The log line expected further down
  // ends at "refused", so that part has to be cut before logging.
  rig.upstream->script("https://h/c",
                       Scripted{.error = ApiError{api_error::Connect{"refused for url (https://h/c?secret)"}}});
  rig.upstream->script("https://h/r", Scripted{.error = ApiError{api_error::InvalidRequest{"not allowed"}}});
  // The failure is compared as dumped text, so the order of the members and the explicit nulls are
  // part of the check.
  struct Case {
    std::string url;
    int status;
    std::string failure;
  };
  // The status sent to the page and the recorded one can differ: a 404 passes through unchanged,
  // while a 302 is answered as 502 and still recorded as 302. Errors without an upstream status
  // record null and are told apart by kind.
  const std::vector<Case> cases = {
      {"https://h/404", 404, R"({"kind":"status","status":404,"phase":null,"host":"h","signatureExpired":false})"},
      {"https://h/302", 502, R"({"kind":"status","status":302,"phase":null,"host":"h","signatureExpired":false})"},
      {"https://h/t", 504, R"({"kind":"timeout","status":null,"phase":"headers","host":"h","signatureExpired":false})"},
      {"https://h/c", 502, R"({"kind":"connect","status":null,"phase":null,"host":"h","signatureExpired":false})"},
      {"https://h/r", 400, R"({"kind":"refused","status":null,"phase":null,"host":"h","signatureExpired":false})"},
  };
  for (const auto& c : cases) {
    auto a = rig.get(image_path(c.url));
    EXPECT_EQ(a.status, c.status) << c.url;
    EXPECT_EQ(header(a, "cache-control"), "no-store");
    // The added "?x" is not part of the key, so the lookup must still find the record made by the
    // plain path.
    auto f =
        rig.runtime.block_on(mp::media_failure_of(rig.proxy, "http://tzmedia.localhost" + image_path(c.url) + "?x"));
    EXPECT_EQ(f.dump(), c.failure) << c.url;
  }
  EXPECT_EQ(body_text(rig.get(image_path("https://h/404"))), "gone");
  auto logs = rig.logs();
  EXPECT_NE(std::find(logs.begin(), logs.end(), "[media] fetch failed for h: could not connect: refused"), logs.end());
  // A later 200 clears the key's record; local and undecodable addresses have none.
  rig.upstream->script("https://h/404", Scripted{.body = "back"});
  // A remembered failure does not block the key: this request goes upstream again and gets the new
  // body.
  EXPECT_EQ(rig.get(image_path("https://h/404")).status, 200);
  EXPECT_TRUE(
      rig.runtime.block_on(mp::media_failure_of(rig.proxy, "http://tzmedia.localhost" + image_path("https://h/404")))
          .is_null());
  EXPECT_TRUE(
      rig.runtime.block_on(mp::media_failure_of(rig.proxy, "/i" + qarvo::codec::text::base64url_encode("https://h/t")))
          .is_null());
  // "!" is outside the base64url alphabet, so no key can be decoded; the result is null, not an
  // error.
  EXPECT_TRUE(rig.runtime.block_on(mp::media_failure_of(rig.proxy, "http://tzmedia.localhost/i!!")).is_null());

  // Without a client: 503 and notReady, while a cached image is still answered.
  rig.client_installed = false;
  EXPECT_EQ(rig.get(image_path("https://h/404")).status, 200);
  EXPECT_EQ(rig.get(image_path("https://h/new")).status, 503);
  // The host differs from the other lookups and does not matter here. substr(1) drops the path's
  // leading slash because the prefix already ends in one.
  EXPECT_EQ(rig.runtime.block_on(
                mp::media_failure_of(rig.proxy, "http://x/" + image_path("https://h/new").substr(1)))["kind"],
            "notReady");
}

TEST(MediaRemote, TwentyPermitsBoundUpstreamFetches) {
  ProxyRig rig;
  rig.upstream->close_gate();
  std::vector<std::future<mp::Answer>> waiting;
  for (int i = 0; i < 21; ++i) {
    // Each request needs its own address; equal ones would share a single flight and take only one
    // permit.
    const auto url = "https://h/" + std::to_string(i);
    rig.upstream->script(url, Scripted{.body = "x"});
    waiting.push_back(start(rig, image_path(url)));
  }
  // Waiting for both numbers shows that the 21st request has arrived and is queued, not merely
  // slow to start.
  ASSERT_TRUE(eventually([&] { return rig.upstream->count() == 20 && rig.proxy->fetch_permits->waiting() == 1; }));
  EXPECT_TRUE(stays_false([&] { return rig.upstream->count() > 20; }, std::chrono::milliseconds(200)));
  rig.upstream->open_gate();
  // Finished fetches give their permits back, which is what lets the queued request run and bring
  // the count to 21.
  for (auto& f : waiting) EXPECT_EQ(f.get().status, 200);
  EXPECT_EQ(rig.upstream->count(), 21u);
  EXPECT_EQ(rig.proxy->fetch_permits->available(), 20u);
}

}  // namespace
