// The shipped app with its real web engine (headless Chromium): a confirmed bundle in
// the store is what the window shows, read back from the page itself through the
// browser's test-only DevTools port.

#include "context/context.hpp"
#include "qarvo_version.hpp"
#include "tests/app_shell/qarvo_process.hpp"
#include "tests/support/loopback.hpp"
#include "tests/ui_updater/devtools.hpp"
#include "tests/ui_updater/log_capture.hpp"
#include "ui_updater/store.hpp"

#include <gtest/gtest.h>

#include <signal.h>
#include <chrono>
#include <optional>
#include <string>

namespace qarvo::ui_updater {
namespace {

using nlohmann::json;
using testing::TempDir;

TEST(HotswapPage, TheWindowShowsTheConfirmedBundleInsteadOfTheEmbeddedPage) {
  TempDir tmp;
  const std::string version(build_version::kVersion);
  auto store = tmp.path / "roaming" / std::string(context::app_identifier()) / "hotswap";
  testing::make_bundle(store, "seq-4", testing::meta_of(4, true, version + "-ota.4", version),
                       "<!doctype html><html><head><title>Bundle four</title></head>"
                       "<body><p id=\"marker\">served from seq-4</p></body></html>");
  testing::write_text(store / "current", "seq-4");
  const auto port = qarvo::testing::unused_loopback_port();

  // An empty QARVO_WEBVIEW keeps the real engine; without a display it runs headless.
  qarvo::testing::QarvoProcess app({"--child", "--instance=t"}, tmp.path / "local",
                                   {"APPDATA=" + (tmp.path / "roaming").string(), "HOME=" + tmp.path.string(),
                                    "QARVO_WEBVIEW=", "QARVO_TEST_DEBUGGING_PORT=" + std::to_string(port)});

  // The app's page may still be loading at first.
  std::optional<json> page;
  testing::Evaluated marker;
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (std::chrono::steady_clock::now() < until) {
    page = testing::app_page(port);
    if (page && page->value("title", "") == "Bundle four") {
      marker = testing::evaluate(port, page->value("id", ""), "document.getElementById('marker')?.textContent ?? null");
      if (marker.value.is_string()) break;
    }
    // Waiting on standard output keeps its pipe drained.
    app.wait_for_output("\x01", std::chrono::milliseconds(200));
  }
  ASSERT_TRUE(page) << "no app page on the DevTools port\n" << app.out();
  EXPECT_EQ(page->value("title", ""), "Bundle four") << page->dump();
  EXPECT_EQ(marker.value, "served from seq-4") << marker.exception;
  // The page is the bundle's own document, not the embedded one with a file swapped in.
  EXPECT_EQ(testing::evaluate(port, page->value("id", ""), "document.querySelectorAll('script').length").value,
            json(0));
  app.signal(SIGTERM);
  EXPECT_EQ(app.wait_exit(), 0) << app.out();
}

}  // namespace
}  // namespace qarvo::ui_updater
