// An ffmpeg-made H.264 MP4 served through a private scheme with Range answers: the
// video reaches canplay and seeks, fetching later windows of the file.

#include "tests/webview_host/harness.hpp"

#include <fstream>
#include <iterator>

namespace qarvo::webview_host::testing {
namespace {

using shell::Json;

// Serves `file` with 206 windows of at most `window` bytes, as a media server would.
shell::SchemeResponse range_answer(const shell::Bytes& file, const shell::SchemeRequest& req, std::size_t window,
                                   std::vector<std::string>& seen) {
  auto range = shell::header_value(req.headers, "range");
  if (!range) range = shell::header_value(req.headers, "Range");
  shell::Headers h = {{"content-type", "video/mp4"}, {"accept-ranges", "bytes"}};
  // A request without a byte range gets the whole file as a 200 and leaves no trace in `seen`, so
  // `seen` lists range requests only.
  if (!range || !range->starts_with("bytes=")) return shell::SchemeResponse{200, h, file};
  seen.emplace_back(*range);
  auto spec = range->substr(6);
  auto dash = spec.find('-');
  std::size_t start = std::stoull(std::string(spec.substr(0, dash)));
  // `end` is inclusive, as in the Range header, so an open range such as "bytes=0-" starts out
  // reaching the last byte of the file.
  std::size_t end = file.size() - 1;
  if (dash + 1 < spec.size()) end = std::min<std::size_t>(end, std::stoull(std::string(spec.substr(dash + 1))));
  // A range that starts past the file or ends before it starts gets a 416 that carries only the
  // total size.
  if (start >= file.size() || start > end) {
    h.emplace_back("content-range", "bytes */" + std::to_string(file.size()));
    return shell::SchemeResponse{416, h, {}};
  }
  // The answer may be shorter than what was asked for: with a window of 65536, "bytes=0-" yields
  // bytes 0 to 65535, and the browser has to ask again for the rest.
  end = std::min(end, start + window - 1);
  h.emplace_back("content-range",
                 "bytes " + std::to_string(start) + "-" + std::to_string(end) + "/" + std::to_string(file.size()));
  // `end` is inclusive while the iterator range is half-open, hence the + 1.
  return shell::SchemeResponse{206, h, shell::Bytes(file.begin() + start, file.begin() + end + 1)};
}

TEST(WebviewHostMedia, RangeServedMp4PlaysAndSeeks) {
  QARVO_NEED_CHROMIUM();
  std::ifstream in(QARVO_WEBVIEW_FIXTURES "/clip.mp4", std::ios::binary);
  auto file = std::make_shared<shell::Bytes>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  // More than one 64 KiB window, so no single range answer can hold the whole clip. This also
  // catches a fixture that could not be opened, which reads as empty.
  ASSERT_GT(file->size(), 100000u);
  auto seen = std::make_shared<std::vector<std::string>>();
  auto mu = std::make_shared<std::mutex>();

  Harness h({{"/index.html",
              {"text/html",
               "<!doctype html><video id=v muted preload=auto src='http://media.localhost/clip.mp4'></video>"
               "<script>const v = document.getElementById('v'); window.__ev = [];"
               "for (const e of ['canplay', 'seeked', 'error']) v.addEventListener(e, () => __ev.push(e));"
               "</script>"}}},
            [file, seen, mu](shell::AppBuilder& b) {
              b.register_async_scheme(
                  "media", [file, seen, mu](shell::App&, shell::SchemeRequest req, shell::SchemeResponder r) {
                    // Guards `seen`, which `range_answer` appends to here and the test reads at
                    // its end.
                    std::lock_guard lock(*mu);
                    r.respond(range_answer(*file, req, 64 * 1024, *seen));
                  });
            });
  ASSERT_TRUE(h.error.empty()) << h.error;
  ASSERT_TRUE(h.wait_for("window.__ev && window.__ev.includes('canplay')")) << h.eval("window.__ev").dump();
  EXPECT_EQ(h.eval("[v.videoWidth, v.videoHeight, Math.round(v.duration)]"), (Json{320, 240, 10}));
  // The comma expression makes the script's result a plain `true`.
  h.eval("v.currentTime = 7, true");
  // 'seeked' alone does not prove there is a picture; a readyState of 2 or more means data for the
  // new position has arrived.
  ASSERT_TRUE(h.wait_for("window.__ev.includes('seeked') && v.readyState >= 2")) << h.eval("window.__ev").dump();
  EXPECT_NEAR(h.eval("v.currentTime").get<double>(), 7.0, 0.5);
  EXPECT_FALSE(h.eval("window.__ev.includes('error')").get<bool>());
  // Declared after `h`, so it is released before the harness shuts the app down and cannot hold up
  // a request still being answered.
  std::lock_guard lock(*mu);
  ASSERT_GE(seen->size(), 2u);
  EXPECT_EQ(seen->front(), "bytes=0-");
  bool later = false;
  // One range other than the opening "bytes=0-" is enough to show that the browser came back for
  // another part of the file.
  for (const auto& s : *seen) later |= s != "bytes=0-";
  EXPECT_TRUE(later);
}

}  // namespace
}  // namespace qarvo::webview_host::testing
