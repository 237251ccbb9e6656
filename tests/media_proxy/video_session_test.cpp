// Windowed video sessions on a virtual clock: bodies reused for forward reads and
// backward seeks, at most two per video, the suffix probe, upstream answers that
// ignore the range, the head deadline, stalls, reaping and eviction.

#include "tests/media_proxy/fake_upstream.hpp"
#include "tests/support/eventually.hpp"

#include <gtest/gtest.h>

#include <future>

namespace mp = qarvo::app::media_proxy;
using namespace qarvo::testing;

namespace {

const std::string kVideo = "https://media.example/v.mp4";
constexpr std::uint64_t kMiB = 1'048'576;

std::string pattern(std::size_t n) {
  std::string s(n, '\0');
  for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 131) >> 7);
  return s;
}

struct VideoRig : ::testing::Test {
  ProxyRig rig{true};
  std::string file = pattern(5 * kMiB + 123);
  void SetUp() override { rig.upstream->script(kVideo, Scripted{.content_type = "video/mp4", .body = file}); }
  mp::Answer read(std::optional<std::string> range) { return rig.get(video_path(kVideo), std::move(range)); }
  std::size_t opens() const {
    std::size_t n = 0;
    for (const auto& c : rig.upstream->calls()) n += c.streamed;
    return n;
  }
  void expect_window(const mp::Answer& a, std::uint64_t start, std::uint64_t length) {
    EXPECT_EQ(a.status, 206);
    EXPECT_EQ(header(a, "content-range"), "bytes " + std::to_string(start) + "-" + std::to_string(start + length - 1) +
                                              "/" + std::to_string(file.size()));
    EXPECT_EQ(body_text(a), file.substr(start, length));
  }
};

TEST_F(VideoRig, SequentialWindowsShareOneBody) {
  expect_window(read(std::nullopt), 0, 2 * kMiB);
  expect_window(read("bytes=2097152-"), 2 * kMiB, 2 * kMiB);
  expect_window(read("bytes=4194304-"), 4 * kMiB, kMiB + 123);
  EXPECT_EQ(opens(), 1u);
  EXPECT_FALSE(rig.upstream->calls()[0].range);
  // Backwards into what the body kept: answered from memory.
  expect_window(read("bytes=3200000-3200099"), 3'200'000, 100);
  EXPECT_EQ(opens(), 1u);
  auto past = read("bytes=" + std::to_string(file.size()) + "-");
  EXPECT_EQ(past.status, 416);
  EXPECT_EQ(header(past, "content-range"), "bytes */" + std::to_string(file.size()));
  // A range to the largest position is a window from its start, never a wrapped length.
  expect_window(read("bytes=0-18446744073709551615"), 0, 2 * kMiB);
  EXPECT_EQ(header(read("bytes=10-19"), "content-type"), "video/mp4");
}

TEST_F(VideoRig, ReuseDistanceAndTwoReadersAtMost) {
  expect_window(read("bytes=0-99"), 0, 100);  // the body has buffered about 64 KiB
  const std::uint64_t buffered = 65536;
  expect_window(read("bytes=" + std::to_string(buffered + kMiB) + "-" + std::to_string(buffered + kMiB + 9)),
                buffered + kMiB, 10);
  EXPECT_EQ(opens(), 1u);
  const std::uint64_t far = 4 * kMiB;
  expect_window(read("bytes=" + std::to_string(far) + "-" + std::to_string(far + 9)), far, 10);
  EXPECT_EQ(opens(), 2u);
  EXPECT_EQ(rig.upstream->calls()[1].range, "bytes=" + std::to_string(far) + "-");
  // A third position beyond both replaces the least recently used body.
  expect_window(read("bytes=100-109"), 100, 10);  // reuses the first one's buffer
  EXPECT_EQ(opens(), 2u);
  expect_window(read("bytes=3145728-3145737"), 3145728, 10);
  EXPECT_EQ(opens(), 3u);
  EXPECT_EQ(rig.upstream->open_bodies(), 2);
}

TEST_F(VideoRig, SuffixRangesProbeFirst) {
  auto tail = read("bytes=-500");
  expect_window(tail, file.size() - 500, 500);
  EXPECT_EQ(rig.upstream->calls()[0].range, std::nullopt);  // the one-byte probe at 0

  rig.upstream->script("https://media.example/nolength.mp4",
                       Scripted{.content_type = "video/mp4", .body = file, .declare_length = false});
  auto unsized = rig.get(video_path("https://media.example/nolength.mp4"), "bytes=-500");
  EXPECT_EQ(unsized.status, 416);
  EXPECT_EQ(header(unsized, "content-range"), "<none>");
}

TEST_F(VideoRig, AnswersThatIgnoreTheRange) {
  const std::string ignoring = "https://media.example/ignore.mp4";
  rig.upstream->script(ignoring, Scripted{.content_type = "video/mp4", .body = file, .ranges = false});
  auto a = rig.get(video_path(ignoring), "bytes=5000-5009");
  expect_window(a, 5000, 10);

  const std::string unsized = "https://media.example/unsized.mp4";
  rig.upstream->script(unsized,
                       Scripted{.content_type = "video/mp4", .body = file, .ranges = false, .declare_length = false});
  EXPECT_EQ(rig.get(video_path(unsized), "bytes=5000-").status, 502);
  auto logs = rig.logs();
  ASSERT_FALSE(logs.empty());
  EXPECT_EQ(logs.back(), "[media] video read failed for media.example: unsized answer to a seek");

  rig.upstream->script("https://media.example/404.mp4", Scripted{.status = 404});
  EXPECT_EQ(rig.get(video_path("https://media.example/404.mp4")).status, 404);
  rig.client_installed = false;
  EXPECT_EQ(rig.get(video_path("https://media.example/other.mp4")).status, 503);
}

