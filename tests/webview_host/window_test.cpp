// The shipped app's window on a real X display (Xvfb): what the display shows of the window
// is the page and nothing else. Chromium puts bars over a page for flags it distrusts, for
// an unclean last exit and more; the window's pixels, captured from the X server, must equal
// the page's own screenshot.

#include "context/context.hpp"
#include "qarvo_version.hpp"
#include "tests/app_shell/qarvo_process.hpp"
#include "tests/support/loopback.hpp"
#include "tests/ui_updater/devtools.hpp"
#include "tests/ui_updater/log_capture.hpp"
#include "ui_updater/store.hpp"

#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <regex>
#include <sstream>
#include <string>
#include <thread>

extern char** environ;

namespace qarvo::webview_host {
namespace {

namespace fs = std::filesystem;
namespace asio = boost::asio;
namespace beast = boost::beast;
using nlohmann::json;
using namespace std::chrono_literals;

// A command's standard output; its exit status in `status`.
std::string run(const std::string& command, int* status = nullptr) {
  std::string out;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) return out;
  char buffer[4096];
  while (auto n = std::fread(buffer, 1, sizeof buffer, pipe)) out.append(buffer, n);
  const int rc = ::pclose(pipe);
  if (status) *status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
  return out;
}

bool have(const std::string& program) { return !run("command -v " + program + " 2>/dev/null").empty(); }

// An Xvfb of our own on a display number nobody holds; stopped with the test.
class VirtualDisplay {
 public:
  explicit VirtualDisplay(const std::string& screen = "1600x1200x24") {
    for (int n = 140 + ::getpid() % 50; n < 240; ++n) {
      if (fs::exists("/tmp/.X" + std::to_string(n) + "-lock") || fs::exists("/tmp/.X11-unix/X" + std::to_string(n)))
        continue;
      const std::string display = ":" + std::to_string(n);
      std::vector<std::string> args = {"Xvfb", display, "-screen", "0", screen, "-nolisten", "tcp"};
      std::vector<char*> argv;
      for (auto& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      if (::posix_spawnp(&pid_, "Xvfb", nullptr, nullptr, argv.data(), environ) != 0) return;
      for (int i = 0; i < 100 && !fs::exists("/tmp/.X11-unix/X" + std::to_string(n)); ++i)
        std::this_thread::sleep_for(50ms);
      if (fs::exists("/tmp/.X11-unix/X" + std::to_string(n))) name_ = display;
      return;
    }
  }
  ~VirtualDisplay() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  const std::string& name() const { return name_; }

 private:
  pid_t pid_ = -1;
  std::string name_;
};

// One DevTools call on the page's own connection; its result.
json page_call(std::uint16_t port, const std::string& page_id, const std::string& method, const json& params) {
  asio::io_context io;
  beast::websocket::stream<asio::ip::tcp::socket> ws(io);
  ws.next_layer().connect({asio::ip::make_address("127.0.0.1"), port});
  ws.handshake("127.0.0.1:" + std::to_string(port), "/devtools/page/" + page_id);
  ws.read_message_max(64 << 20);
  ws.write(asio::buffer(json{{"id", 1}, {"method", method}, {"params", params}}.dump()));
  for (;;) {
    beast::flat_buffer buffer;
    ws.read(buffer);
    auto msg = json::parse(beast::buffers_to_string(buffer.data()));
    if (msg.value("id", 0) != 1) continue;
    ws.close(beast::websocket::close_code::normal);
    return msg.value("result", json::object());
  }
}

std::string base64_decode(const std::string& text) {
  std::string out;
  std::uint32_t acc = 0;
  int bits = 0;
  for (char c : text) {
    int v = c >= 'A' && c <= 'Z'   ? c - 'A'
            : c >= 'a' && c <= 'z' ? c - 'a' + 26
            : c >= '0' && c <= '9' ? c - '0' + 52
            : c == '+'             ? 62
            : c == '/'             ? 63
                                   : -1;
    if (v < 0) continue;
    acc = (acc << 6) | static_cast<std::uint32_t>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<char>((acc >> bits) & 0xFF));
    }
  }
  return out;
}

