#pragma once
// The web view engine on Chromium: one browser process per engine (per window set),
// driven over the DevTools protocol on a private pipe. Each shell web view is one
// browser page whose private schemes, init scripts, page messages, navigations,
// new windows and downloads the engine intercepts and hands to the shell.

#include "codec/result.hpp"
#include "shell/app.hpp"
#include "shell/permissions.hpp"
#include "webview_host/loopback.hpp"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace qarvo::webview_host {

using codec::fail;
using codec::Result;
using codec::Status;

struct WindowFeatures {
  bool has_size = false;
  double width = 0, height = 0;
  bool has_position = false;
  double left = 0, top = 0;
};

enum class NewWindowAnswer { allow = 0, deny = 2 };

// A file drag over a web view. Positions are physical pixels in the page's client
// area. The browser hands a page no file paths before the drop, so `paths` is only
// filled on drop.
struct DragDropEvent {
  enum class Kind { enter, over, drop, leave };
  Kind kind = Kind::enter;
  std::vector<std::filesystem::path> paths;
  double x = 0, y = 0;
};
enum class PageLoadEvent { started = 0, finished = 1 };

struct ChromiumOptions {
  std::filesystem::path executable = "/usr/lib/chromium/chromium";
  // The browser profile; it belongs inside the instance's data folder.
  std::filesystem::path user_data_dir;
  // Runs the browser without a window (CI, tests). Otherwise an app window opens.
  bool headless = false;
  // Where downloads land; empty: "Downloads" next to the profile.
  std::filesystem::path download_dir;
  // Software GL for a display without a GPU (CI under Xvfb).
  bool software_gl = false;
  // What a headless browser tells the page it is used with. It finds no pointing device
  // and would report none (no hover, no fine pointer), a device no user of this desktop
  // app has: the page then laid out for a phone. A window on a display reports the
  // display's own devices whatever this says.
  enum class HeadlessPointer { mouse, touch, none };
  HeadlessPointer headless_pointer = HeadlessPointer::mouse;
  // The app windows' class: X11's WM_CLASS (both parts for the first window), which the
  // desktop entry's StartupWMClass names; in a Wayland session the window opens through
  // Xwayland to carry it (default_chromium_options). Lower-case letters, digits and '-' only.
  std::string window_class = "qarvo";
  // The app windows' icon on X11 as PNG pictures, larger than the page's own 16 pixels;
  // none leaves the browser's.
  std::vector<std::vector<std::uint8_t>> window_icons;
  // Browser output; empty: discarded.
  std::filesystem::path log_path;
  std::vector<std::string> extra_args;
  // Media may play without a user gesture.
  bool autoplay = true;
  // Replaces the browser's user-agent text.
  std::optional<std::string> user_agent;
  // "http://host:port" or "socks5://host:port"; anything else is "Invalid proxy url".
  std::optional<std::string> proxy;
  // Private schemes served by the app's own listeners on 127.0.0.1 (see loopback.hpp).
  std::vector<LoopbackScheme> loopback_schemes;
  // Command bodies and byte answers of the ipc scheme through a listener of the engine's
  // own on 127.0.0.1 (webview_host/detail/command_listener.hpp) instead of the DevTools
  // pipe, which carries bytes as base64.
  bool loopback_commands = true;
  // Tests only: also open a DevTools TCP port on 127.0.0.1 (0: none).
  int test_debugging_port = 0;
  // Decides, for each web view's own private-scheme origins, the camera, microphone and
  // geolocation; what it allows is granted up front. Every other permission and origin
  // is denied, and without a policy nothing is granted: a permission left to the
  // browser would show its own prompt.
  shell::PermissionPolicy permission_policy;

  // Decides a top-level navigation; false cancels it and the page stays. Without one,
  // only the web view's own private-scheme origins may be loaded.
  std::function<bool(const std::string& url)> navigation_handler;
  // Called for a cancelled navigation to another site (for example to hand it to the desktop).
  std::function<void(const std::string& url)> open_external;
  // Decides a window a page opens. Without one, no window opens.
  std::function<NewWindowAnswer(const std::string& url, const WindowFeatures&)> new_window_handler;
  // A download starts; may change the file path; false cancels it. Without one every
  // download is allowed at its proposed path.
  std::function<bool(const std::string& url, std::filesystem::path& path)> download_started;
  // A download ended: its final path on success.
  std::function<void(const std::string& url, std::optional<std::filesystem::path> path, bool success)>
      download_completed;
  std::function<void(const std::string& label, const std::string& title)> title_changed;
  // File drags onto a web view. With one, dropped files never reach the page; drags of
  // text or links are left to the page and give no events.
  std::function<void(const std::string& label, const DragDropEvent&)> drag_drop;
  std::function<void(const std::string& label, PageLoadEvent, const std::string& url)> page_load;
};

// One web view as the engine sees it. Its window and profile operations are the
// shell's (shell::EnginePage). Those and the blocking helpers here wait for the
// browser, so they must not run where the browser waits for the app (inside a scheme
// handler) nor in the engine's own callbacks.
class ChromiumPage : public shell::EnginePage {
 public:
  virtual const std::string& label() const = 0;
  virtual std::string target_id() const = 0;
  // Runs `expression` in the top document and returns its value (promises awaited).
  virtual Result<shell::Json> evaluate(const std::string& expression,
                                       std::chrono::milliseconds limit = std::chrono::seconds(20)) = 0;
  virtual Result<shell::Bytes> capture_screenshot() = 0;
  virtual void navigate(const std::string& url) = 0;
  // A raw protocol command on this page's session (diagnostics and tests).
  virtual Result<shell::Json> call(const std::string& method, shell::Json params) = 0;
};

// The engine runs its handler callbacks (navigation, new window, downloads, title,
// load, drag and drop) on the window thread the app attaches (WebviewEngine::
// attach_window_thread); before that, on the engine's own thread.
class ChromiumEngine : public shell::WebviewEngine {
 public:
  virtual std::shared_ptr<ChromiumPage> page(const std::string& label) const = 0;
  virtual int browser_pid() const = 0;
  virtual bool browser_running() const = 0;
  // The browser's page targets: (url, type) of each, popups included.
  virtual std::vector<std::pair<std::string, std::string>> page_targets() = 0;
  // Last creation error, if a web view could not be made.
  virtual std::optional<std::string> last_error() const = 0;
};

// The options of an app instance: the profile in "webview" inside its data folder,
// downloads in the user's download folder, headless when there is no display.
ChromiumOptions default_chromium_options(const std::filesystem::path& data_dir);

// Starts the browser. Fails with "Could not find the webview runtime, make sure it is
// installed" when Chromium is missing.
Result<std::shared_ptr<ChromiumEngine>> make_chromium_engine(ChromiumOptions options);

// The script that defines the page's `window.ipc` on top of the engine's binding.
const std::string& ipc_script();

}  // namespace qarvo::webview_host
