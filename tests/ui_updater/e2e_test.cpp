// A UI update from end to end in the shipped app with its real web engine: the page asks
// a local HTTPS update server for a signed bundle, applies it, reloads into it and
// confirms it; the next start serves it; a second bundle left unconfirmed is rolled back
// at the start after it; the page's rollback then returns to the embedded UI.

#include "context/context.hpp"
#include "qarvo_version.hpp"
#include "tests/app_shell/qarvo_process.hpp"
#include "tests/support/fake_service.hpp"
#include "tests/support/loopback.hpp"
#include "tests/ui_updater/bundle_fixture.hpp"
#include "tests/ui_updater/devtools.hpp"
#include "tests/ui_updater/log_capture.hpp"
#include "ui_updater/store.hpp"

#include <gtest/gtest.h>

#include <signal.h>
#include <algorithm>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace qarvo::ui_updater {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::TempDir;

const std::string kEmbedded;

std::string page_html(const std::string& title) {
  return "<!doctype html><html><head><title>" + title + "</title></head><body><p id=\"marker\">" + title +
         "</p></body></html>";
}

class HotswapEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(service.ok()) << service.error();
    service.route_prefix("GET", "/ota/", [this](const qarvo::testing::RecordedRequest&) {
      std::lock_guard lock(mu);
      return manifest.empty() ? qarvo::testing::Reply::text(204, "") : qarvo::testing::Reply::json(200, manifest);
    });
  }

  // Offers a bundle whose index page has `title` as sequence `sequence`.
  void offer(std::uint64_t sequence, const std::string& title) {
    auto archive = testing::bundle_archive({{"index.html", page_html(title)}, {"assets/extra.js", "1;"}});
    const auto path = "/bundles/" + std::to_string(sequence) + ".tar.gz";
    service.route("GET", path, [archive](const qarvo::testing::RecordedRequest&) {
      return qarvo::testing::Reply::text(200, archive, "application/gzip");
    });
    json m = {{"version", version_of(sequence)},
              {"sequence", sequence},
              {"url", service.base_url() + path},
              {"signature", signer.sign(archive)},
              {"min_binary_version", binary}};
    std::lock_guard lock(mu);
    manifest = m.dump();
  }

  std::string version_of(std::uint64_t sequence) const { return binary + "-ota." + std::to_string(sequence); }
  fs::path store() const { return tmp.path / "roaming" / std::string(context::app_identifier()) / "hotswap"; }

  // One start of the app, until its page shows `title`.
  void start(const std::string& title) {
    app.reset();
    port = qarvo::testing::unused_loopback_port();
    app = std::make_unique<qarvo::testing::QarvoProcess>(
        std::vector<std::string>{"--child", "--instance=t"}, tmp.path / "local",
        std::vector<std::string>{"APPDATA=" + (tmp.path / "roaming").string(), "HOME=" + tmp.path.string(),
                                 "QARVO_WEBVIEW=", "QARVO_TEST_DEBUGGING_PORT=" + std::to_string(port),
                                 "QARVO_TEST_HOTSWAP_PUBKEY=" + signer.pubkey(), "QARVO_API_BASE=" + service.base_url(),
                                 "QARVO_TEST_HOTSWAP_ENDPOINT=" + service.base_url() + "/ota/{{channel}}/latest.json",
                                 "QARVO_EXTRA_CA_FILE=" + service.ca_file()});
    wait_for_title(title);
  }

  // `title` empty: the embedded UI, whichever title its script gives the page.
  void wait_for_title(const std::string& title) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    std::string seen;
    while (std::chrono::steady_clock::now() < until) {
      if (auto page = testing::app_page(port)) {
        seen = page->value("title", "");
        const bool shown = title.empty() ? evaluate(
                                               "document.readyState !== 'loading' && "
                                               "document.getElementById('marker') === null")
                                                   .value == true
                                         : seen == title;
        // The bridge is in place once the page's own document has loaded.
        if (shown && evaluate("typeof window.__QARVO_SHELL__").value == "object") {
          page_id = page->value("id", "");
          return;
        }
      }
      app->wait_for_output("\x01", std::chrono::milliseconds(200));  // keeps standard output drained
    }
    FAIL() << "the page never showed \"" << title << "\" (last: \"" << seen << "\")\n" << app->out();
  }

  testing::Evaluated evaluate(const std::string& expression) {
    auto page = testing::app_page(port);
    if (!page) return {};
    return testing::evaluate(port, page->value("id", ""), expression);
  }

  // The page's call of an updater command: {"ok", "v"} with the answer or the failure.
  json call(const std::string& command, const json& payload = json::object()) {
    auto got = evaluate("window.__QARVO_SHELL__.invoke('plugin:hotswap|" + command + "', " + payload.dump() +
                        ").then(v => ({ok: true, v}), e => ({ok: false, v: e}))");
    EXPECT_TRUE(got.exception.empty()) << command << ": " << got.exception;
    return got.value;
  }

  // Lifecycle events reach this page from now on; `events()` reads them.
  void listen() {
    auto got = evaluate(
        "(async () => { window.__hs = []; window.__unlisten = await window.__QARVO_SHELL__.listen("
        "'hotswap://lifecycle', e => window.__hs.push(JSON.stringify(e.payload))); return true; })()");
    ASSERT_EQ(got.value, true) << got.exception;
  }
  std::vector<std::string> events() {
    auto got = evaluate("window.__hs");
    std::vector<std::string> out;
    if (got.value.is_array())
      for (const auto& e : got.value) out.push_back(e.get<std::string>());
    return out;
  }

  // A listener left registered would reach the reloaded document too, as a page that
  // forgot to unlisten would see.
  void reload_into(const std::string& title) {
    evaluate("(async () => { if (window.__unlisten) await window.__unlisten(); return true; })()");
    evaluate("setTimeout(() => location.reload(), 0), true");
    wait_for_title(title);
  }

  void stop() {
    app->signal(SIGTERM);
    EXPECT_EQ(app->wait_exit(), 0) << app->err();
    app.reset();
  }

  void point_at_server() {
    auto set = call("hotswap_configure", {{"endpoint", service.base_url() + "/ota/{{channel}}/latest.json"}});
    EXPECT_EQ(set, (json{{"ok", true}, {"v", nullptr}}));
  }

  json version_info(std::optional<std::uint64_t> sequence) const {
    return {{"version", sequence ? json(version_of(*sequence)) : json(nullptr)},
            {"sequence", sequence.value_or(0)},
            {"binary_version", binary},
            {"active", sequence.has_value()}};
  }

  qarvo::testing::FakeService service;
  testing::BundleSigner signer;
  const std::string binary{build_version::kVersion};
  TempDir tmp;
  std::mutex mu;
  std::string manifest;
  std::uint16_t port = 0;
  std::string page_id;
  std::unique_ptr<qarvo::testing::QarvoProcess> app;
};

