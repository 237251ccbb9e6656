// Streamed bodies under the upload watchdog against the fake service: a large upload,
// a server that stops reading, one that never answers, an early 413, sources that do
// not keep to their size, and the watchdog's deadlines on a fixed timeline.

#include "api_client/stream/upload_watchdog.hpp"
#include "tests/api_client/api_test_util.hpp"

#include <gmock/gmock.h>

#include <cstring>

namespace qarvo::api_client::testing {
namespace {

using qarvo::testing::RouteOptions;
using std::chrono::steady_clock;

// A generated body of `actual` bytes that claims `declared`; counts what was read.
class PatternSource : public BodySource {
 public:
  PatternSource(std::uint64_t declared, std::uint64_t actual) : declared_(declared), actual_(actual) {}
  std::uint64_t size() const override { return declared_; }
  codec::Result<std::shared_ptr<net::BodySource>, std::string> open() const override {
    // Each open hands out a fresh reader with the full length, yet they share one counter, so
    // bytes_read adds up over repeated opens.
    return std::shared_ptr<net::BodySource>(std::make_shared<Reader>(actual_, read_));
  }
  codec::Result<Digest, std::string> digest() const override { return codec::fail(std::string("unused")); }
  std::uint64_t bytes_read() const { return read_->load(); }

