// Operations on live web views, on one browser: window bounds, cookies, colour
// scheme, reload, clearing the profile's data, file drag and drop, and a second window.

#include "tests/webview_host/harness.hpp"

#include <fstream>

namespace qarvo::webview_host::testing {
namespace {

using shell::Json;

// Filled by the drag callback under `mu`. `get` hands out a copy, so a test can go through the
// events without holding the lock.
struct Drags {
  std::mutex mu;
  std::vector<DragDropEvent> events;
  std::vector<DragDropEvent> get() {
    std::lock_guard lock(mu);
    return events;
  }
};

// The tests share one browser with two windows, and `SetUp` only waits for the main page without
// resetting anything. Tests therefore have to allow for load counts, cookies and drag events left
// by earlier ones.
class OperationsTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (!chromium_available()) return;
    auto drags = drags_;
    h_ = std::make_unique<Harness>(
        std::map<std::string, TestPage>{
            {"/index.html",
             {"text/html",
              "<!doctype html><title>Ops</title><body style='height:100vh'><script>"
              "window.__loads = (Number(sessionStorage.n) || 0) + 1; sessionStorage.n = __loads;"
              "window.__page = []; for (const t of ['dragenter', 'dragover', 'drop'])"
              " document.addEventListener(t, e => { __page.push(t); e.preventDefault(); });</script>"}},
            {"/second.html", {"text/html", "<!doctype html><title>Second</title>"}}},
        [](shell::AppBuilder& b) {
          // The harness runs this callback before it adds its own "main" window, so the app is
          // built with both.
          b.window(shell::WindowConfig{"second", "second.html", "Second", 500, 400});
          b.invoke_handler([](shell::Invoke& inv) {
            // Answers with the label of the calling web view, which lets a test see that each
            // window's call is tied to the right one.
            inv.responder.resolve(inv.webview ? inv.webview->label() : "");
            return true;
          });
        },
        [drags](ChromiumOptions& o) {
          // Appends every event without looking at the label, so the list is not split by window.
          o.drag_drop = [drags](const std::string&, const DragDropEvent& e) {
            std::lock_guard lock(drags->mu);
            drags->events.push_back(e);
          };
        });
  }
  static void TearDownTestSuite() { h_.reset(); }

  void SetUp() override {
    QARVO_NEED_CHROMIUM();
    ASSERT_TRUE(h_->error.empty()) << h_->error;
    ASSERT_TRUE(h_->wait_for("location.pathname === '/index.html' && document.readyState === 'complete'"));
  }

  static inline std::shared_ptr<Drags> drags_ = std::make_shared<Drags>();
  static inline std::unique_ptr<Harness> h_;
};

TEST_F(OperationsTest, EachWindowGetsItsOwnWorkingPage) {
  auto& h = *h_;
  // The label selects the second window; `SetUp` has waited for the main one only.
  ASSERT_TRUE(h.wait_for("document.title === 'Second'", std::chrono::seconds(20), "second"));
  EXPECT_EQ(h.eval("window.__QARVO_SHELL__.invoke('who')"), "main");
  EXPECT_EQ(h.eval("window.__QARVO_SHELL__.invoke('who')", "second"), "second");
  // Different targets show that the two labels do not lead to the same page.
  EXPECT_NE(h.page("main")->target_id(), h.page("second")->target_id());
}

