// The browser's life: a screenshot of the shown page, a renderer crash recovered in
// place, a killed browser that ends the app without a zombie, and no renderer spent on
// the browser's own pages.

#include "tests/webview_host/harness.hpp"

#include <png.h>
#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>
#include <vector>

namespace qarvo::webview_host::testing {
namespace {

using shell::Json;

const std::map<std::string, TestPage> kLifecyclePages = {
    {"/index.html",
     {"text/html",
      "<!doctype html><title>Life</title><body style='margin:0;background:#fff'>"
      "<div style='width:200px;height:200px;background:#d02020'></div><h1>Qarvo</h1>"
      "<script>window.__loads = (Number(sessionStorage.loads) || 0) + 1; sessionStorage.loads = __loads;</script>"}},
};

// Distinct colours in a PNG, or 0 when it does not decode.
std::size_t distinct_colours(const shell::Bytes& png) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&image, png.data(), png.size())) return 0;
  image.format = PNG_FORMAT_RGB;
  std::vector<std::uint8_t> pixels(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr)) return 0;
  std::set<std::uint32_t> colours;
  for (std::size_t i = 0; i + 2 < pixels.size() && colours.size() < 64; i += 3)
    colours.insert((pixels[i] << 16) | (pixels[i + 1] << 8) | pixels[i + 2]);
  return colours.size();
}

TEST(WebviewHostLifecycle, ScreenshotShowsThePage) {
  QARVO_NEED_CHROMIUM();
  Harness h(kLifecyclePages);
  ASSERT_TRUE(h.error.empty()) << h.error;
  ASSERT_TRUE(h.wait_for("document.readyState === 'complete'"));
  // The first frames of a new document may still be blank, and while the first navigation
  // swaps the renderer the browser answers "Not attached to an active page": wait for a
  // shot with the page on it.
  std::size_t colours = 0;
  std::string error;
  eventually([&] {
    h.eval("new Promise(r => requestAnimationFrame(() => requestAnimationFrame(() => r(true))))");
    auto shot = h.page()->capture_screenshot();
    error = shot ? std::string() : shot.error();
    colours = shot ? distinct_colours(*shot) : 0;
    return colours >= 3;
  });
  EXPECT_GE(colours, 3u) << error;
  EXPECT_FALSE(h.engine->version().empty());
}

TEST(WebviewHostLifecycle, RendererCrashReloadsAndTheBridgeStillWorks) {
  QARVO_NEED_CHROMIUM();
  Harness h(kLifecyclePages, [](shell::AppBuilder& b) {
    b.invoke_handler([](shell::Invoke& inv) {
      inv.responder.resolve("pong");
      return true;
    });
  });
  ASSERT_TRUE(h.error.empty()) << h.error;
  ASSERT_TRUE(h.wait_for("window.__loads === 1"));
  auto page = h.page();
  (void)page->call("Page.crash", Json::object());  // no answer comes from a dead renderer
  ASSERT_TRUE(h.wait_for("window.__loads === 2"));
  EXPECT_EQ(h.eval("window.__QARVO_SHELL__.invoke('ping')"), "pong");
  EXPECT_FALSE(h.exited);
}

TEST(WebviewHostLifecycle, KilledBrowserEndsTheAppWithAFailureAndWithoutZombies) {
  QARVO_NEED_CHROMIUM();
  Harness h(kLifecyclePages);
  ASSERT_TRUE(h.error.empty()) << h.error;
  ASSERT_TRUE(h.wait_for("document.readyState === 'complete'"));
  pid_t pid = h.engine->browser_pid();
  ASSERT_GT(pid, 0);
  ASSERT_EQ(::kill(pid, SIGKILL), 0);
  ASSERT_TRUE(h.wait_exit());
  EXPECT_EQ(h.exit_code, shell::kEngineFailedExitCode);
  EXPECT_FALSE(h.engine->browser_running());
  // Already reaped by the engine, and nothing of its process group is left.
  EXPECT_EQ(::waitpid(pid, nullptr, WNOHANG), -1);
  EXPECT_TRUE(eventually([&] { return ::kill(-pid, 0) != 0; }));
}

// The command lines of every process under `root`, each argument followed by a space.
std::vector<std::string> descendant_command_lines(pid_t root) {
  std::map<pid_t, pid_t> parent;
  std::map<pid_t, std::string> command;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const auto name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream stat(entry.path() / "stat");
    std::string line;
    std::getline(stat, line);
    const auto close = line.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(line.substr(close + 2));
    char state = 0;
    pid_t ppid = 0;
    rest >> state >> ppid;
    std::ifstream cmd(entry.path() / "cmdline", std::ios::binary);
    std::string args((std::istreambuf_iterator<char>(cmd)), std::istreambuf_iterator<char>());
    std::replace(args.begin(), args.end(), '\0', ' ');
    const pid_t pid = std::stoi(name);
    parent[pid] = ppid;
    command[pid] = std::move(args);
  }
  std::vector<std::string> out;
  for (const auto& [pid, args] : command) {
    pid_t p = pid;
    for (int depth = 0; depth < 16 && p > 1 && p != root; ++depth) p = parent.count(p) ? parent[p] : 0;
    if (p == root && pid != root) out.push_back(args);
  }
  return out;
}

// The address bar's popups are pages of the browser's own that it loads at start into a
// renderer of their own; the app's window has no address bar, so that renderer is pure
// cost at every start.
TEST(WebviewHostLifecycle, NoRendererForTheBrowsersOwnPages) {
  QARVO_NEED_CHROMIUM();
  Harness h(kLifecyclePages);
  ASSERT_TRUE(h.error.empty()) << h.error;
  ASSERT_TRUE(h.wait_for("document.readyState === 'complete'"));
  const auto processes = descendant_command_lines(h.engine->browser_pid());
  const auto count = [&](std::string_view arg) {
    return std::count_if(processes.begin(), processes.end(),
                         [&](const std::string& c) { return c.find(arg) != std::string::npos; });
  };
  EXPECT_GE(count("--type=renderer "), 1) << "the page's own renderer is among those looked at";
  EXPECT_EQ(count("--top-chrome-webui"), 0);
}

}  // namespace
}  // namespace qarvo::webview_host::testing
