// The proxy behind a real headless Chromium: an MP4 through a remote "/v" address and
// the same file through a media folder's "/m" address reach canplay and seek, the bytes
// the browser received are the file's, and pre-fetched images show from the cache;
// once through the scheme's interception and once through the loopback listener.

#include "codec/text.hpp"
#include "src/features/media_proxy/listener.hpp"
#include "tests/media_proxy/fake_upstream.hpp"
#include "tests/webview_host/harness.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

namespace mp = qarvo::app::media_proxy;
namespace wt = qarvo::webview_host::testing;
using qarvo::shell::Json;

namespace {

// The fake upstream is scripted under this exact address, and the page's video path is built from
// the same constant.
const std::string kPageVideo = "https://media.example/clip.mp4";
const std::string kPageFile = "0123456789abcdef0123456789abcdef";

// What the browser was sent, per address: the 206 windows put back together.
struct Received {
  // Guards both containers: answers are recorded on runtime threads while the test thread reads
  // the bytes at the end.
  std::mutex mu;
  // Keyed by the proxied path, without the origin. Stretches not yet received are zero bytes, so a
  // gap shows up when the result is compared with the file.
  std::map<std::string, std::string> bytes;
  std::vector<std::string> ranges;
  // Places a window by the start in its content-range. In "bytes 2097152-4194303/5000000" the
  // number begins after the six characters of "bytes " and runs to the dash, giving 2097152.
  // Windows may therefore arrive in any order or overlap. Answers other than 206 add no bytes.
  void add(const std::string& path, const std::optional<std::string>& range, const mp::Answer& a) {
    std::lock_guard lock(mu);
    if (range) ranges.push_back(*range);
    auto cr = mp::answer_header(a, "content-range");
    if (a.status != 206 || !cr) return;
    auto start = std::stoull(std::string(cr->substr(6, cr->find('-') - 6)));
    auto& whole = bytes[path];
    // The buffer only grows, so a window near the start that arrives late does not cut off what
    // came before it.
    if (whole.size() < start + a.body.size()) whole.resize(start + a.body.size());
    std::copy(a.body.begin(), a.body.end(), whole.begin() + static_cast<std::ptrdiff_t>(start));
  }
};

// The parameters are taken by value because the coroutine can outlive the call that made it; its
// frame then keeps the proxy and the record alive until the answer is done.
qarvo::rt::Task<mp::Answer> serve_recorded(std::shared_ptr<mp::MediaProxy> proxy, mp::MediaEnv env,
                                           qarvo::shell::SchemeRequest req, std::shared_ptr<Received> seen) {
  // The path and the range are read here because req is moved into the proxy below. The path is
  // dereferenced unchecked, so the URI has to be one that proxied_path accepts.
  auto path = *mp::proxied_path(req.uri);
  auto range = qarvo::shell::header_value(req.headers, "range");
  std::optional<std::string> range_text = range ? std::optional<std::string>(std::string(*range)) : std::nullopt;
  auto a = co_await mp::serve_media_request(proxy, env, std::move(req));
  // Recorded before the answer is handed on, so whatever the browser has received is already in
  // the record.
  seen->add(path, range_text, a);
  co_return a;
}

// The listener takes the same recorded answer, its body handed over as it is.
qarvo::rt::Task<mp::MediaAnswer> serve_recorded_to_listener(std::shared_ptr<mp::MediaProxy> proxy, mp::MediaEnv env,
                                                            qarvo::shell::SchemeRequest req,
                                                            std::shared_ptr<Received> seen) {
  co_return co_await serve_recorded(std::move(proxy), std::move(env), std::move(req), std::move(seen));
}

// The responder is moved into the coroutine frame and is used once, after the answer has been
// produced.
qarvo::rt::Task<void> answer(std::shared_ptr<mp::MediaProxy> proxy, mp::MediaEnv env, qarvo::shell::SchemeRequest req,
                             qarvo::shell::SchemeResponder responder, std::shared_ptr<Received> seen) {
  responder.respond(co_await serve_recorded(std::move(proxy), std::move(env), std::move(req), std::move(seen)));
}

// The same page through both ways the bytes can take: fulfilled over the DevTools pipe,
// or from the loopback listener the browser reaches itself.
class MediaProxyPage : public ::testing::TestWithParam<bool> {};

TEST_P(MediaProxyPage, VideoPlaysSeeksAndImagesShowFromTheCache) {
  const bool through_listener = GetParam();
  QARVO_NEED_CHROMIUM();
  std::ifstream in(QARVO_WEBVIEW_FIXTURES "/clip.mp4", std::ios::binary);
  const std::string file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // A fixture that cannot be opened reads as an empty string; this stops the test here instead of
  // letting it fail later as a playback problem.
  ASSERT_GT(file.size(), 100000u);
  const auto png = *qarvo::codec::text::base64_decode(
      "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAQAAAC1HAwCAAAAC0lEQVR42mNkYAAAAAYAAjCB0C8AAAAASUVORK5CYII=");

  auto upstream = std::make_shared<qarvo::testing::FakeUpstream>(qarvo::rt::system_clock());
  upstream->script(kPageVideo, qarvo::testing::Scripted{.content_type = "video/mp4", .body = file, .piece = 16384});
  for (auto name : {"a", "b"})
    upstream->script(std::string("https://media.example/") + name + ".png", qarvo::testing::Scripted{.body = png});
  wt::TempDir data;
  std::filesystem::create_directories(data.path() / "media-p1");
  std::ofstream(data.path() / "media-p1" / kPageFile, std::ios::binary) << file;
  mp::MediaProxyOptions o;
  // Each call gives the same fake upstream, so its list of calls covers the whole test.
  o.clients = [upstream]() -> std::shared_ptr<mp::MediaClient> { return upstream; };
  o.app_data = [path = data.path()]() -> qarvo::codec::Result<std::filesystem::path> { return path; };
  auto proxy = std::make_shared<mp::MediaProxy>(std::move(o));
  auto seen = std::make_shared<Received>();

  const auto video = "http://tzmedia.localhost" + qarvo::testing::video_path(kPageVideo);
  // The same clip again, this time read from the media folder, with its type given after the bar.
  const auto local =
      "http://tzmedia.localhost/m" + qarvo::codec::text::base64url_encode("media-p1/" + kPageFile + "|video/mp4");
  const auto img = [](const std::string& n) {
    return "http://tzmedia.localhost" + qarvo::testing::image_path("https://media.example/" + n + ".png");
  };
  // Events are collected in a list under each video's id, so a wait can find one that has already
  // fired.
  const std::string page = "<!doctype html><video id=v muted preload=auto src='" + video + "'></video>" +
                           "<video id=w muted preload=auto src='" + local + "'></video><img id=a src='" + img("a") +
                           "'><img id=b src='" + img("b") +
                           "'><script>window.__ev = {v: [], w: []};"
                           "for (const id of ['v', 'w']) for (const e of ['canplay', 'seeked', 'error'])"
                           "  document.getElementById(id).addEventListener(e, () => __ev[id].push(e));</script>";

  // The listener needs an executor before the harness, and with it the app's own runtime, exists.
  // Being declared before the listener, this runtime is also destroyed after it.
  qarvo::rt::Runtime serving{qarvo::rt::RuntimeOptions{2, 2}};
  std::unique_ptr<mp::MediaListener> listener;
  // The listener has to be running before the harness is built, because the options callback below
  // asks it for its browser side.
  if (through_listener) {
    mp::MediaEnv env{serving.executor(), serving.blocking_executor()};
    auto started = mp::MediaListener::start(
        [proxy, env, seen](qarvo::shell::SchemeRequest req) {
          return serve_recorded_to_listener(proxy, env, std::move(req), seen);
        },
        serving.executor());
    ASSERT_TRUE(started) << started.error();
    listener = std::move(*started);
  }
  // Atomic and shared because the scheme handler keeps its own reference and may run on another
  // thread than the test.
  auto scheme_calls = std::make_shared<std::atomic<int>>(0);
  wt::Harness h(
      {{"/index.html", {"text/html", page}}},
      [proxy, seen, scheme_calls](qarvo::shell::AppBuilder& b) {
        // The scheme is registered in both modes, so a count of zero in listener mode shows that
        // no request came in this way.
        b.register_async_scheme(
            "tzmedia", [proxy, seen, scheme_calls](qarvo::shell::App& app, qarvo::shell::SchemeRequest req,
                                                   qarvo::shell::SchemeResponder r) {
              ++*scheme_calls;
              mp::MediaEnv env{app.runtime().executor(), app.runtime().blocking_executor()};
              // The handler returns at once, and the spawned task answers through the responder
              // when the bytes are ready.
              qarvo::rt::spawn(env.executor, answer(proxy, env, std::move(req), std::move(r), seen));
            });
      },
      [&listener](qarvo::webview_host::ChromiumOptions& o) {
        // Without a listener the options stay as they were and requests reach the scheme handler
        // above.
        if (listener) o.loopback_schemes.push_back(listener->browser_side());
      });
  ASSERT_TRUE(h.error.empty()) << h.error;
  // The images are fetched once each before the page shows them.
  for (auto n : {"a", "b"}) {
    // These requests go straight to the proxy and not through serve_recorded, so they fill its
    // cache without touching the record or the count of scheme calls.
    qarvo::shell::SchemeRequest warm{"GET", img(n), {}, {}, "main"};
    ASSERT_EQ(h.runtime
                  .block_on(mp::serve_media_request(proxy, {h.runtime.executor(), h.runtime.blocking_executor()},
                                                    std::move(warm)))
                  .status,
              200);
  }

  for (std::string id : {"v", "w"}) {
    ASSERT_TRUE(h.wait_for("__ev." + id + ".includes('canplay')")) << h.eval("__ev").dump();
    EXPECT_EQ(h.eval(id + ".videoWidth"), Json(320));
    // The comma makes the whole expression evaluate to true instead of the assigned time.
    h.eval(id + ".currentTime = 7, true");
    // A readyState of 2 means that data for the current position is available, so the seek has a
    // frame and not just a new time.
    ASSERT_TRUE(h.wait_for("__ev." + id + ".includes('seeked') && " + id + ".readyState >= 2"))
        << h.eval("__ev").dump();
    EXPECT_NEAR(h.eval(id + ".currentTime").get<double>(), 7.0, 0.5);
    EXPECT_FALSE(h.eval("__ev." + id + ".includes('error')").get<bool>());
  }
  // A broken image also reports complete, but with a natural width of 0, so the width has to be
  // checked too.
  ASSERT_TRUE(h.wait_for("a.complete && b.complete && a.naturalWidth === 1 && b.naturalWidth === 1"));

  // Through the listener the engine hands the scheme nothing: every byte came over loopback.
  if (through_listener) EXPECT_EQ(scheme_calls->load(), 0);
  else EXPECT_GT(scheme_calls->load(), 0);
  // Streamed calls are video and the rest are images. Exactly two image fetches means the page's
  // own image requests were met from the cache. How often the video is opened depends on how the
  // browser reads, so only a minimum is set.
  std::size_t image_fetches = 0, video_opens = 0;
  for (const auto& c : upstream->calls()) (c.streamed ? video_opens : image_fetches) += 1;
  EXPECT_EQ(image_fetches, 2u);
  EXPECT_GE(video_opens, 1u);
  // The runtimes are still running, and a late answer could be writing to the record.
  std::lock_guard lock(seen->mu);
  // proxied_path reduces the full addresses to the keys used while recording. An address never
  // recorded gives an empty entry, which fails the size check.
  for (const auto& path : {*mp::proxied_path(video), *mp::proxied_path(local)}) {
    const auto& got = seen->bytes[path];
    ASSERT_EQ(got.size(), file.size()) << path;
    // Comparing inside EXPECT_TRUE keeps a failure from printing both files in full.
    EXPECT_TRUE(got == file) << path;
  }
}

// The generator names the two runs by their transport in place of the index numbers they would
// otherwise get.
INSTANTIATE_TEST_SUITE_P(Transports, MediaProxyPage, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Listener" : "FetchInterception"; });

}  // namespace