 private:
  struct Reader : net::BodySource {
    Reader(std::uint64_t left, std::shared_ptr<std::atomic<std::uint64_t>> counter) : left(left), counter(counter) {}
    codec::Result<std::size_t, std::string> read(std::span<char> buffer) override {
      // Once left is 0 this returns 0, which is how a reader marks its end; a source shorter than
      // its declared size shows itself that way.
      auto n = static_cast<std::size_t>(std::min<std::uint64_t>(left, buffer.size()));
      std::memset(buffer.data(), 'x', n);
      left -= n;
      counter->fetch_add(n);
      return n;
    }
    std::uint64_t left;
    // Shared and atomic because reading goes on in another thread: the test can look at the count
    // meanwhile, and the count stays valid whichever of source and reader goes first.
    std::shared_ptr<std::atomic<std::uint64_t>> counter;
  };
  std::uint64_t declared_, actual_;
  std::shared_ptr<std::atomic<std::uint64_t>> read_ = std::make_shared<std::atomic<std::uint64_t>>(0);
};

class FailingSource : public PatternSource {
 public:
  FailingSource() : PatternSource(10, 10) {}
  codec::Result<std::shared_ptr<net::BodySource>, std::string> open() const override {
    return codec::fail(std::string("permission denied"));
  }
};

class Upload : public ApiTest {
 protected:
  ClientOptions quick() {
    auto o = options();
    // Short limits let the stalled and unanswered uploads end within seconds. The stall limit
    // bounds the time without progress in handing over bytes; the read timeout is the allowance
    // for the answer after that.
    o.timeouts.upload_stall_limit = 3s;
    o.timeouts.read_timeout = 2s;
    return o;
  }
  codec::Result<RawAnswer, ApiError> post(const ApiClient& c, std::shared_ptr<BodySource> source) {
    ApiRequest r;
    r.method = "POST";
    r.path = "/api/v1/upload";
    r.body = body::Streamed{std::move(source), "application/octet-stream"};
    return run(runtime, execute_request(c, r, std::nullopt));
  }
};

TEST_F(Upload, HundredMebibytesArriveWhole) {
  constexpr std::uint64_t kSize = 100ull << 20;
  RouteOptions counted;
  // The body is only counted, not kept, so body_bytes can still be checked against all 104,857,600
  // bytes.
  counted.store_body = false;
  service.route(
      "POST", "/api/v1/upload", [](const RecordedRequest&) { return Reply::text(201, "stored"); }, counted);
  auto source = std::make_shared<PatternSource>(kSize, kSize);
  auto answer = post(client(quick()), source);
  ASSERT_TRUE(answer.ok()) << api_error_display(answer.error());
  EXPECT_EQ(answer->status, 201);
  EXPECT_EQ(*answer->body, "stored");
  auto recorded = service.requests();
  ASSERT_EQ(recorded.size(), 1u);
  EXPECT_EQ(recorded[0].body_bytes, kSize);
  EXPECT_EQ(recorded[0].header("content-length"), std::to_string(kSize));
  EXPECT_EQ(recorded[0].header("content-type"), "application/octet-stream");
}

TEST_F(Upload, ServerThatStopsReadingIsAStalledUpload) {
  RouteOptions stop;
  // The service takes in 256 KiB and then reads no more. The 256 MiB body is far larger than what
  // the connection's buffers can take, so the handed-over count stops short of the total, and that
  // makes it UploadStalled rather than NoResponse.
  stop.answer_after_body_bytes = 256 * 1024;
  stop.store_body = false;
  service.route(
      "POST", "/api/v1/upload", [](const RecordedRequest&) { return Reply::black_hole(); }, stop);
  auto answer = post(client(quick()), std::make_shared<PatternSource>(256ull << 20, 256ull << 20));
  ASSERT_FALSE(answer.ok());
  EXPECT_EQ(answer.error(), (ApiError{api_error::Timeout{TimeoutKind::UploadStalled}}));
}

TEST_F(Upload, ServerThatNeverAnswersIsNoResponse) {
  service.route("POST", "/api/v1/upload", [](const RecordedRequest&) { return Reply::black_hole(); });
  const auto start = steady_clock::now();
  // Ten bytes are handed over at once, so the upload itself is complete and only the answer is
  // outstanding.
  auto answer = post(client(quick()), std::make_shared<PatternSource>(10, 10));
  ASSERT_FALSE(answer.ok());
  EXPECT_EQ(answer.error(), (ApiError{api_error::Timeout{TimeoutKind::NoResponse}}));
  // The answer allowance (2 s here) plus 10 bytes at 8,000 bytes per second.
  EXPECT_GE(steady_clock::now() - start, 2s);
}

TEST_F(Upload, EarlyAnswerIsReturnedAndTheReaderStops) {
  RouteOptions early;
  early.answer_after_body_bytes = 64 * 1024;
  early.store_body = false;
  service.route(
      "POST", "/api/v1/upload", [](const RecordedRequest&) { return Reply::json(413, R"({"code":"too_big"})"); },
      early);
  constexpr std::uint64_t kSize = 512ull << 20;
  auto source = std::make_shared<PatternSource>(kSize, kSize);
  auto answer = post(client(quick()), source);
  ASSERT_TRUE(answer.ok()) << api_error_display(answer.error());
  EXPECT_EQ(answer->status, 413);
  EXPECT_EQ(*answer->body, R"({"code":"too_big"})");
  // The body is read ahead on another thread: a read under way when the answer came may
  // still finish (one piece of at most 64 KiB), but nothing is read after it.
  auto after = source->bytes_read();
  // Gives a reader that failed to stop enough time to show itself in the count.
  std::this_thread::sleep_for(300ms);
  EXPECT_LE(source->bytes_read() - after, 65'536u);
  EXPECT_LT(source->bytes_read(), kSize);
}

TEST_F(Upload, SourcesThatBreakTheirSizeFailWithTheirText) {
  service.route("POST", "/api/v1/upload", [](const RecordedRequest&) { return Reply::text(200, "ok"); });
  struct Case {
    std::shared_ptr<BodySource> source;
    std::string text;
  } cases[] = {
      {std::make_shared<PatternSource>(100'000, 100'001),
       "request body source failed: the body source is longer than its size"},
      {std::make_shared<PatternSource>(100'000, 99'999), "request body source failed: the body source ended early"},
      {std::make_shared<PatternSource>(10, 11), "request body source failed: the body source is longer than its size"},
      {std::make_shared<FailingSource>(), "request body source failed: permission denied"},
      {std::make_shared<PatternSource>(0, 5), "request body source failed: the body source is longer than its size"},
  };
  // A single byte over or under is enough to fail: 100,001 against 100,000, and 99,999 against
  // 100,000. A declared size of 0 does not excuse the source from the check, since its 5 bytes are
  // still reported as too long.
  for (auto& c : cases) {
    auto answer = post(client(quick()), c.source);
    ASSERT_FALSE(answer.ok()) << c.text;
    EXPECT_EQ(answer.error(), http_error(c.text));
  }
}

TEST_F(Upload, EmptyAndExactBodiesArriveWhole) {
  service.route("POST", "/api/v1/upload", [](const RecordedRequest&) { return Reply{204}; });
  // The sizes lie around the 64 KiB piece: 65,535 falls one short, 65,536 fills it, 65,537 leaves
  // one byte for a second, and 200,000 makes three full pieces and 3,392 bytes.
  for (std::uint64_t size : {0ull, 1ull, 65'535ull, 65'536ull, 65'537ull, 200'000ull}) {
    auto answer = post(client(quick()), std::make_shared<PatternSource>(size, size));
    ASSERT_TRUE(answer.ok()) << size << ": " << api_error_display(answer.error());
    EXPECT_EQ(answer->status, 204);
    EXPECT_EQ(service.requests().back().body, std::string(size, 'x')) << size;
  }
}

TEST(UploadWatchdogDeadlines, FollowProgressOnAFixedTimeline) {
  ClientTimeouts t;  // 30 s answer allowance, 30 s stall limit
  auto sent = std::make_shared<std::atomic<std::uint64_t>>(0);
  const auto t0 = steady_clock::time_point{} + 1000s;
  auto w = watchdog_new(10'000'000, sent, t, t0);
  // Nothing has been sent, so the first deadline takes both limits together: 30 s + 30 s puts it
  // at t0 + 60 s, and that instant already counts as expired.
  EXPECT_FALSE(watchdog_check(w, t0 + 59s));
  EXPECT_EQ(watchdog_check(w, t0 + 60s), (ApiError{api_error::Timeout{TimeoutKind::UploadStalled}}));

  w = watchdog_new(10'000'000, sent, t, t0);
  sent->store(1);
  // Progress counts from the check that notices it, not from the store: seen at t0 + 10 s, the
  // byte earns a stall limit up to t0 + 40 s, so 39.999 s still passes.
  EXPECT_FALSE(watchdog_check(w, t0 + 10s));
  EXPECT_FALSE(watchdog_check(w, t0 + 39'999ms));
  EXPECT_TRUE(watchdog_check(w, t0 + 40s));

  // Every byte handed over: 30 s plus the transfer allowance, capped at 600 s.
  struct Row {
    // At 8,000 bytes per second, 8,000 bytes earn 1 s and 4,800,000 exactly the 600 s cap. 12,345
    // bytes give 1,543.125 ms, cut to 1,543. UINT64_MAX shows that the sum does not overflow on
    // the way to the cap.
    std::uint64_t total;
    std::chrono::milliseconds allowance;
  } rows[] = {{8'000, 31s}, {4'800'000, 630s}, {10'000'000, 630s}, {12'345, 31'543ms}, {UINT64_MAX, 630s}};
  for (auto row : rows) {
    sent->store(0);
    w = watchdog_new(row.total, sent, t, t0);
    sent->store(row.total);
    // More than an assertion: this check notices the finished hand-over at t0 and starts the
    // answer deadline there. Left out, the next check would start it later.
    EXPECT_FALSE(watchdog_check(w, t0)) << row.total;
    EXPECT_FALSE(watchdog_check(w, t0 + row.allowance - 1ms)) << row.total;
    EXPECT_EQ(watchdog_check(w, t0 + row.allowance), (ApiError{api_error::Timeout{TimeoutKind::NoResponse}}))
        << row.total;
  }

  // An empty body never moves `sent`: the first deadline stays, and ends as NoResponse.
  sent->store(0);
  w = watchdog_new(0, sent, t, t0);
  EXPECT_FALSE(watchdog_check(w, t0 + 59s));
  EXPECT_EQ(watchdog_check(w, t0 + 60s), (ApiError{api_error::Timeout{TimeoutKind::NoResponse}}));
}

}  // namespace
}  // namespace qarvo::api_client::testing
