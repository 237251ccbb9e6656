// Address forms and request checks of the private schemes, and the engine options
// refused before a browser starts.

#include "webview_host/schemes.hpp"
#include "webview_host/chromium.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <functional>

namespace qarvo::webview_host {
namespace {

TEST(WebviewHostSchemes, AddressFormsBothWays) {
  EXPECT_EQ(custom_url_to_protocol_url("tzmedia://localhost/x", "tzmedia"), "http://tzmedia.localhost/x");
  EXPECT_EQ(protocol_url_to_custom_url("http://tzmedia.localhost/x?a=b", "tzmedia"), "tzmedia://localhost/x?a=b");
  // The optional third argument picks the scheme of the converted address; left out, as above, it
  // is http.
  EXPECT_EQ(custom_url_to_protocol_url("app://localhost/", "app", "https"), "https://app.localhost/");
  EXPECT_TRUE(has_protocol_prefix("http://app.localhost/", "http", "app"));
  // Nothing follows the dot here, so there is no host to match. In the next address "apple" starts
  // with "app", but the name has to end at a dot.
  EXPECT_FALSE(has_protocol_prefix("http://app.", "http", "app"));
  EXPECT_FALSE(has_protocol_prefix("http://apple.localhost/", "http", "app"));
  std::vector<std::string> schemes = {"ipc", "app"};
  EXPECT_EQ(scheme_of("http://app.localhost/index.html", schemes), "app");
  // Host names compare without regard to case, and the match returns the spelling from the list.
  EXPECT_EQ(scheme_of("http://IPC.localhost/cmd", schemes), "ipc");
  // Only the host decides: look-alike hosts and ports are other origins.
  EXPECT_EQ(scheme_of("http://app.localhost.evil.com/", schemes), std::nullopt);
  EXPECT_EQ(scheme_of("http://app.localhost:8080/", schemes), std::nullopt);
  // User information before the "@" is not part of the host, so it does not change the match.
  EXPECT_EQ(scheme_of("http://x@app.localhost/", schemes), "app");
  EXPECT_EQ(origin_of("http://App.localhost/a/b?c"), "http://app.localhost");
  // A data address has no host, which gives an empty origin.
  EXPECT_EQ(origin_of("data:text/html,x"), "");
}

TEST(WebviewHostSchemes, RequestChecksRefuseWhatAHandlerMustNotSee) {
  struct Case {
    std::string method;
    std::string url;
    shell::Headers headers;
    bool ok;
  };
  // Tab is accepted in a value while newline, NUL and 0x7f are refused. The NUL case passes its
  // length, 4, because a string made from the literal alone would end at "nul".
  std::vector<Case> cases = {
      {"GET", "http://app.localhost/index.html", {{"Accept", "*/*"}, {"X-Tab", "a\tb"}}, true},
      {"PROPFIND", "http://app.localhost/", {}, true},
      {"GET", "http://app.localhost/", {{"X-High", "caf\xc3\xa9"}}, true},  // bytes from 0x80 up pass
      {"G ET", "http://app.localhost/", {}, false},
      {"", "http://app.localhost/", {}, false},
      {"GET", "http://app.localhost/", {{"Bad Name", "x"}}, false},
      {"GET", "http://app.localhost/", {{"X", "line\nbreak"}}, false},
      {"GET", "http://app.localhost/", {{"X", std::string("nul\0", 4)}}, false},
      {"GET", "http://app.localhost/", {{"X", "del\x7f"}}, false},
      {"GET", "http://app.localhost/a b", {}, false},
  };
  for (const auto& c : cases) {
    auto r = build_scheme_request(c.method, c.url, "app", c.headers, {});
    EXPECT_EQ(r.ok(), c.ok) << c.method << " " << c.url;
    // The request can be read only when the build succeeded; its address is then in the custom
    // form, not the http form passed in.
    if (r) {
      EXPECT_TRUE(r->uri.starts_with("app://localhost/"));
    }
  }
}

TEST(WebviewHostSchemes, AnswersKeepOnlyVisibleHeaderValues) {
  // Answers are stricter than requests: bytes from 0x80 up, accepted in a request header, drop the
  // whole header here, and the remaining ones keep their order.
  auto h =
      response_headers({{"content-type", "text/html"}, {"x-bad", "caf\xc3\xa9"}, {"x-nl", "a\nb"}, {"x-t", "a\tb"}});
  EXPECT_EQ(h, (shell::Headers{{"content-type", "text/html"}, {"x-t", "a\tb"}}));
  EXPECT_EQ(reason_phrase(206), "Partial Content");
  // A status without a phrase of its own falls back to "OK".
  EXPECT_EQ(reason_phrase(299), "OK");
}

TEST(WebviewHostSchemes, Base64RoundTrip) {
  // Lengths 0 to 4 cover each padding: "a" needs two "=", "ab" one, "abc" none. The last value has
  // a leading zero byte, so its length is given.
  for (std::string s : std::vector<std::string>{"", "a", "ab", "abc", "abcd", std::string("\0\xff\x10", 3)}) {
    shell::Bytes b(s.begin(), s.end());
    auto enc = base64_encode(b.data(), b.size());
    EXPECT_EQ(base64_decode(enc), b) << enc;
  }
  EXPECT_EQ(base64_encode(reinterpret_cast<const std::uint8_t*>("hello"), 5), "aGVsbG8=");
  // A character outside the alphabet fails the whole decode instead of being skipped.
  EXPECT_EQ(base64_decode("a$=="), std::nullopt);
}

}  // namespace
}  // namespace qarvo::webview_host

namespace qarvo::webview_host {
namespace {

TEST(WebviewHostOptions, RefusesWhatCannotStartABrowser) {
  // The process id keeps test processes running at the same time in separate folders.
  auto dir = std::filesystem::temp_directory_path() / ("qarvo-wv-opts-" + std::to_string(::getpid()));
  struct Case {
    std::function<void(ChromiumOptions&)> change;
    std::string error;
  };
  std::vector<Case> cases = {
      {[](ChromiumOptions& o) { o.executable = "/nonexistent/chromium"; },
       "Could not find the webview runtime, make sure it is installed"},
      {[](ChromiumOptions& o) { o.proxy = "ftp://proxy:21"; }, "Invalid proxy url"},
      {[](ChromiumOptions& o) { o.proxy = "http://proxy:8080 --no-sandbox"; }, "Invalid proxy url"},
      {[](ChromiumOptions& o) { o.user_data_dir.clear(); }, "the browser profile folder is not set"},
  };
  for (const auto& c : cases) {
    // Fresh options for each case, so one case's change cannot cause the next one's error. The
    // profile folder is set before the change, which lets the last case clear it.
    ChromiumOptions o;
    o.headless = true;
    o.user_data_dir = dir / "profile";
    c.change(o);
    auto e = make_chromium_engine(o);
    ASSERT_FALSE(e.ok());
    EXPECT_EQ(e.error(), c.error);
  }
  // With no folder there, this removes nothing and does not fail.
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace qarvo::webview_host
