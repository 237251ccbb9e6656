// Navigations, new windows and downloads on a real headless Chromium.

#include "tests/webview_host/harness.hpp"

#include <fstream>
#include <iterator>

namespace qarvo::webview_host::testing {
namespace {

using shell::Json;

// What the browser's callbacks reported, written under `mu` and read by the tests under the same
// lock. `answer` goes the other way: a test stores it without the lock and the new-window callback
// loads it, which is why it is atomic.
struct Record {
  std::mutex mu;
  std::vector<std::string> windows;
  std::vector<std::string> external;
  std::vector<std::pair<std::string, std::string>> done;  // url, path ("" when failed)
  std::vector<std::string> titles;
  std::vector<std::string> loads;  // "started <url>" / "finished <url>"
  std::atomic<int> answer{static_cast<int>(NewWindowAnswer::deny)};
};

// The content-disposition header on /file.bin makes a plain link to it a download, and gives it a
// name that differs from the one in the URL.
const std::map<std::string, TestPage> kPages = {
    {"/index.html", {"text/html", "<!doctype html><title>Index</title><script>window.__marker = 42;</script>"}},
    {"/other.html", {"text/html", "<!doctype html><title>Other</title>"}},
    {"/file.bin",
     {"application/octet-stream",
      std::string(300000, 'x'),
      {{"content-disposition", "attachment; filename=\"report.bin\""}}}},
};

// One browser for the suite; each test starts on a freshly loaded index page.
class NavigationTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Leaves `h_` null when there is no browser. `SetUp` makes the same check and skips before it
    // touches `h_`.
    if (!chromium_available()) return;
    // A static member cannot be captured, so a local copy is. Each callback then holds its own
    // reference and the record lives at least as long as the callbacks do.
    auto rec = rec_;
    h_ = std::make_unique<Harness>(kPages, nullptr, [rec](ChromiumOptions& o) {
      o.open_external = [rec](const std::string& url) {
        std::lock_guard lock(rec->mu);
        rec->external.push_back(url);
      };
      o.new_window_handler = [rec](const std::string& url, const WindowFeatures&) {
        std::lock_guard lock(rec->mu);
        rec->windows.push_back(url);
        // The answer is read at the moment a window is asked for, so a test has to store it before
        // it runs `window.open`.
        return static_cast<NewWindowAnswer>(rec->answer.load());
      };
      o.title_changed = [rec](const std::string&, const std::string& title) {
        std::lock_guard lock(rec->mu);
        rec->titles.push_back(title);
      };
      o.page_load = [rec](const std::string&, PageLoadEvent e, const std::string& url) {
        std::lock_guard lock(rec->mu);
        rec->loads.push_back((e == PageLoadEvent::started ? "started " : "finished ") + url);
      };
      o.download_completed = [rec](const std::string& url, std::optional<std::filesystem::path> p, bool ok) {
        std::lock_guard lock(rec->mu);
        // The path is kept only for a download that succeeded and has one; otherwise the entry
        // holds the URL with an empty path.
        rec->done.emplace_back(url, ok && p ? p->string() : "");
      };
    });
  }
  // Ends the app and joins its thread when the suite is done, instead of leaving that to the
  // destruction of static objects at process exit.
  static void TearDownTestSuite() { h_.reset(); }

  void SetUp() override {
    QARVO_NEED_CHROMIUM();
    ASSERT_TRUE(h_->error.empty()) << h_->error;
    // Tests that end on /other.html are brought back here; when the path is already right, the
    // document on show is kept.
    if (h_->eval("location.pathname") != "/index.html") h_->page()->navigate("http://app.localhost/index.html");
    // The path can match before the page's script has run, so the marker and the ready state are
    // waited for as well.
    ASSERT_TRUE(
        h_->wait_for("location.pathname === '/index.html' && window.__marker === 42 && "
                     "document.readyState === 'complete'"));
    // Cleared only once the index page is ready, so that counts and first entries, such as
    // `asked() == 1` or `done[0]`, refer to the test about to run.
    std::lock_guard lock(rec_->mu);
    rec_->windows.clear();
    rec_->external.clear();
    rec_->done.clear();
    rec_->titles.clear();
    rec_->loads.clear();
  }

  // Returns a copy, so the caller can compare it while callbacks go on adding entries.
  std::vector<std::string> external() {
    std::lock_guard lock(rec_->mu);
    return rec_->external;
  }
  std::size_t asked() {
    std::lock_guard lock(rec_->mu);
    return rec_->windows.size();
  }

  // Counts by URL only and ignores the target type. Callers compare with a count taken beforehand,
  // since an allowed window stays open after its test.
  std::size_t popups() {
    std::size_t n = 0;
    for (const auto& [url, type] : h_->engine->page_targets())
      if (url.find("other.html") != std::string::npos) ++n;
    return n;  // the main page is on index.html while this counts
  }

  static inline std::shared_ptr<Record> rec_ = std::make_shared<Record>();
  static inline std::unique_ptr<Harness> h_;
};

