// Operations on a live web view: window bounds, cookies, colour scheme, reload and
// clearing the profile's data.

#include "tests/webview_host/harness.hpp"

namespace qarvo::webview_host::testing {
namespace {

using shell::Json;

TEST(WebviewHostOperations, BoundsCookiesSchemeReloadAndClearing) {
  QARVO_NEED_CHROMIUM();
  Harness h({{"/index.html",
              {"text/html",
               "<!doctype html><title>Ops</title><script>window.__loads = (Number(sessionStorage.n) || 0) + 1;"
               "sessionStorage.n = __loads;</script>"}}});
  ASSERT_TRUE(h.error.empty()) << h.error;
  ASSERT_TRUE(h.wait_for("window.__loads === 1"));
  auto page = h.page();

  ASSERT_TRUE(page->set_bounds(Bounds{10, 20, 640, 480}).ok());
  auto b = page->bounds();
  ASSERT_TRUE(b.ok()) << b.error();
  EXPECT_EQ(std::make_pair(b->width, b->height), std::make_pair(640, 480));

  Cookie c;
  c.name = "sid";
  c.value = "abc";
  c.http_only = true;
  c.same_site = "strict";
  c.max_age = 3600;
  ASSERT_TRUE(page->set_cookie(c).ok());
  auto all = page->cookies("http://app.localhost/");
  ASSERT_TRUE(all.ok()) << all.error();
  ASSERT_EQ(all->size(), 1u);
  EXPECT_EQ((*all)[0].name, "sid");
  EXPECT_EQ((*all)[0].value, "abc");
  EXPECT_EQ((*all)[0].http_only, true);
  EXPECT_EQ((*all)[0].same_site, "strict");
  ASSERT_TRUE((*all)[0].expires.has_value());
  auto now = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch());
  EXPECT_NEAR(static_cast<double>(*(*all)[0].expires), static_cast<double>(now.count() + 3600), 60.0);
  // HTTP-only: the page cannot see it.
  EXPECT_EQ(h.eval("document.cookie"), "");
  ASSERT_TRUE(page->delete_cookie(Cookie{"sid", "", std::string("app.localhost"), std::string("/")}).ok());
  EXPECT_TRUE(page->cookies("http://app.localhost/")->empty());

  ASSERT_TRUE(page->set_colour_scheme(ColourScheme::dark).ok());
  EXPECT_EQ(h.eval("matchMedia('(prefers-color-scheme: dark)').matches"), true);
  ASSERT_TRUE(page->set_colour_scheme(ColourScheme::light).ok());
  EXPECT_EQ(h.eval("matchMedia('(prefers-color-scheme: light)').matches"), true);

  EXPECT_EQ(page->url(), "http://app.localhost/index.html");
  ASSERT_TRUE(page->reload().ok());
  ASSERT_TRUE(h.wait_for("window.__loads === 2"));

  h.eval("localStorage.k = 'v', window.__before = true");
  ASSERT_TRUE(page->set_cookie(c).ok());
  auto cleared = page->clear_all_browsing_data();
  ASSERT_TRUE(cleared.ok()) << cleared.error();
  ASSERT_TRUE(page->reload().ok());
  EXPECT_TRUE(h.wait_for("!window.__before && document.readyState === 'complete' && localStorage.k === undefined", std::chrono::seconds(10)));
  EXPECT_TRUE(page->cookies()->empty());
}

}  // namespace
}  // namespace qarvo::webview_host::testing