TEST_F(HotswapEndToEnd, CheckApplyConfirmRestartRollBack) {
  // First start: the embedded UI; the page checks, applies and reloads into bundle 1. The
  // page's own check at start is turned off first, so only this test drives the updater.
  start(kEmbedded);
  evaluate("localStorage.setItem('update-checks-enabled', 'false'), setTimeout(() => location.reload(), 0), true");
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  wait_for_title(kEmbedded);
  listen();
  point_at_server();
  offer(1, "Bundle one");
  auto checked = call("hotswap_check");
  ASSERT_EQ(checked["ok"], true) << checked.dump();
  EXPECT_EQ(checked["v"]["available"], true) << checked.dump();
  EXPECT_EQ(checked["v"]["version"], version_of(1));
  EXPECT_EQ(checked["v"]["sequence"], 1);
  EXPECT_EQ(call("hotswap_apply"), (json{{"ok", true}, {"v", version_of(1)}}));
  // The embedded page confirms whatever is current once its own start-up runs; when this
  // test's apply gets there first, that confirmation follows it. Only the test's own
  // steps are counted here, from its own check on.
  auto seen = events();
  std::erase_if(seen, [](const std::string& e) { return json::parse(e)["event"] == "ready-confirmed"; });
  if (auto last = std::find(seen.rbegin(), seen.rend(), R"({"event":"check-start"})"); last != seen.rend())
    seen.erase(seen.begin(), std::prev(last.base()));
  ASSERT_EQ(seen.size(), 5u) << json(seen).dump();
  EXPECT_EQ(json::parse(seen[0])["event"], "check-start");
  EXPECT_EQ(json::parse(seen[1])["event"], "check-complete");
  EXPECT_EQ(json::parse(seen[2])["event"], "download-start");
  EXPECT_EQ(json::parse(seen[3])["event"], "download-complete");
  EXPECT_EQ(seen[4], R"({"event":"apply","version":")" + version_of(1) + R"(","sequence":1})");
  EXPECT_EQ(call("hotswap_current_version"), (json{{"ok", true}, {"v", version_info(1)}}));
  // Nothing is pending any more.
  EXPECT_EQ(call("hotswap_activate"), (json{{"ok", false}, {"v", "no pending update \u2014 call check first"}}));

  reload_into("Bundle one");
  EXPECT_EQ(evaluate("fetch('/assets/extra.js').then(r => r.text())").value, "1;");
  listen();
  EXPECT_EQ(call("hotswap_notify_ready"), (json{{"ok", true}, {"v", nullptr}}));
  EXPECT_EQ(events(), (std::vector<std::string>{R"({"event":"ready-confirmed","version":")" + version_of(1) +
                                                R"(","sequence":1})"}));
  ASSERT_TRUE(read_meta(store() / "seq-1"));
  EXPECT_TRUE(read_meta(store() / "seq-1")->confirmed);
  stop();

  // Second start: bundle 1, confirmed, is served; bundle 2 is applied but never confirmed.
  start("Bundle one");
  EXPECT_EQ(call("hotswap_current_version"), (json{{"ok", true}, {"v", version_info(1)}}));
  EXPECT_EQ(read_meta(store() / "seq-1")->unconfirmed_launch_count, 0u);
  point_at_server();
  offer(2, "Bundle two");
  EXPECT_EQ(call("hotswap_check")["v"]["sequence"], 2);
  EXPECT_EQ(call("hotswap_apply"), (json{{"ok", true}, {"v", version_of(2)}}));
  reload_into("Bundle two");
  stop();
  EXPECT_EQ(testing::read_text(store() / "current"), "seq-2");

  // Third start: the unconfirmed bundle 2 is rolled back before the page loads.
  start("Bundle one");
  EXPECT_FALSE(fs::exists(store() / "seq-2"));
  EXPECT_EQ(call("hotswap_current_version"), (json{{"ok", true}, {"v", version_info(1)}}));
  listen();
  EXPECT_EQ(call("hotswap_rollback"), (json{{"ok", true}, {"v", version_info(std::nullopt)}}));
  EXPECT_EQ(events(), (std::vector<std::string>{R"({"event":"rollback"})"}));
  reload_into(kEmbedded);
  EXPECT_FALSE(fs::exists(store() / "current"));
  EXPECT_FALSE(fs::exists(store() / "seq-1"));
  stop();
}

}  // namespace
}  // namespace qarvo::ui_updater
