// The page's two guard scripts, as embedded, in a real headless Chromium: an engine
// without registered custom properties gets the notice, "Continue anyway" removes it,
// and a current engine never sees it.

#include "context/assets.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <regex>
#include <string>

namespace {

using namespace qarvo::context;
namespace fs = std::filesystem;

// An empty result means neither path exists, which SetUp turns into a skipped test.
std::string chromium_path() {
  for (const char* p : {"/usr/lib/chromium/chromium", "/usr/bin/chromium"})
    if (fs::exists(p)) return p;
  return {};
}

// The search resumes behind the inserted text, so a `to` that contains `from` is not expanded
// again: "a" to "aa" turns "aba" into "aabaa" and ends. `from` must not be empty, since an empty
// match is found at every position.
std::string replace_all(std::string s, const std::string& from, const std::string& to) {
  for (auto pos = s.find(from); pos != std::string::npos; pos = s.find(from, pos + to.size()))
    s.replace(pos, from.size(), to);
  return s;
}

class GuardScripts : public ::testing::Test {
 protected:
  void SetUp() override {
    chromium_ = chromium_path();
    // The skip returns from SetUp before dir_ is set, which is why TearDown checks for an empty
    // path.
    if (chromium_.empty()) GTEST_SKIP() << "chromium is not installed";
    std::random_device rd;
    dir_ = fs::temp_directory_path() / ("qarvo-guard-" + std::to_string(rd()) + std::to_string(rd()));
    fs::create_directories(dir_);
    EmbeddedAssets assets(embedded_ui_table());
    for (std::string key : {"/webview-check.js", "/webview-notice.js"}) {
      auto a = assets.get(key);
      ASSERT_TRUE(a) << key;
      // Without its leading slash the key stays relative; joining an absolute path would discard
      // dir_. The temporary stream closes at the end of the statement, so the file is complete
      // before a browser reads it.
      std::ofstream(dir_ / key.substr(1), std::ios::binary)
          .write(reinterpret_cast<const char*>(a->bytes.data()), static_cast<std::streamsize>(a->bytes.size()));
    }
    auto page = assets.get("/index.html");
    ASSERT_TRUE(page);
    page_ = std::string(page->bytes.begin(), page->bytes.end());
  }
  void TearDown() override {
    if (!dir_.empty()) fs::remove_all(dir_);
  }

  // The embedded page with its guard scripts loaded from the folder (the UI bundle
  // left out), `before` run ahead of the check and `after` after the notice script.
  std::string render(const std::string& before, const std::string& after) {
    std::string html = std::regex_replace(page_, std::regex(R"(<script type="module"[^>]*></script>)"), "");
    html = replace_all(html, R"(<script src="/webview-check.js"></script>)",
                       "<script>" + before + R"(</script><script src="./webview-check.js"></script>)");
    html = replace_all(html, R"(<script src="/webview-notice.js"></script>)",
                       R"(<script src="./webview-notice.js"></script><script>)" + after + "</script>");
    std::ofstream(dir_ / "page.html") << html;
    // `timeout` ends a hung browser after 40 seconds, and --dump-dom prints the document as it
    // stands after its scripts ran. Chromium refuses to start as root with its sandbox on, hence
    // the geteuid branch.
    std::string cmd = "timeout 40 '" + chromium_ + "' --headless=new --disable-gpu --no-first-run" +
                      " --disable-background-networking --disable-component-update --disable-sync" +
                      (geteuid() == 0 ? " --no-sandbox" : "") + " --user-data-dir='" + (dir_ / "profile").string() +
                      "' --virtual-time-budget=2000 --dump-dom 'file://" + (dir_ / "page.html").string() +
                      "' 2>/dev/null";
    FILE* p = popen(cmd.c_str(), "r");
    if (!p) return {};
    std::string out;
    std::array<char, 4096> buf;
    while (auto n = fread(buf.data(), 1, buf.size(), p)) out.append(buf.data(), n);
    pclose(p);
    return out;
  }

  // Only the opening tag is returned, so the class name occurring elsewhere in the page cannot
  // count as a match.
  static std::string root_tag(const std::string& dom) {
    std::smatch m;
    return std::regex_search(dom, m, std::regex("<html[^>]*>")) ? m.str() : std::string();
  }
  // Matches the attributes as the browser writes them back out: the style must directly follow
  // data-platform and hold nothing but display: block.
  static int shown_hints(const std::string& dom) {
    int n = 0;
    std::regex shown(R"(data-platform="[a-z]+" style="display: block;")");
    for (auto it = std::sregex_iterator(dom.begin(), dom.end(), shown); it != std::sregex_iterator(); ++it) ++n;
    return n;
  }

  std::string chromium_;
  fs::path dir_;
  // Stays as embedded; render edits a copy, so one test can render several variants.
  std::string page_;
};

TEST_F(GuardScripts, AnEngineWithoutRegisteredPropertiesGetsTheNoticeUntilContinue) {
  const std::string old_engine = "CSS.registerProperty = undefined;";
  auto dom = render(old_engine, "");
  ASSERT_NE(dom.find("<body"), std::string::npos) << "chromium rendered nothing";
  EXPECT_NE(root_tag(dom).find("webview-unsupported"), std::string::npos) << root_tag(dom);
  EXPECT_NE(dom.find(R"(data-platform="linux" style="display: block;")"), std::string::npos);
  EXPECT_EQ(shown_hints(dom), 1) << "only this platform's hint";
  EXPECT_TRUE(std::regex_search(dom, std::regex(R"(id="wv-found"[^>]*>Found: Chromium [0-9]+(\.[0-9]+)*<)")));

  // The click runs right after the notice script, before the dump, so the root tag must already
  // have lost the class.
  dom = render(old_engine, "document.getElementById('wv-continue').click();");
  ASSERT_NE(dom.find("<body"), std::string::npos);
  EXPECT_EQ(root_tag(dom).find("webview-unsupported"), std::string::npos) << root_tag(dom);
}

TEST_F(GuardScripts, ACheckThatThrowsAlsoCountsAsUnsupported) {
  auto dom = render("CSS.supports = function () { throw new Error('broken'); };", "");
  EXPECT_NE(root_tag(dom).find("webview-unsupported"), std::string::npos) << root_tag(dom);
}

TEST_F(GuardScripts, ACurrentEngineNeverSeesTheNotice) {
  auto dom = render("", "");
  // An empty dump has no class either, so the absence check below proves something only once a
  // body is known to be there.
  ASSERT_NE(dom.find("<body"), std::string::npos) << "chromium rendered nothing";
  EXPECT_EQ(root_tag(dom).find("webview-unsupported"), std::string::npos) << root_tag(dom);
  EXPECT_EQ(shown_hints(dom), 0);
  EXPECT_TRUE(std::regex_search(dom, std::regex(R"(id="wv-found"[^>]*></p>)"))) << "the found line stays empty";
}

}  // namespace
