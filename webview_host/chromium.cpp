// The browser itself: its launch and browser-wide set-up, the table that hands each
// DevTools event to its handler, and the end of every web view when it goes.

#include "webview_host/chromium.hpp"

#include "webview_host/detail/engine.hpp"

#include "platform/private_files.hpp"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <regex>

namespace qarvo::webview_host {

namespace detail {

namespace {

// Browser interface that no flag turns off: the offers to save a password or an address
// after the sign-in form, and the download bubble popping open over the page. Chromium
// reads them from the profile's preferences, which it merges with its own at start, so
// they are written in before each launch; whatever else is there stays.
void quiet_profile_preferences(const std::filesystem::path& profile) {
  const auto file = profile / "Default" / "Preferences";
  Json prefs = Json::object();
  if (auto text = platform::read_whole_file(file)) {
    prefs = Json::parse(*text, nullptr, false);
    // A file Chromium cannot read either: it starts over from defaults, and so do we.
    if (!prefs.is_object()) prefs = Json::object();
  }
  const Json quiet = {
      {"credentials_enable_service", false},
      {"credentials_enable_autosignin", false},
      {"profile", {{"password_manager_enabled", false}}},
      {"autofill", {{"profile_enabled", false}, {"credit_card_enabled", false}}},
      {"download_bubble", {{"partial_view_enabled", false}}},
      {"download", {{"prompt_for_download", false}}},
      {"translate", {{"enabled", false}}},
  };
  prefs.merge_patch(quiet);
  if (platform::create_private_dirs(file.parent_path()) == 0)
    static_cast<void>(platform::write_private_file(file, prefs.dump()));
}

}  // namespace

Status<> Engine::start() {
  std::error_code ec;
  if (options_.user_data_dir.empty()) return fail("the browser profile folder is not set");
  // The profile holds cookies and site data: only its owner may read it.
  if (auto why = platform::create_private_dirs_text(options_.user_data_dir); !why.empty())
    return fail("IO error: " + why);
  // Created when something is downloaded, not at every start.
  download_dir_ =
      options_.download_dir.empty() ? options_.user_data_dir.parent_path() / "Downloads" : options_.download_dir;
  download_dir_ = std::filesystem::absolute(download_dir_, ec);
  const auto profile = std::filesystem::absolute(options_.user_data_dir, ec);
  quiet_profile_preferences(profile);

  LaunchSpec spec;
  spec.executable = options_.executable.string();
  spec.log_path = options_.log_path.string();
  auto& a = spec.args;
  a = {"--remote-debugging-pipe",
       "--user-data-dir=" + profile.string(),
       "--disable-breakpad",
       "--disable-crash-reporter",
       "--no-first-run",
       "--no-default-browser-check",
       "--disable-background-networking",
       "--disable-component-update",
       "--disable-sync",
       "--password-store=basic",
       "--class=" + options_.window_class};
  // The sandbox needs an unprivileged user; as root Chromium refuses to start with it.
  // Chromium then warns about the flag in a bar across the app's window; --test-type is
  // what keeps its start-up bars away (the policy that does it is machine-wide).
  if (::geteuid() == 0) {
    a.push_back("--no-sandbox");
    a.push_back("--test-type");
  }
  // No browser interface over the app: no offer to restore pages after a crash, and no
  // offer to translate the page.
  a.push_back("--hide-crash-restore-bubble");
  // The window shows only the app's own pages, which use no extension or installed web
  // app: the extension system stays unloaded at every start.
  a.push_back("--disable-extensions");
  a.push_back("--disable-default-apps");
  a.push_back("--disable-component-extensions-with-background-pages");
  // Nothing of the browser's lands in the user's own browser folders: crash reports
  // stay in the profile, and GTK's settings are not written to the user's dconf cache.
  spec.env = {"BREAKPAD_DUMP_LOCATION=" + (profile / "Crash Reports").string(), "GSETTINGS_BACKEND=memory"};
  if (options_.software_gl) {
    a.push_back("--use-angle=swiftshader");
    a.push_back("--enable-unsafe-swiftshader");
  }
  if (options_.test_debugging_port > 0) {
    a.push_back("--remote-debugging-address=127.0.0.1");
    a.push_back("--remote-debugging-port=" + std::to_string(options_.test_debugging_port));
  }
  if (options_.autoplay) a.push_back("--autoplay-policy=no-user-gesture-required");
  if (options_.user_agent) a.push_back("--user-agent=" + *options_.user_agent);
  if (options_.proxy) {
    // Only a plain scheme, host and port: the value becomes a browser argument.
    static const std::regex proxy_form(R"(^(http|socks5)://[A-Za-z0-9.\-]+:[0-9]{1,5}$)");
    if (!std::regex_match(*options_.proxy, proxy_form)) return fail("Invalid proxy url");
    a.push_back("--proxy-server=" + *options_.proxy);
  }
  if (options_.loopback_commands) {
    // Without a listener the commands keep to the pipe, slower but whole.
    std::weak_ptr<Engine> weak = shared_from_this();
    auto listener = CommandListener::start([weak](LoopbackCall call, CommandListener::Answer answer) {
      if (auto self = weak.lock()) self->serve_loopback_call(std::move(call), std::move(answer));
      else answer(shell::SchemeResponse{503, {}, {}});
    });
    if (listener) commands_ = std::move(*listener);
  }
  // Loopback schemes need no flag: every "*.localhost" name resolves to loopback in the
  // browser already, and each request is sent on to the listener's port as it is paused
  // (interception.cpp). A resolver rule did the same, but Chromium warns about that flag
  // in a bar across the window.
  for (const auto& l : options_.loopback_schemes) {
    static const std::regex scheme_form(R"(^[a-z][a-z0-9-]*$)");
    if (!std::regex_match(l.scheme, scheme_form) || l.port == 0 || l.secret.empty())
      return fail("Invalid loopback scheme");
  }
  // Chromium reads only the last list of disabled features: the caller's join ours.
  // The omnibox popups are web pages of their own, loaded into a renderer at every start
  // (about 1.5 CPU-seconds and a process) though the app's window has no address bar.
  // With no address bar there is no search either: nothing to preconnect to the search
  // engine for, or to ask it about at start. The optimisation guide and the network time
  // service fetch hints and the time from Google for the browser's own features.
  // A spare renderer is kept warm for the next site a tab opens: the app's page stays on
  // its own site, and the rare second window waits for one renderer's start instead.
  std::string disabled =
      "Translate,WebUIOmniboxPopup,WebUIOmniboxAimPopup,WebUIOmniboxFullPopup,PreconnectToSearch,AimEnabled,"
      "OptimizationHints,NetworkTimeServiceQuerying,SpareRendererForSitePerProcess";
  for (const auto& x : options_.extra_args) {
    constexpr std::string_view kDisable = "--disable-features=";
    if (x.starts_with(kDisable)) disabled += "," + x.substr(kDisable.size());
    else a.push_back(x);
  }
  a.push_back("--disable-features=" + disabled);
  if (options_.headless) {
    a.push_back("--headless=new");
    // Blink's pointer and hover types: none 1, coarse 2, fine 4; hover none 1, hover 2.
    if (options_.headless_pointer == ChromiumOptions::HeadlessPointer::touch) {
      a.push_back(
          "--blink-settings=primaryPointerType=2,availablePointerTypes=2,primaryHoverType=1,"
          "availableHoverTypes=1");
      a.push_back("--touch-events=enabled");
    } else if (options_.headless_pointer == ChromiumOptions::HeadlessPointer::mouse) {
      a.push_back(
          "--blink-settings=primaryPointerType=4,availablePointerTypes=4,primaryHoverType=2,"
          "availableHoverTypes=2");
    }
    a.push_back(start_url(""));
  } else {
    static const std::regex class_form(R"(^[a-z0-9][a-z0-9-]*$)");
    if (!std::regex_match(options_.window_class, class_form)) return fail("Invalid window class");
    // The browser names an app window's WM_CLASS instance after its start address's path
    // (its characters unsafe in a file name made '_', then '_' trimmed); "--class" names
    // only the other part. A start page with the class as its whole path gives the window
    // the class on both, so a launcher's StartupWMClass finds it and a taskbar groups it.
    // The content after '?' is a blank text page, gone once the first web view loads.
    a.push_back("--app=data:" + options_.window_class + "?,");
  }

  std::weak_ptr<Engine> weak = shared_from_this();
  auto launched = BrowserProcess::launch(
      spec,
      [weak](const Json& msg) {
        if (auto self = weak.lock()) self->on_event(msg);
      },
      [weak] {
        if (auto self = weak.lock()) self->on_exit();
      });
  if (!launched) return fail(launched.error());
  browser_ = std::move(*launched);
  if (!options_.headless && !options_.window_icons.empty()) {
    window_icon_ = platform::WindowIconKeeper::start(browser_->pid(), options_.window_class);
    if (window_icon_) window_icon_->set(options_.window_icons);
  }

  auto v = browser_->call("Browser.getVersion", Json::object());
  if (!v) return fail("WebView2 error: " + v.error());
  auto product = v->value("product", std::string());
  auto slash = product.find('/');
  version_ = slash == std::string::npos ? product : product.substr(slash + 1);

  // Browser-wide: new windows arrive paused so they can be decided before they load.
  browser_->send("Target.setDiscoverTargets", {{"discover", true}});
  browser_->send("Target.setAutoAttach", {{"autoAttach", true}, {"waitForDebuggerOnStart", true}, {"flatten", true}});
  deny_all_permissions();
  auto d =
      browser_->call("Browser.setDownloadBehavior",
                     {{"behavior", "allowAndName"}, {"downloadPath", download_dir_.string()}, {"eventsEnabled", true}});
  if (!d) return fail("WebView2 error: " + d.error());
  return codec::Done{};
}

const std::unordered_map<std::string_view, Engine::Route>& Engine::routes() {
  static const std::unordered_map<std::string_view, Route> table = {
      // The browser's own events, and those of sessions not yet (or no longer) known.
      {"Target.attachedToTarget", {false, &Engine::on_attached}},
      {"Target.targetDestroyed", {false, &Engine::on_target_destroyed}},
      {"Target.detachedFromTarget", {false, &Engine::on_detached}},
      {"Browser.downloadWillBegin", {false, &Engine::on_download_begin}},
      {"Browser.downloadProgress", {false, &Engine::on_download_progress}},
      // A web view's page, frame or popup.
      {"Fetch.requestPaused", {true, &Engine::on_request_paused}},
      {"Runtime.executionContextCreated", {true, &Engine::on_context_created}},
      {"Runtime.executionContextDestroyed", {true, &Engine::on_context_destroyed}},
      {"Runtime.executionContextsCleared", {true, &Engine::on_contexts_cleared}},
      {"Runtime.bindingCalled", {true, &Engine::on_binding_called}},
      {"Page.frameNavigated", {true, &Engine::on_frame_navigated}},
      {"Page.frameStartedLoading", {true, &Engine::on_frame_started_loading}},
      {"Page.loadEventFired", {true, &Engine::on_load_event_fired}},
      {"Page.windowOpen", {true, &Engine::on_window_open}},
      {"Inspector.targetCrashed", {true, &Engine::on_target_crashed}},
  };
  return table;
}

void Engine::on_event(const Json& msg) {
  auto route = routes().find(msg.value("method", std::string()));
  if (route == routes().end()) return;
  const auto& params = msg.contains("params") ? msg["params"] : Json::object();
  auto session_id = msg.value("sessionId", std::string());
  Event event{params, session_id, nullptr, nullptr};
  if (route->second.page_event) {
    if (session_id.empty()) return;
    event.session = session(session_id);
    if (!event.session) return;
    event.page = event.session->page.lock();
    if (!event.page) return;
  }
  (this->*route->second.handle)(event);
}

void Engine::on_exit() {
  // The pipe closed: the user closed the window or the browser died. Either way every
  // web view of this browser is gone.
  std::vector<std::shared_ptr<Page>> pages;
  std::shared_ptr<BrowserProcess> browser;
  {
    std::lock_guard lock(mu_);
    pages = pages_;
    sessions_.clear();
    browser = browser_;
  }
  auto failure = browser ? browser->failure() : std::nullopt;
  bool open = std::any_of(pages.begin(), pages.end(), [](const auto& p) { return !p->is_closed(); });
  if (failure && open) std::fprintf(stderr, "qarvo: the browser ended unexpectedly (%s)\n", failure->c_str());
  for (auto& p : pages) p->ended(failure);
}

void Engine::on_window_thread(std::function<void()> fn) {
  std::function<void(std::function<void()>)> post;
  {
    std::lock_guard lock(mu_);
    post = window_thread_;
  }
  if (post) post(std::move(fn));
  else fn();
}

}  // namespace detail

Result<std::shared_ptr<ChromiumEngine>> make_chromium_engine(ChromiumOptions options) {
  auto engine = std::make_shared<detail::Engine>(std::move(options));
  auto started = engine->start();
  if (!started) return fail(started.error());
  return std::shared_ptr<ChromiumEngine>(engine);
}

const std::string& ipc_script() { return detail::kIpcScript; }

ChromiumOptions default_chromium_options(const std::filesystem::path& data_dir) {
  ChromiumOptions o;
  o.user_data_dir = data_dir / "webview";
  auto env = [](const char* name) {
    const char* v = std::getenv(name);
    return v && *v ? std::string(v) : std::string();
  };
  o.headless = env("DISPLAY").empty() && env("WAYLAND_DISPLAY").empty();
  // "--class" names a window on X11 and is the Wayland app id of the browser's own windows,
  // but a Wayland app window's id is the browser's own make ("chrome-<page>-<profile>"),
  // which no flag changes: the desktop would know the window by no entry and show no icon
  // of the app's. In a Wayland session that also offers X (Xwayland), the window opens
  // there, carrying the class "qarvo" and the app's icon as on an X11 desktop.
  if (!env("WAYLAND_DISPLAY").empty() && !env("DISPLAY").empty()) o.extra_args.push_back("--ozone-platform=x11");
  // End-to-end tests attach to the app's own browser; the port exists only when such a
  // test asks for it, and only on the loopback address.
  if (auto port = env("QARVO_TEST_DEBUGGING_PORT");
      !port.empty() && port.size() <= 5 &&
      std::all_of(port.begin(), port.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    int n = std::stoi(port);
    if (n > 0 && n <= 65535) o.test_debugging_port = n;
  }
  // Those tests record and film without hardware: the browser's own stand-in camera and
  // microphone (a test pattern and a tone), under the same permission policy as real ones.
  if (env("QARVO_TEST_FAKE_MEDIA_DEVICES") == "1") o.extra_args.push_back("--use-fake-device-for-media-stream");
  // A test about touch use sees the headless page as on a touch screen, and one about a
  // browser that finds no pointing device as reporting none; every other run as a desktop
  // user with a mouse.
  if (const auto pointer = env("QARVO_TEST_POINTER"); pointer == "touch")
    o.headless_pointer = ChromiumOptions::HeadlessPointer::touch;
  else if (pointer == "none") o.headless_pointer = ChromiumOptions::HeadlessPointer::none;
  auto downloads = env("XDG_DOWNLOAD_DIR");
  if (downloads.empty() && !env("HOME").empty()) downloads = env("HOME") + "/Downloads";
  o.download_dir = downloads.empty() ? data_dir / "downloads" : std::filesystem::path(downloads);
  return o;
}

}  // namespace qarvo::webview_host