// "WxH+X+Y" of the largest top-level window on the display: the app's (nothing else runs there).
std::string chromium_window(const std::string& display) {
  const auto tree = run("DISPLAY=" + display + " xwininfo -root -children 2>/dev/null");
  // The browser names its windows by the app's class ("--class"), not its own.
  static const std::regex line(R"re(\)\s+(\d+)x(\d+)\+-?\d+\+-?\d+\s+\+(-?\d+)\+(-?\d+))re");
  std::string best;
  long best_area = 0;
  std::istringstream lines(tree);
  for (std::string l; std::getline(lines, l);) {
    std::smatch m;
    if (!std::regex_search(l, m, line)) continue;
    const long area = std::stol(m[1]) * std::stol(m[2]);
    if (area > best_area) {
      best_area = area;
      best = m[1].str() + "x" + m[2].str() + "+" + m[3].str() + "+" + m[4].str();
    }
  }
  return best;
}

TEST(AppWindow, TheDisplayShowsThePageAndNoBrowserInterface) {
  for (const char* tool : {"Xvfb", "xwininfo", "import", "compare"})
    if (!have(tool)) GTEST_SKIP() << tool << " is not installed (scripts/install-deps installs it)";
  VirtualDisplay display;
  ASSERT_FALSE(display.name().empty()) << "Xvfb did not start";

  // A page of one colour, served as an installed UI bundle, so every pixel is known.
  ui_updater::testing::TempDir tmp;
  const std::string version(build_version::kVersion);
  auto store = tmp.path / "roaming" / std::string(context::app_identifier()) / "hotswap";
  ui_updater::testing::make_bundle(store, "seq-4", ui_updater::testing::meta_of(4, true, version + "-ota.4", version),
                                   "<!doctype html><html><head><title>Window check</title></head>"
                                   "<body style=\"margin:0;background:#336699\">"
                                   "<form action=\"index.html\" method=\"get\">"
                                   "<input id=\"user\" name=\"user\" autocomplete=\"username\">"
                                   "<input id=\"pass\" name=\"pass\" type=\"password\" "
                                   "autocomplete=\"current-password\"><button>Sign in</button></form>"
                                   "</body></html>");
  ui_updater::testing::write_text(store / "current", "seq-4");
  const auto port = qarvo::testing::unused_loopback_port();
  qarvo::testing::QarvoProcess app(
      {"--child", "--instance=w"}, tmp.path / "local",
      {"APPDATA=" + (tmp.path / "roaming").string(), "HOME=" + tmp.path.string(), "DISPLAY=" + display.name(),
       "QARVO_WEBVIEW=", "QARVO_TEST_DEBUGGING_PORT=" + std::to_string(port)});

  std::optional<json> page;
  const auto until = std::chrono::steady_clock::now() + 60s;
  while (std::chrono::steady_clock::now() < until) {
    page = ui_updater::testing::app_page(port);
    if (page && page->value("title", "") == "Window check") break;
    app.wait_for_output("\x01", 200ms);
  }
  ASSERT_TRUE(page && page->value("title", "") == "Window check") << "no app page\n" << app.out();
  const auto id = page->value("id", "");

  // Bars come a moment after the window shows; the window has drawn once they would have.
  std::string window, previous;
  for (int i = 0; i < 30 && (window.empty() || window != previous); ++i) {
    app.wait_for_output("\x01", 500ms);
    previous = window;
    window = chromium_window(display.name());
  }
  app.wait_for_output("\x01", 3s);
  ASSERT_FALSE(window.empty()) << "no Chromium window on " << display.name();

  // The window's pixels against the page's own screenshot, with `when` in the failures.
  const auto compare_window = [&](const std::string& when) {
    const auto shot = page_call(port, id, "Page.captureScreenshot", {{"format", "png"}});
    ASSERT_TRUE(shot.contains("data")) << when << ": " << shot.dump();
    ui_updater::testing::write_text(tmp.path / "page.png", base64_decode(shot["data"].get<std::string>()));
    int status = 0;
    run("DISPLAY=" + display.name() + " import -window root -crop " + window + " +repage " +
            (tmp.path / "window.png").string(),
        &status);
    ASSERT_EQ(status, 0) << when << ": the X capture failed";

    const auto size = [&](const fs::path& png) { return run("identify -format '%wx%h' " + png.string()); };
    const auto window_size = window.substr(0, window.find('+'));
    EXPECT_EQ(size(tmp.path / "window.png"), window_size) << when;
    // A bar across the window takes its height from the page's.
    EXPECT_EQ(size(tmp.path / "page.png"), window_size) << when << ": the page does not fill the window";
    const auto differing = run("compare -metric AE -fuzz 2% " + (tmp.path / "window.png").string() + " " +
                               (tmp.path / "page.png").string() + " null: 2>&1");
    EXPECT_EQ(differing, "0") << when << ": pixels of the window that are not the page's";
  };
  compare_window("at start");

  // What a user does that makes a browser offer something over the page: signing in
  // through a password form (the offer to save the password) and a download (the
  // download bubble). Typed as keystrokes, as the password manager only keeps typed text.
  const auto type_into = [&](const std::string& field, const std::string& text) {
    page_call(port, id, "Runtime.evaluate", {{"expression", "document.getElementById('" + field + "').focus()"}});
    page_call(port, id, "Input.insertText", {{"text", text}});
  };
  type_into("user", "sam@example.com");
  type_into("pass", "correct horse battery");
  page_call(port, id, "Runtime.evaluate", {{"expression", "document.forms[0].requestSubmit()"}, {"userGesture", true}});
  std::string signed_in;
  for (int i = 0; i < 40 && !signed_in.starts_with("?user="); ++i) {
    app.wait_for_output("\x01", 250ms);
    auto at = page_call(port, id, "Runtime.evaluate", {{"expression", "location.search"}, {"returnByValue", true}});
    signed_in = at["result"].value("value", "");
  }
  EXPECT_TRUE(signed_in.starts_with("?user=")) << "the form was not sent: " << signed_in;
  page_call(port, id, "Runtime.evaluate",
            {{"expression",
              "const a = document.createElement('a'); a.href = URL.createObjectURL(new Blob(['saved']));"
              "a.download = 'saved.txt'; document.body.append(a); a.click(); a.remove();"},
             {"userGesture", true}});
  // Bubbles open a moment after what caused them.
  app.wait_for_output("\x01", 3s);
  compare_window("after a sign-in form and a download");

  app.signal(SIGTERM);
  EXPECT_EQ(app.wait_exit(), 0) << app.out();
}