TEST_F(VideoRig, HeadDeadlineAndStalls) {
  rig.upstream->close_gate();
  auto waiting = std::async(std::launch::async, [&] { return read("bytes=0-"); });
  ASSERT_TRUE(eventually([&] { return rig.upstream->count() == 1 && rig.manual.sleepers() >= 1; }));
  rig.manual.advance(std::chrono::seconds(45));
  auto a = waiting.get();
  EXPECT_EQ(a.status, 504);
  EXPECT_EQ(rig.logs().back(), "[media] video read timed out for media.example: no headers within 45s");
  EXPECT_EQ(rig.proxy->fetch_permits->available(), 20u);
  rig.upstream->open_gate();

  // A body that stalls for a second closes the session's other bodies, then keeps waiting.
  const std::string stalls = "https://media.example/stall.mp4";
  rig.upstream->script(stalls, Scripted{.content_type = "video/mp4", .body = file, .stall_at = 3 * kMiB});
  expect_window(rig.get(video_path(stalls), "bytes=0-9"), 0, 10);
  expect_window(rig.get(video_path(stalls), "bytes=2097152-2097161"), 2 * kMiB, 10);
  EXPECT_EQ(rig.upstream->open_bodies(), 2);
  auto stalled = std::async(std::launch::async, [&] { return rig.get(video_path(stalls), "bytes=2097152-"); });
  // The reapers of both videos sleep too; the stalled read's timer joins them.
  ASSERT_TRUE(eventually([&] { return rig.upstream->stalled() == 1 && rig.manual.sleepers() == 3; }));
  rig.manual.advance(std::chrono::seconds(1));
  ASSERT_TRUE(eventually([&] { return rig.upstream->open_bodies() == 1; }));
  // Still stalled; the purge leaves the read in progress to finish on its session.
  rig.runtime.block_on(mp::purge_media_proxy(rig.proxy, rig.runtime.blocking_executor()));
  EXPECT_TRUE(rig.proxy->sessions.empty());
  EXPECT_EQ(stalled.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
  rig.upstream->end_stalls();
  expect_window(stalled.get(), 2 * kMiB, 2 * kMiB);
}

TEST_F(VideoRig, ReapedAfterTwentyIdleSecondsAndEvictedWhenIdle) {
  auto session_count = [&] {
    std::lock_guard lock(rig.proxy->sessions_mu);
    return rig.proxy->sessions.size();
  };
  read("bytes=0-9");
  ASSERT_TRUE(eventually([&] { return rig.manual.sleepers() == 1; }));
  rig.manual.advance(std::chrono::seconds(19));
  read("bytes=10-19");  // re-arms the reaper
  ASSERT_TRUE(eventually([&] { return rig.manual.sleepers() == 1; }));
  rig.manual.advance(std::chrono::seconds(19));
  EXPECT_TRUE(stays_false([&] { return session_count() == 0; }, std::chrono::milliseconds(100)));
  rig.manual.advance(std::chrono::seconds(1));
  EXPECT_TRUE(eventually([&] { return session_count() == 0; }));

  // Four idle sessions: a fifth video removes the least recently used one.
  for (int i = 0; i < 5; ++i) {
    const auto url = "https://media.example/" + std::to_string(i) + ".mp4";
    rig.upstream->script(url, Scripted{.content_type = "video/mp4", .body = file});
    rig.manual.advance(std::chrono::milliseconds(1));
    EXPECT_EQ(rig.get(video_path(url), "bytes=0-9").status, 206);
  }
  std::lock_guard lock(rig.proxy->sessions_mu);
  EXPECT_EQ(rig.proxy->sessions.size(), 4u);
  EXPECT_FALSE(rig.proxy->sessions.contains("https://media.example/0.mp4"));
}

TEST_F(VideoRig, AWaitForAPermitHoldsNoSessionLock) {
  expect_window(read("bytes=0-9"), 0, 10);  // one open body, holding one permit
  std::vector<qarvo::rt::Semaphore::Permit> held;
  while (auto p = rig.proxy->fetch_permits->try_acquire(1)) held.push_back(std::move(*p));
  ASSERT_EQ(held.size(), 19u);
  auto far = std::async(std::launch::async, [&] { return read("bytes=4194304-4194313"); });
  ASSERT_TRUE(eventually([&] { return rig.proxy->fetch_permits->waiting() == 1; }));
  // The same video's buffered bytes are still served while the other read waits.
  expect_window(read("bytes=10-19"), 10, 10);
  EXPECT_EQ(far.wait_for(std::chrono::milliseconds(20)), std::future_status::timeout);
  held.clear();
  expect_window(far.get(), 4 * kMiB, 10);
}

}  // namespace
