// The main window's title and icon on a real headless Chromium: the disguise's title
// and picture replace the page's own, every new document of the window is dressed as
// it loads, and the real identity gives the page's title and icons back.

#include "src/features/disguise/window.hpp"
#include "tests/instances/temp_dir.hpp"
#include "tests/webview_host/harness.hpp"

#include <gtest/gtest.h>

namespace {

namespace dg = qarvo::app::disguise;
using namespace qarvo::webview_host::testing;
using qarvo::shell::Json;

constexpr const char* kIcons =
    "Array.from(document.querySelectorAll('link[rel~=\"icon\"]')).map(l => l.href.slice(0, 22))";

TEST(DisguiseWindow, EveryDocumentIsDressedAndTheRealIdentityGivesThePagesOwnBack) {
  QARVO_NEED_CHROMIUM();
  qarvo::testing::TempDir base{"disguise-window"};
  qarvo::testing::write_text(base.path() / "qarvo/disguise/current", "notes");
  dg::DisguiseSettings settings{"com.example.qarvo", "Qarvo", "Qarvo Window",
                                qarvo::platform::fixed_environment({{"LOCALAPPDATA", base.path().string()}}),
                                std::nullopt};
  Harness h({{"/index.html",
              {"text/html",
               "<!doctype html><html><head><title>Own</title><link rel=\"icon\" type=\"image/webp\" "
               "href=\"/own.webp\"></head><body>app</body></html>"}}},
            [&](qarvo::shell::AppBuilder& b) { b.plugin(dg::window_plugin(settings)); });
  ASSERT_TRUE(h.error.empty()) << h.error;

  // Chosen before the window opened: the page is dressed as it loads.
  ASSERT_TRUE(h.wait_for("document.title === 'Notes'")) << h.eval("document.title");
  ASSERT_TRUE(h.wait_for("document.querySelectorAll('link[rel~=\"icon\"]').length === 1"));
  EXPECT_EQ(h.eval(kIcons), Json::array({"data:image/png;base64,"}));
  // The whole picture of the profile.
  EXPECT_EQ(h.eval("document.querySelector('link[rel~=\"icon\"]').href.length"),
            22 + (dg::find_disguise_profile("notes")->png.size() + 2) / 3 * 4);

  // Another disguise replaces the first and parks nothing of its own.
  dg::apply_disguise_to_window(*h.app, settings, dg::find_disguise_profile("weather"));
  ASSERT_TRUE(h.wait_for("document.title === 'Weather'"));
  EXPECT_EQ(h.eval("document.querySelectorAll('link[rel~=\"icon\"]').length"), 1);
  EXPECT_EQ(h.eval("document.querySelectorAll('link[data-qarvo-rel]').length"), 1);

  dg::apply_disguise_to_window(*h.app, settings, nullptr);
  ASSERT_TRUE(h.wait_for("document.title === 'Qarvo Window'"));
  EXPECT_EQ(h.eval("Array.from(document.querySelectorAll('link[rel~=\"icon\"]')).map(l => l.getAttribute('href'))"),
            Json::array({"/own.webp"}));
  EXPECT_EQ(h.eval("document.querySelectorAll('[data-qarvo-rel], #__qarvo_disguise_icon').length"), 0);

  // A new document of the window: dressed again while a disguise is chosen, left as the
  // page made it once none is.
  h.eval("location.reload(), true");
  ASSERT_TRUE(h.wait_for("document.title === 'Notes'")) << h.eval("document.title");
  std::filesystem::remove(base.path() / "qarvo/disguise/current");
  h.eval("location.reload(), true");
  ASSERT_TRUE(h.wait_for("document.readyState === 'complete' && document.title === 'Own'"));
  EXPECT_EQ(h.eval("document.querySelectorAll('[data-qarvo-rel], #__qarvo_disguise_icon').length"), 0);
}

}  // namespace