// The app's window as the desktop sees it: the class a launcher's StartupWMClass and a
// taskbar know it by, an icon a window switcher can draw large, a place within a screen
// shorter than the window asks for, and a page that sees the display's mouse.
TEST(AppWindow, TheDesktopKnowsTheWindowByItsClassIconAndPlace) {
  for (const char* tool : {"Xvfb", "xwininfo", "xprop"})
    if (!have(tool)) GTEST_SKIP() << tool << " is not installed (scripts/install-deps installs it)";
  // 800 pixels tall: the window's 800 at any place but the very top would reach past it.
  VirtualDisplay display("1280x800x24");
  ASSERT_FALSE(display.name().empty()) << "Xvfb did not start";

  ui_updater::testing::TempDir tmp;
  const std::string version(build_version::kVersion);
  auto store = tmp.path / "roaming" / std::string(context::app_identifier()) / "hotswap";
  ui_updater::testing::make_bundle(store, "seq-4", ui_updater::testing::meta_of(4, true, version + "-ota.4", version),
                                   "<!doctype html><html><head><title>Window check</title></head><body></body></html>");
  ui_updater::testing::write_text(store / "current", "seq-4");
  const auto port = qarvo::testing::unused_loopback_port();
  qarvo::testing::QarvoProcess app(
      {"--child", "--instance=w"}, tmp.path / "local",
      {"APPDATA=" + (tmp.path / "roaming").string(), "HOME=" + tmp.path.string(), "DISPLAY=" + display.name(),
       "QARVO_WEBVIEW=", "QARVO_TEST_DEBUGGING_PORT=" + std::to_string(port)});
  std::optional<json> page;
  for (int i = 0; i < 300 && !(page && page->value("title", "") == "Window check"); ++i) {
    page = ui_updater::testing::app_page(port);
    app.wait_for_output("\x01", 200ms);
  }
  ASSERT_TRUE(page && page->value("title", "") == "Window check") << "no app page\n" << app.out();

  // The top-level window whose WM_CLASS names the app; its id, geometry and icon sizes.
  static const std::regex window_line(
      R"re((0x[0-9a-f]+) "[^"]*": \("([^"]*)" "([^"]*)"\)\s+(\d+)x(\d+)\+(-?\d+)\+(-?\d+))re");
  static const std::regex icon_line(R"(Icon \((\d+) x (\d+)\))");
  std::string id, instance, klass;
  int width = 0, height = 0, x = 0, y = 0, largest_icon = 0;
  for (int i = 0; i < 60; ++i) {
    const auto tree = run("DISPLAY=" + display.name() + " xwininfo -root -children 2>/dev/null");
    std::smatch m;
    for (auto it = std::sregex_iterator(tree.begin(), tree.end(), window_line); it != std::sregex_iterator(); ++it) {
      const auto w = std::stoi((*it)[4]), h = std::stoi((*it)[5]);
      if (w * h <= width * height) continue;  // the browser's small leader window bears the class too
      id = (*it)[1], instance = (*it)[2], klass = (*it)[3];
      width = w, height = h, x = std::stoi((*it)[6]), y = std::stoi((*it)[7]);
    }
    if (!id.empty()) {
      // The first picture's size only: xprop shows nothing of a property as large as the
      // app's whole icon set, which holds its largest picture first.
      const auto icons = run("DISPLAY=" + display.name() + " xprop -len 8 -id " + id + " _NET_WM_ICON 2>/dev/null");
      for (auto it = std::sregex_iterator(icons.begin(), icons.end(), icon_line); it != std::sregex_iterator(); ++it)
        largest_icon = std::max(largest_icon, std::min(std::stoi((*it)[1]), std::stoi((*it)[2])));
    }
    // The window takes its size a moment after it shows, and the icon after that.
    if (largest_icon >= 128 && height == 800) break;
    app.wait_for_output("\x01", 500ms);
  }
  ASSERT_FALSE(id.empty()) << "no app window on " << display.name();
  EXPECT_EQ(instance, "qarvo");
  EXPECT_EQ(klass, "qarvo");
  EXPECT_GE(largest_icon, 128) << "the window's largest icon";
  EXPECT_EQ(width, 1000);
  EXPECT_EQ(height, 800);
  EXPECT_GE(x, 0);
  EXPECT_GE(y, 0);
  EXPECT_LE(x + width, 1280);
  EXPECT_LE(y + height, 800) << "the window reaches past the bottom of the screen";

  // The page sees the display's mouse, so it lays out for a desktop user.
  const auto pointer =
      ui_updater::testing::evaluate(port, page->value("id", ""),
                                    "matchMedia('(hover: hover) and (pointer: fine)').matches && "
                                    "matchMedia('(any-hover: hover) and (any-pointer: fine)').matches");
  EXPECT_EQ(pointer.value, json(true)) << pointer.exception;

  app.signal(SIGTERM);
  EXPECT_EQ(app.wait_exit(), 0) << app.out();
}

}  // namespace
}  // namespace qarvo::webview_host