TEST_F(OperationsTest, FileDragsReachTheHandlerNotThePage) {
  auto& h = *h_;
  auto drags = drags_;
  auto a = h.dir_.path() / "report.txt";
  // A space and two letters written as UTF-8 bytes, so the path comparison below also covers names
  // that are not plain ASCII.
  auto b = h.dir_.path() / "caf\xc3\xa9 \xc3\xbc.txt";
  for (const auto& p : {a, b}) std::ofstream(p) << "x";
  auto page = h.page();
  // A failed ASSERT returns from this lambda only: the test is marked as failed but carries on
  // with its next step.
  auto drag = [&](const char* type, shell::Json data) {
    auto r = page->call("Input.dispatchDragEvent", {{"type", type}, {"x", 100}, {"y", 120}, {"data", data}});
    ASSERT_TRUE(r.ok()) << r.error();
  };
  shell::Json files = {{"items", shell::Json::array()}, {"files", {a.string(), b.string()}}, {"dragOperationsMask", 1}};
  // Synthetic drags are hit-tested against the last painted frame: wait for one, and
  // repeat a drag that found nothing to land on.
  std::vector<DragDropEvent> events;
  // Up to three tries, ending early at the first one whose last event is a drop that carries
  // paths.
  for (int attempt = 0; attempt < 3; ++attempt) {
    (void)page->focus();
    // The inner callback runs one frame after the outer one, so by then a frame has been through
    // rendering.
    h.eval("new Promise(r => requestAnimationFrame(() => requestAnimationFrame(() => r(true))))");
    {
      // Drops what an earlier try left behind, since the checks below expect the first event to be
      // the enter of the successful try.
      std::lock_guard lock(drags->mu);
      drags->events.clear();
    }
    drag("dragEnter", files);
    drag("dragOver", files);
    drag("drop", files);
    // The result is ignored on purpose: running out of the ten seconds just leads to the check
    // below and, if tries are left, to another one.
    eventually([&] { return !drags->get().empty() && drags->get().back().kind == DragDropEvent::Kind::drop; },
               std::chrono::seconds(10));
    events = drags->get();
    if (!events.empty() && events.back().kind == DragDropEvent::Kind::drop && !events.back().paths.empty()) break;
  }
  // Enter, over and drop make at least three. The drop is looked up as the last event, so extra
  // ones in between do no harm.
  ASSERT_GE(events.size(), 3u);
  EXPECT_EQ(events.front().kind, DragDropEvent::Kind::enter);
  EXPECT_EQ(events[1].kind, DragDropEvent::Kind::over);
  EXPECT_EQ(events.back().kind, DragDropEvent::Kind::drop);
  EXPECT_EQ(events.back().paths, (std::vector<std::filesystem::path>{a, b}));
  // The point given to `drag` was 100, 120; two units of slack allow for rounding on the way.
  EXPECT_NEAR(events.back().x, 100, 2);
  EXPECT_NEAR(events.back().y, 120, 2);
  // The page's listeners record every dragenter, dragover and drop they see, so an empty list
  // means that no try leaked into the page.
  EXPECT_EQ(h.eval("window.__page"), shell::Json::array());

  // A text drag is the page's own business.
  shell::Json text = {{"items", {{{"mimeType", "text/plain"}, {"data", "hello"}}}}, {"dragOperationsMask", 1}};
  drag("dragEnter", text);
  drag("dragOver", text);
  drag("drop", text);
  ASSERT_TRUE(h.wait_for("window.__page.includes('drop')"));
  // The page has its drop by now, and the handler's count has not moved.
  EXPECT_EQ(drags->get().size(), events.size());
}

TEST_F(OperationsTest, BoundsCookiesSchemeReloadAndClearing) {
  auto& h = *h_;
  ASSERT_TRUE(h.wait_for("window.__loads >= 1"));
  // The counter lives in sessionStorage and survives reloads, so the value found here is the base
  // for the later check: if it is 1, the reload must bring 2.
  int loads = h.eval("window.__loads").get<int>();
  auto page = h.page();

  ASSERT_TRUE(page->set_bounds(shell::Bounds{10, 20, 640, 480}).ok());
  auto b = page->bounds();
  ASSERT_TRUE(b.ok()) << b.error();
  // Only the size is compared; the position that was set is left unchecked.
  EXPECT_EQ(std::make_pair(b->width, b->height), std::make_pair(640, 480));

  shell::Cookie c;
  c.name = "sid";
  c.value = "abc";
  c.http_only = true;
  c.same_site = "strict";
  // A lifetime in seconds goes in and a point in time comes out: set at 1000000, the cookie should
  // expire near 1003600. The check below allows 60 seconds either way.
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
  // The cookie is picked out by name, domain and path, although `c` was set without naming the
  // last two.
  ASSERT_TRUE(page->delete_cookie(shell::Cookie{"sid", "", std::string("app.localhost"), std::string("/")}).ok());
  EXPECT_TRUE(page->cookies("http://app.localhost/")->empty());

  // Both schemes are tried, so whichever one the browser starts with, at least one of the calls
  // has to change something.
  ASSERT_TRUE(page->set_colour_scheme(shell::ColourScheme::dark).ok());
  EXPECT_EQ(h.eval("matchMedia('(prefers-color-scheme: dark)').matches"), true);
  ASSERT_TRUE(page->set_colour_scheme(shell::ColourScheme::light).ok());
  EXPECT_EQ(h.eval("matchMedia('(prefers-color-scheme: light)').matches"), true);

  EXPECT_EQ(page->url().value(), "http://app.localhost/index.html");
  ASSERT_TRUE(page->reload().ok());
  ASSERT_TRUE(h.wait_for("window.__loads === " + std::to_string(loads + 1)));

  // `__before` belongs to the current document and vanishes with it, which lets the wait below
  // tell the reloaded page from the old one. The localStorage entry should go only because of the
  // clearing.
  h.eval("localStorage.k = 'v', window.__before = true");
  // The cookie was deleted above, so it is set again to give the clearing something to remove.
  ASSERT_TRUE(page->set_cookie(c).ok());
  auto cleared = page->clear_all_browsing_data();
  ASSERT_TRUE(cleared.ok()) << cleared.error();
  // The reload follows the clearing, so the new document reads its storage afresh.
  ASSERT_TRUE(page->reload().ok());
  EXPECT_TRUE(h.wait_for("!window.__before && document.readyState === 'complete' && localStorage.k === undefined"));
  // Asked without a URL this time, unlike the lookups above.
  EXPECT_TRUE(page->cookies()->empty());
}

}  // namespace
}  // namespace qarvo::webview_host::testing