TEST_F(NavigationTest, ForeignNavigationIsCancelledAndThePageStays) {
  h_->eval("location.href = 'https://example.invalid/x', true");
  // The entry in `external` is the sign that the navigation has been decided on; checking the page
  // earlier would prove nothing.
  ASSERT_TRUE(eventually([&] { return !external().empty(); }));
  EXPECT_EQ(external(), (std::vector<std::string>{"https://example.invalid/x"}));
  // Decided; a navigation let through would fail to resolve and show an error page soon after.
  std::this_thread::sleep_for(std::chrono::milliseconds(700));
  // The marker is a variable of the document, so finding 42 shows that the same document is still
  // there, not merely the same address.
  EXPECT_EQ(h_->eval("[window.__marker, location.href]"), (Json{42, "http://app.localhost/index.html"}));
  // A navigation inside the app goes ahead.
  h_->eval("location.href = '/other.html', true");
  EXPECT_TRUE(h_->wait_for("document.title === 'Other'"));
}

TEST_F(NavigationTest, TitleAndLoadEventsReachTheApp) {
  h_->page()->navigate("http://app.localhost/other.html");
  ASSERT_TRUE(h_->wait_for("document.title === 'Other' && document.readyState === 'complete'"));
  // The title has letters outside ASCII, so the comparison below also covers how text is encoded
  // on its way from the page to the callback.
  h_->eval("document.title = '\u00dcn\u00efcode title', true");
  EXPECT_TRUE(eventually([&] {
    // The lock is taken anew for each poll and dropped in between, because the title callback
    // needs it to add the entry being waited for.
    std::lock_guard lock(rec_->mu);
    return !rec_->titles.empty() && rec_->titles.back() == "Ünïcode title";
  }));
  // Reported in the browser's order, so the earlier title and loads are in by now.
  std::lock_guard lock(rec_->mu);
  EXPECT_NE(std::find(rec_->titles.begin(), rec_->titles.end(), "Other"), rec_->titles.end());
  EXPECT_NE(std::find(rec_->loads.begin(), rec_->loads.end(), "started http://app.localhost/index.html"),
            rec_->loads.end());
  EXPECT_NE(std::find(rec_->loads.begin(), rec_->loads.end(), "finished http://app.localhost/other.html"),
            rec_->loads.end());
}

TEST_F(NavigationTest, WindowOpenFollowsTheHandlersAnswer) {
  auto before = popups();
  // Stored before the script runs, because the handler loads it when the request arrives.
  rec_->answer = static_cast<int>(NewWindowAnswer::deny);
  // A denied window is closed again: its opener sees that, and it never shows the page.
  h_->eval("window.__denied = window.open('/other.html'), true");
  ASSERT_TRUE(eventually([&] { return asked() == 1; }));
  EXPECT_TRUE(h_->wait_for("window.__denied.closed"));
  // The opener seeing `closed` is the page's side; this checks that the browser has dropped the
  // target too.
  EXPECT_TRUE(eventually([&] { return popups() == before; }));
  rec_->answer = static_cast<int>(NewWindowAnswer::allow);
  h_->eval("window.open('/other.html', '_blank', 'width=300,height=200'), true");
  // Relative to `before`, so other windows on the same page do not upset the count.
  EXPECT_TRUE(eventually([&] { return popups() == before + 1; }));
  std::lock_guard lock(rec_->mu);
  // The handler is asked for the allowed window as well as the denied one, and gets absolute URLs
  // although the script passed '/other.html'.
  EXPECT_EQ(rec_->windows,
            (std::vector<std::string>{"http://app.localhost/other.html", "http://app.localhost/other.html"}));
}

TEST_F(NavigationTest, DownloadLandsWithItsSuggestedName) {
  h_->eval(
      "(() => { const a = document.createElement('a'); a.href = '/file.bin'; document.body.append(a);"
      " a.click(); return true; })()");
  // Completion is reported after the click has returned, so the test waits for the entry before it
  // looks at the disk.
  ASSERT_TRUE(eventually([&] {
    std::lock_guard lock(rec_->mu);
    return !rec_->done.empty();
  }));
  std::lock_guard lock(rec_->mu);
  EXPECT_EQ(rec_->done[0].first, "http://app.localhost/file.bin");
  // The folder is the harness's download directory, and the name comes from the
  // content-disposition header, not from the link's file.bin.
  auto expected = (h_->dir_.path() / "downloads" / "report.bin").string();
  EXPECT_EQ(rec_->done[0].second, expected);
  std::ifstream in(expected, std::ios::binary);
  std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // Comparing all 300000 bytes would expose a file that was reported as complete too early.
  EXPECT_EQ(content, std::string(300000, 'x'));
  // The page stayed.
  EXPECT_EQ(h_->eval("window.__marker"), 42);
}

TEST(WebviewHostNewWindow, WithoutAHandlerNoWindowOpens) {
  QARVO_NEED_CHROMIUM();
  // Uses a browser of its own, because the shared one has a `new_window_handler` set and this test
  // is about having none.
  Harness h(kPages);
  ASSERT_TRUE(h.error.empty()) << h.error;
  ASSERT_TRUE(h.wait_for("window.__marker === 42"));
  // The window the browser makes is closed again, which its opener sees.
  h.eval("window.__popup = window.open('/other.html'), true");
  // A null result would mean that no window was made at all; the test expects one that was made
  // and then closed.
  EXPECT_TRUE(h.wait_for("window.__popup !== null && window.__popup.closed"));
  // Only the main page may remain as a target.
  EXPECT_TRUE(eventually([&] { return h.engine->page_targets().size() == 1u; }));
}

}  // namespace
}  // namespace qarvo::webview_host::testing
