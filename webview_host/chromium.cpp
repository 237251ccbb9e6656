#include "webview_host/chromium.hpp"

#include "webview_host/detail/browser_process.hpp"
#include "webview_host/schemes.hpp"

#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <regex>
#include <set>

namespace qarvo::webview_host {

namespace {

using detail::BrowserProcess;
using shell::Json;

constexpr const char* kIpcBinding = "__qarvo_ipc";
constexpr const char* kTitleBinding = "__qarvo_title";
constexpr const char* kDragBinding = "__qarvo_drag";

// Takes file drags away from the page (capture phase on the window, before any page
// listener) and reports them over the drag binding. Dropped File objects are kept
// under a registry symbol so the host can ask the browser for their paths.
const std::string kDragScript =
    "(()=>{const b=globalThis.__qarvo_drag;try{delete globalThis.__qarvo_drag;}catch(e){}"
    "if(typeof b!=='function'||window!==window.top)return;"
    "const store=new Map();let next=1,depth=0,files=false;"
    "Object.defineProperty(globalThis,Symbol.for('qarvo.drop'),{value:t=>{const f=store.get(t);store.delete(t);"
    "return f;}});"
    "const isFiles=e=>!!e.dataTransfer&&Array.from(e.dataTransfer.types||[]).includes('Files');"
    "const pos=e=>({x:Math.round(e.clientX*devicePixelRatio),y:Math.round(e.clientY*devicePixelRatio)});"
    "const send=(kind,e,extra)=>b(JSON.stringify(Object.assign({kind},e?pos(e):{},extra||{})));"
    "addEventListener('dragenter',e=>{if(depth++===0){files=isFiles(e);if(files)send('enter',e);}"
    "if(files){e.preventDefault();e.stopImmediatePropagation();e.dataTransfer.dropEffect='copy';}},true);"
    "addEventListener('dragover',e=>{if(!files)return;e.preventDefault();e.stopImmediatePropagation();"
    "e.dataTransfer.dropEffect='copy';send('over',e);},true);"
    "addEventListener('dragleave',e=>{if(depth>0&&--depth===0&&files){e.stopImmediatePropagation();send('leave');}},"
    "true);"
    "addEventListener('drop',e=>{const was=files;depth=0;files=false;if(!was)return;e.preventDefault();"
    "e.stopImmediatePropagation();const t=next++;store.set(t,Array.from(e.dataTransfer.files||[]));"
    "send('drop',e,{token:t});},true);"
    "})();";

// Every permission the browser knows by name; all are denied unless granted to the
// app's origin, since a permission left at "prompt" would show the browser's own UI.
constexpr const char* kPermissionNames[] = {
    "geolocation", "notifications", "midi", "camera", "microphone", "background-sync",
    "persistent-storage", "ambient-light-sensor", "accelerometer", "gyroscope", "magnetometer",
    "clipboard-read", "clipboard-write", "payment-handler", "idle-detection", "periodic-background-sync",
    "screen-wake-lock", "nfc", "storage-access", "window-management", "local-fonts", "display-capture",
    "speaker-selection", "keyboard-lock", "pointer-lock", "captured-surface-control", "loopback-network",
    "local-network-access",
};

std::string url_escape_data(std::string_view text) {
  std::string out;
  for (unsigned char c : text) {
    if (std::isalnum(c) || c == '<' || c == '>' || c == '/' || c == '-' || c == '_' || c == '.') {
      out += static_cast<char>(c);
    } else {
      char buf[4];
      std::snprintf(buf, sizeof buf, "%%%02X", c);
      out += buf;
    }
  }
  return out;
}

std::string start_url(const std::string& title) {
  return "data:text/html," + url_escape_data("<title>" + (title.empty() ? std::string("Qarvo") : title) + "</title>");
}

bool is_local_document(const std::string& url) {
  return url.starts_with("data:") || url.starts_with("about:") || url.starts_with("blob:");
}

// The file name a download may take: no directories, no dot names, never empty.
std::string safe_file_name(std::string name) {
  if (auto slash = name.find_last_of("/\\"); slash != std::string::npos) name = name.substr(slash + 1);
  name.erase(std::remove_if(name.begin(), name.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20; }),
             name.end());
  if (name.empty() || name == "." || name == "..") name = "download";
  return name;
}

std::filesystem::path unused_path(const std::filesystem::path& wanted) {
  std::error_code ec;
  if (!std::filesystem::exists(wanted, ec)) return wanted;
  auto stem = wanted.stem().string();
  auto ext = wanted.extension().string();
  for (int i = 1; i < 10000; ++i) {
    auto p = wanted.parent_path() / (stem + " (" + std::to_string(i) + ")" + ext);
    if (!std::filesystem::exists(p, ec)) return p;
  }
  return wanted;
}

class Engine;

Status<> done(const Result<Json>& r);

struct ContextInfo {
  std::string origin;
  std::string frame_id;
  bool is_default = false;
};

class Page;

// One DevTools session: a web view's page, an out-of-process frame inside it, or a popup.
struct Session {
  enum class Kind { page, frame, popup };
  Kind kind = Kind::page;
  std::string id;
  std::string target_id;
  std::weak_ptr<Page> page;
  std::map<std::string, std::string> frame_origins;
  std::map<int, ContextInfo> contexts;
  bool decided = false;  // popups: the new-window decision was made
};

class Page final : public ChromiumPage, public std::enable_shared_from_this<Page> {
 public:
  Page(std::weak_ptr<Engine> engine, shell::WebviewSpec spec, std::shared_ptr<shell::WebviewHost> host)
      : engine_(std::move(engine)), spec_(std::move(spec)), host_(std::move(host)) {}

  const std::string& label() const override { return spec_.label; }
  std::string target_id() const override {
    std::lock_guard lock(mu_);
    return target_id_;
  }
  void deliver(const Json& message) override { evaluate_script(shell::page_delivery_script(message)); }
  void evaluate_script(const std::string& script) override;
  void set_title(const std::string& title) override {
    evaluate_script("document.title=" + Json(title).dump(-1, ' ', true, Json::error_handler_t::replace) + ";");
  }
  void close() override;
  Result<Json> evaluate(const std::string& expression, std::chrono::milliseconds limit) override;
  Result<shell::Bytes> capture_screenshot() override;
  void navigate(const std::string& url) override;
  Result<Json> call(const std::string& method, Json params) override;
  Status<> set_bounds(Bounds bounds) override;
  Result<Bounds> bounds() override;
  Status<> set_visible(bool visible) override;
  Status<> set_zoom(double factor) override {
    return done(call("Emulation.setPageScaleFactor", {{"pageScaleFactor", factor}}));
  }
  Status<> focus() override { return done(call("Page.bringToFront", Json::object())); }
  Status<> reload() override { return done(call("Page.reload", Json::object())); }
  Status<> clear_all_browsing_data() override;
  Status<> print() override {
    evaluate_script("window.print()");
    return codec::Done{};
  }
  Status<> set_background_colour(std::uint8_t r, std::uint8_t g, std::uint8_t b, std::uint8_t a) override {
    // Only fully transparent stays transparent; any other alpha is opaque.
    return done(call("Emulation.setDefaultBackgroundColorOverride",
                     {{"color", {{"r", r}, {"g", g}, {"b", b}, {"a", a == 0 ? 0.0 : 1.0}}}}));
  }
  Status<> set_colour_scheme(ColourScheme scheme) override {
    std::string value = scheme == ColourScheme::dark ? "dark" : scheme == ColourScheme::light ? "light" : "";
    return done(call("Emulation.setEmulatedMedia",
                     {{"features", Json::array({{{"name", "prefers-color-scheme"}, {"value", value}}})}}));
  }
  Result<std::vector<Cookie>> cookies(std::optional<std::string> url) override;
  Status<> set_cookie(const Cookie& cookie) override;
  Status<> delete_cookie(const Cookie& cookie) override;

  const shell::WebviewSpec& spec() const { return spec_; }
  const std::shared_ptr<shell::WebviewHost>& host() const { return host_; }
  void attach(std::string session, std::string target) {
    std::lock_guard lock(mu_);
    session_ = std::move(session);
    target_id_ = std::move(target);
  }
  // A browser-level command (no page session); its failure carries the web view's error text.
  Result<Json> browser_call(const std::string& method, Json params);
  // The browser window that shows this page: its id and bounds.
  Result<Json> window();
  Status<> set_window_bounds(Json bounds);
  std::string session() const {
    std::lock_guard lock(mu_);
    return session_;
  }
  void set_url(std::string url) {
    std::lock_guard lock(mu_);
    url_ = std::move(url);
  }
  std::string url() const override {
    std::lock_guard lock(mu_);
    return url_;
  }
  // Reports the end once, however many ways the engine learns of it.
  void closed() {
    if (closed_.exchange(true)) return;
    host_->on_closed();
  }
  bool is_closed() const { return closed_; }
  std::string last_title;

 private:
  std::weak_ptr<Engine> engine_;
  shell::WebviewSpec spec_;
  std::shared_ptr<shell::WebviewHost> host_;
  mutable std::mutex mu_;
  std::string session_;
  std::string target_id_;
  std::string url_;
  std::atomic<bool> closed_{false};
};

class Engine final : public ChromiumEngine, public std::enable_shared_from_this<Engine> {
 public:
  explicit Engine(ChromiumOptions options) : options_(std::move(options)) {}
  ~Engine() override {
    if (browser_) browser_->shutdown();
  }

  Status<> start();

  std::shared_ptr<shell::EnginePage> create_webview(const shell::WebviewSpec& spec,
                                                    std::shared_ptr<shell::WebviewHost> host) override;
  std::string version() const override { return version_; }
  void set_window_thread(std::function<void(std::function<void()>)> post) override {
    std::lock_guard lock(mu_);
    window_thread_ = std::move(post);
  }
  std::shared_ptr<ChromiumPage> page(const std::string& label) const override {
    std::lock_guard lock(mu_);
    for (const auto& p : pages_)
      if (p->label() == label) return p;
    return nullptr;
  }
  int browser_pid() const override { return browser_ ? browser_->pid() : -1; }
  bool browser_running() const override { return browser_ && browser_->running(); }
  std::vector<std::pair<std::string, std::string>> page_targets() override;
  std::optional<std::string> last_error() const override {
    std::lock_guard lock(mu_);
    return last_error_;
  }

  BrowserProcess& browser() { return *browser_; }

 private:
  void on_event(const Json& msg);
  void on_exit();
  void on_window_thread(std::function<void()> fn) {
    std::function<void(std::function<void()>)> post;
    {
      std::lock_guard lock(mu_);
      post = window_thread_;
    }
    if (post) post(std::move(fn));
    else fn();
  }
  std::shared_ptr<Session> session(const std::string& id) {
    std::lock_guard lock(mu_);
    auto it = sessions_.find(id);
    return it == sessions_.end() ? nullptr : it->second;
  }
  // Installs scripts, bindings and interception on a session, in order, pipelined.
  void setup_session(const std::string& session, const shell::WebviewSpec& spec, bool documents,
                     std::vector<std::shared_ptr<std::promise<BrowserProcess::Reply>>>* replies);
  void on_attached(const Json& params, const std::string& parent_session);
  void on_request_paused(const std::shared_ptr<Session>& s, const Json& params);
  void serve_scheme(const std::shared_ptr<Session>& s, const std::shared_ptr<Page>& page, const std::string& scheme,
                    const Json& params);
  void decide_navigation(const std::shared_ptr<Session>& s, const std::shared_ptr<Page>& page, const Json& params);
  void decide_popup(const std::shared_ptr<Session>& s, const std::shared_ptr<Page>& page, const Json& params);
  void continue_request(const std::string& session, const std::string& request_id) {
    browser_->send("Fetch.continueRequest", {{"requestId", request_id}}, session);
  }
  void cancel_navigation(const std::string& session, const std::string& request_id) {
    // A 204 leaves the current document in place; failing the request would replace it with an error page.
    browser_->send("Fetch.fulfillRequest", {{"requestId", request_id}, {"responseCode", 204}}, session);
  }
  bool default_navigation_allowed(const Page& page, const std::string& url) const {
    return is_local_document(url) || scheme_of(url, page.spec().schemes).has_value();
  }
  void report_title(const std::shared_ptr<Page>& page, const std::string& title);
  void on_drag(const std::shared_ptr<Session>& s, const std::shared_ptr<Page>& page, int context,
               const std::string& payload);
  void report_drag(const std::shared_ptr<Page>& page, DragDropEvent event) {
    auto cb = options_.drag_drop;
    auto label = page->label();
    on_window_thread([cb, label, event = std::move(event)] { cb(label, event); });
  }
  void on_download_begin(const Json& params);
  void on_download_progress(const Json& params);

  ChromiumOptions options_;
  std::shared_ptr<BrowserProcess> browser_;
  std::string version_;
  std::filesystem::path download_dir_;

  mutable std::mutex mu_;
  std::function<void(std::function<void()>)> window_thread_;
  std::vector<std::shared_ptr<Page>> pages_;
  std::map<std::string, std::shared_ptr<Session>> sessions_;
  std::set<std::string> claimed_targets_;
  std::optional<std::string> last_error_;
  struct Download {
    std::string url;
    std::filesystem::path path;
  };
  std::map<std::string, Download> downloads_;
  std::map<std::string, WindowFeatures> window_features_;  // by url, from the opener's windowOpen
};

// ---------------------------------------------------------------- Page

void Page::evaluate_script(const std::string& script) {
  auto engine = engine_.lock();
  auto s = session();
  if (!engine || s.empty() || closed_) return;
  engine->browser().send("Runtime.evaluate", {{"expression", script}}, s);
}

void Page::close() {
  auto engine = engine_.lock();
  auto t = target_id();
  if (!engine || t.empty()) return;
  engine->browser().send("Target.closeTarget", {{"targetId", t}});
}

void Page::navigate(const std::string& url) {
  auto engine = engine_.lock();
  auto s = session();
  if (!engine || s.empty()) return;
  engine->browser().send("Page.navigate", {{"url", url}}, s);
}

Result<Json> Page::evaluate(const std::string& expression, std::chrono::milliseconds limit) {
  auto engine = engine_.lock();
  if (!engine) return fail("the engine is gone");
  auto r = engine->browser().call(
      "Runtime.evaluate",
      {{"expression", expression}, {"awaitPromise", true}, {"returnByValue", true}, {"userGesture", true}}, session(),
      limit);
  if (!r) return fail(r.error());
  if (r->contains("exceptionDetails")) {
    const auto& d = (*r)["exceptionDetails"];
    std::string text = d.value("text", std::string("exception"));
    if (d.contains("exception") && d["exception"].contains("description"))
      text += ": " + d["exception"]["description"].get<std::string>();
    return fail(text);
  }
  return (*r)["result"].value("value", Json());
}

Result<Json> Page::call(const std::string& method, Json params) {
  auto engine = engine_.lock();
  if (!engine) return fail("the engine is gone");
  auto r = engine->browser().call(method, std::move(params), session());
  if (!r) return fail(r.error());
  return std::move(*r);
}

Status<> done(const Result<Json>& r) {
  if (!r) return fail("WebView2 error: " + r.error());
  return codec::Done{};
}

Result<Json> Page::browser_call(const std::string& method, Json params) {
  auto engine = engine_.lock();
  if (!engine) return fail("the engine is gone");
  auto r = engine->browser().call(method, std::move(params));
  if (!r) return fail("WebView2 error: " + r.error());
  return std::move(*r);
}

Result<Json> Page::window() { return browser_call("Browser.getWindowForTarget", {{"targetId", target_id()}}); }

Status<> Page::set_window_bounds(Json bounds) {
  auto w = window();
  if (!w) return fail(w.error());
  auto r = browser_call("Browser.setWindowBounds", {{"windowId", (*w)["windowId"]}, {"bounds", std::move(bounds)}});
  if (!r) return fail(r.error());
  return codec::Done{};
}

Result<Bounds> Page::bounds() {
  auto w = window();
  if (!w) return fail(w.error());
  const auto& b = (*w)["bounds"];
  return Bounds{b.value("left", 0), b.value("top", 0), b.value("width", 0), b.value("height", 0)};
}

Status<> Page::set_bounds(Bounds bounds) {
  return set_window_bounds({{"left", bounds.x}, {"top", bounds.y}, {"width", bounds.width}, {"height", bounds.height}});
}

Status<> Page::set_visible(bool visible) {
  return set_window_bounds({{"windowState", visible ? "normal" : "minimized"}});
}

Status<> Page::clear_all_browsing_data() {
  auto engine = engine_.lock();
  if (!engine) return fail("the engine is gone");
  auto& b = engine->browser();
  if (auto r = b.call("Network.clearBrowserCache", Json::object(), session()); !r) return done(r);
  if (auto r = b.call("Storage.clearCookies", Json::object()); !r) return done(r);
  for (const auto& scheme : spec_.schemes) {
    auto r = b.call("Storage.clearDataForOrigin",
                    {{"origin", "http://" + scheme + ".localhost"}, {"storageTypes", "all"}},
                    session());
    if (!r) return done(r);
  }
  return codec::Done{};
}

namespace {

Cookie cookie_from(const Json& c) {
  Cookie out;
  out.name = c.value("name", std::string());
  out.value = c.value("value", std::string());
  out.domain = c.value("domain", std::string());
  out.path = c.value("path", std::string());
  out.secure = c.value("secure", false);
  out.http_only = c.value("httpOnly", false);
  auto same = c.value("sameSite", std::string());
  out.same_site = same == "Lax" ? "lax" : same == "Strict" ? "strict" : "none";
  double expires = c.value("expires", -1.0);
  if (!c.value("session", false) && expires >= 0 && expires < 253402300800.0)
    out.expires = static_cast<std::int64_t>(expires);
  return out;
}

Json cookie_params(const Cookie& c, bool for_delete) {
  Json p = {{"name", c.name}};
  auto domain = c.domain.value_or("");
  if (domain.starts_with('.')) domain.erase(0, 1);
  if (!domain.empty()) p["domain"] = domain;
  if (c.path) p["path"] = *c.path;
  if (for_delete) return p;
  p["value"] = c.value;
  if (c.max_age) {
    p["expires"] = static_cast<double>(std::chrono::duration_cast<std::chrono::seconds>(
                                           std::chrono::system_clock::now().time_since_epoch())
                                           .count() +
                                       *c.max_age);
  } else if (c.expires) {
    p["expires"] = static_cast<double>(*c.expires);
  }
  if (c.http_only) p["httpOnly"] = *c.http_only;
  if (c.secure) p["secure"] = *c.secure;
  if (c.same_site) p["sameSite"] = *c.same_site == "strict" ? "Strict" : *c.same_site == "lax" ? "Lax" : "None";
  return p;
}

}  // namespace

Result<std::vector<Cookie>> Page::cookies(std::optional<std::string> url) {
  Json params = Json::object();
  if (url) params["urls"] = Json::array({*url});
  auto r = call(url ? "Network.getCookies" : "Storage.getCookies", params);
  if (!url && !r) r = call("Network.getAllCookies", Json::object());
  if (!r) return fail("WebView2 error: " + r.error());
  std::vector<Cookie> out;
  for (const auto& c : (*r)["cookies"]) out.push_back(cookie_from(c));
  return out;
}

Status<> Page::set_cookie(const Cookie& cookie) {
  auto p = cookie_params(cookie, false);
  // A cookie without a domain belongs to the page's own address.
  if (!p.contains("domain")) p["url"] = url();
  auto r = call("Network.setCookie", p);
  if (!r) return fail("WebView2 error: " + r.error());
  if (!r->value("success", true)) return fail("WebView2 error: the cookie was refused");
  return codec::Done{};
}

Status<> Page::delete_cookie(const Cookie& cookie) {
  auto p = cookie_params(cookie, true);
  if (!p.contains("domain")) p["url"] = url();
  return done(call("Network.deleteCookies", p));
}

Result<shell::Bytes> Page::capture_screenshot() {
  auto engine = engine_.lock();
  if (!engine) return fail("the engine is gone");
  // A page that was never brought to the front may have no surface to capture yet.
  engine->browser().send("Page.bringToFront", Json::object(), session());
  // Now and then the browser leaves a fresh page's capture unanswered for good while the
  // next one is answered at once, so each attempt gets a few seconds, not the whole call limit.
  constexpr auto kAttempt = std::chrono::seconds(5);
  auto r = engine->browser().call("Page.captureScreenshot", {{"format", "png"}}, session(), kAttempt);
  for (int i = 0; i < 10 && !r; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    r = engine->browser().call("Page.captureScreenshot", {{"format", "png"}}, session(), kAttempt);
  }
  if (!r) return fail(r.error());
  auto bytes = base64_decode(r->value("data", std::string()));
  if (!bytes) return fail("the screenshot is not base64");
  return std::move(*bytes);
}

// ---------------------------------------------------------------- Engine

const std::string kIpcScript =
    "(()=>{const b=globalThis.__qarvo_ipc,t=globalThis.__qarvo_title;"
    "try{delete globalThis.__qarvo_ipc;delete globalThis.__qarvo_title;}catch(e){}"
    "if(typeof b==='function'&&!('ipc' in window))"
    "Object.defineProperty(window,'ipc',{value:Object.freeze({postMessage:s=>{if(typeof s==='string')b(s);}})});"
    "if(typeof t==='function'&&window===window.top){let last;const report=()=>{const v=document.title;"
    "if(v!==last){last=v;t(v);}};const watch=()=>{report();new MutationObserver(report).observe("
    "document.documentElement||document,{subtree:true,childList:true,characterData:true});};"
    "if(document.documentElement)watch();else document.addEventListener('DOMContentLoaded',watch,{once:true});}"
    "})();";

Status<> Engine::start() {
  std::error_code ec;
  if (options_.user_data_dir.empty()) return fail("the browser profile folder is not set");
  std::filesystem::create_directories(options_.user_data_dir, ec);
  if (ec) return fail("IO error: " + ec.message());
  download_dir_ = options_.download_dir.empty() ? options_.user_data_dir.parent_path() / "Downloads"
                                                : options_.download_dir;
  std::filesystem::create_directories(download_dir_, ec);
  download_dir_ = std::filesystem::absolute(download_dir_, ec);

  detail::LaunchSpec spec;
  spec.executable = options_.executable.string();
  spec.log_path = options_.log_path.string();
  auto& a = spec.args;
  a = {"--remote-debugging-pipe",
       "--user-data-dir=" + std::filesystem::absolute(options_.user_data_dir, ec).string(),
       "--no-first-run",
       "--no-default-browser-check",
       "--disable-background-networking",
       "--disable-component-update",
       "--disable-sync",
       "--password-store=basic",
       "--class=" + options_.window_class};
  // The sandbox needs an unprivileged user; as root Chromium refuses to start with it.
  if (::geteuid() == 0) a.push_back("--no-sandbox");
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
  for (const auto& x : options_.extra_args) a.push_back(x);
  if (options_.headless) {
    a.push_back("--headless=new");
    a.push_back(start_url(""));
  } else {
    a.push_back("--app=" + start_url(""));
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

  auto v = browser_->call("Browser.getVersion", Json::object());
  if (!v) return fail("WebView2 error: " + v.error());
  auto product = v->value("product", std::string());
  auto slash = product.find('/');
  version_ = slash == std::string::npos ? product : product.substr(slash + 1);

  // Browser-wide: new windows arrive paused so they can be decided before they load.
  browser_->send("Target.setDiscoverTargets", {{"discover", true}});
  browser_->send("Target.setAutoAttach", {{"autoAttach", true}, {"waitForDebuggerOnStart", true}, {"flatten", true}});
  for (const char* name : kPermissionNames)
    browser_->send("Browser.setPermission", {{"permission", {{"name", name}}}, {"setting", "denied"}});
  auto d = browser_->call("Browser.setDownloadBehavior", {{"behavior", "allowAndName"},
                                                          {"downloadPath", download_dir_.string()},
                                                          {"eventsEnabled", true}});
  if (!d) return fail("WebView2 error: " + d.error());
  return codec::Done{};
}

void Engine::setup_session(const std::string& session, const shell::WebviewSpec& spec, bool documents,
                           std::vector<std::shared_ptr<std::promise<BrowserProcess::Reply>>>* replies) {
  auto send = [&](const std::string& method, Json params) {
    if (!replies) {
      browser_->send(method, std::move(params), session);
      return;
    }
    auto p = std::make_shared<std::promise<BrowserProcess::Reply>>();
    replies->push_back(p);
    browser_->send(method, std::move(params), session, [p](BrowserProcess::Reply r) { p->set_value(std::move(r)); });
  };
  send("Page.enable", Json::object());
  send("Runtime.enable", Json::object());
  send("Runtime.addBinding", {{"name", kIpcBinding}});
  send("Runtime.addBinding", {{"name", kTitleBinding}});
  send("Page.addScriptToEvaluateOnNewDocument", {{"source", kIpcScript}, {"runImmediately", true}});
  if (options_.drag_drop) {
    send("Runtime.addBinding", {{"name", kDragBinding}});
    send("Page.addScriptToEvaluateOnNewDocument", {{"source", kDragScript}, {"runImmediately", true}});
  }
  for (const auto& script : spec.init_scripts) {
    if (script.empty()) continue;
    send("Page.addScriptToEvaluateOnNewDocument", {{"source", script}, {"runImmediately", true}});
  }
  Json patterns = Json::array();
  for (const auto& scheme : spec.schemes) patterns.push_back({{"urlPattern", "http://" + scheme + ".localhost/*"}});
  if (documents) patterns.push_back({{"urlPattern", "*"}, {"resourceType", "Document"}});
  send("Fetch.enable", {{"patterns", patterns}});
  send("Target.setAutoAttach", {{"autoAttach", true}, {"waitForDebuggerOnStart", true}, {"flatten", true}});
}

std::shared_ptr<shell::EnginePage> Engine::create_webview(const shell::WebviewSpec& spec,
                                                         std::shared_ptr<shell::WebviewHost> host) {
  auto page = std::make_shared<Page>(weak_from_this(), spec, host);
  auto failed = [&](std::string error) -> std::shared_ptr<shell::EnginePage> {
    {
      std::lock_guard lock(mu_);
      last_error_ = error;
    }
    std::fprintf(stderr, "web view %s: %s\n", spec.label.c_str(), error.c_str());
    page->closed();
    return page;
  };
  if (!browser_ || !browser_->running()) return failed("the browser process is gone");

  // The first web view takes the browser's own start page; later ones get a window each.
  std::string target;
  {
    auto targets = browser_->call("Target.getTargets", Json::object());
    if (!targets) return failed("WebView2 error: " + targets.error());
    std::lock_guard lock(mu_);
    for (const auto& t : (*targets)["targetInfos"]) {
      auto id = t.value("targetId", std::string());
      if (t.value("type", std::string()) == "page" && !claimed_targets_.count(id) &&
          t.value("url", std::string()).starts_with("data:")) {
        target = id;
        break;
      }
    }
    if (!target.empty()) claimed_targets_.insert(target);
  }
  if (target.empty()) {
    Json params = {{"url", start_url(spec.title)}, {"newWindow", true}};
    if (spec.width > 0 && spec.height > 0) {
      params["width"] = spec.width;
      params["height"] = spec.height;
    }
    auto created = browser_->call("Target.createTarget", params);
    if (!created) return failed("WebView2 error: " + created.error());
    target = created->value("targetId", std::string());
    std::lock_guard lock(mu_);
    claimed_targets_.insert(target);
  }

  // The session is registered from the reply itself, on the event thread, so no event
  // of the new session can arrive before it is known.
  auto attached = std::make_shared<std::promise<BrowserProcess::Reply>>();
  auto attached_future = attached->get_future();
  std::weak_ptr<Engine> weak = weak_from_this();
  browser_->send("Target.attachToTarget", {{"targetId", target}, {"flatten", true}}, {},
                 [weak, page, target, attached](BrowserProcess::Reply r) {
                   auto self = weak.lock();
                   if (self && r) {
                     auto s = std::make_shared<Session>();
                     s->kind = Session::Kind::page;
                     s->id = r->value("sessionId", std::string());
                     s->target_id = target;
                     s->page = page;
                     page->attach(s->id, target);
                     std::lock_guard lock(self->mu_);
                     self->sessions_[s->id] = s;
                     self->pages_.push_back(page);
                   }
                   attached->set_value(std::move(r));
                 });
  if (attached_future.wait_for(std::chrono::seconds(30)) != std::future_status::ready)
    return failed("WebView2 error: attaching to the page timed out");
  auto a = attached_future.get();
  if (!a) return failed("WebView2 error: " + a.error());
  auto session = a->value("sessionId", std::string());

  std::vector<std::shared_ptr<std::promise<BrowserProcess::Reply>>> replies;
  setup_session(session, spec, true, &replies);
  for (const char* name : kPermissionNames) {
    bool granted = std::find(options_.granted_permissions.begin(), options_.granted_permissions.end(), name) !=
                   options_.granted_permissions.end();
    if (!granted) continue;
    auto origin = origin_of(spec.url);
    if (origin.empty()) continue;
    browser_->send("Browser.setPermission",
                   {{"permission", {{"name", name}}}, {"setting", "granted"}, {"origin", origin}});
  }
  for (auto& p : replies) {
    auto f = p->get_future();
    if (f.wait_for(std::chrono::seconds(30)) != std::future_status::ready)
      return failed("WebView2 error: setting up the page timed out");
    auto r = f.get();
    if (!r) return failed("WebView2 error: " + r.error());
  }
  if (spec.width > 0 && spec.height > 0) {
    auto w = browser_->call("Browser.getWindowForTarget", {{"targetId", target}});
    if (w && w->contains("windowId"))
      browser_->send("Browser.setWindowBounds",
                     {{"windowId", (*w)["windowId"]}, {"bounds", {{"width", spec.width}, {"height", spec.height}}}});
  }
  if (!spec.url.empty() && spec.url != "about:blank") {
    // Not awaited: its reply waits for the first answer of a scheme handler, and those
    // run on this (the window) thread.
    browser_->send("Page.navigate", {{"url", spec.url}}, session, [](BrowserProcess::Reply r) {
      if (!r) std::fprintf(stderr, "web view: WebView2 error: %s\n", r.error().c_str());
    });
  }
  return page;
}

std::vector<std::pair<std::string, std::string>> Engine::page_targets() {
  std::vector<std::pair<std::string, std::string>> out;
  auto r = browser_->call("Target.getTargets", Json::object());
  if (!r) return out;
  for (const auto& t : (*r)["targetInfos"]) {
    if (t.value("type", std::string()) == "page") out.emplace_back(t.value("url", std::string()), t.value("type", ""));
  }
  return out;
}

void Engine::on_exit() {
  // The pipe closed: the user closed the window or the browser died. Either way every
  // web view of this browser is gone.
  std::vector<std::shared_ptr<Page>> pages;
  {
    std::lock_guard lock(mu_);
    pages = pages_;
    sessions_.clear();
  }
  for (auto& p : pages) p->closed();
}

void Engine::on_attached(const Json& params, const std::string& parent_session) {
  auto session_id = params.value("sessionId", std::string());
  const auto& info = params["targetInfo"];
  auto type = info.value("type", std::string());
  auto target = info.value("targetId", std::string());
  bool waiting = params.value("waitingForDebugger", false);
  auto resume = [&] {
    if (waiting) browser_->send("Runtime.runIfWaitingForDebugger", Json::object(), session_id);
  };

  if (!parent_session.empty()) {
    // Inside a web view: frames of another site get the same scripts and interception.
    auto parent = session(parent_session);
    if (parent && type == "iframe") {
      auto s = std::make_shared<Session>();
      s->kind = Session::Kind::frame;
      s->id = session_id;
      s->target_id = target;
      s->page = parent->page;
      if (auto page = parent->page.lock()) {
        {
          std::lock_guard lock(mu_);
          sessions_[session_id] = s;
        }
        setup_session(session_id, page->spec(), false, nullptr);
      }
    }
    resume();
    return;
  }

  // Browser level: a page opened by one of ours is a new-window request.
  std::shared_ptr<Page> opener;
  {
    std::lock_guard lock(mu_);
    auto opener_id = info.value("openerId", std::string());
    for (const auto& p : pages_)
      if (!opener_id.empty() && p->target_id() == opener_id) opener = p;
  }
  bool claimed = false;
  {
    std::lock_guard lock(mu_);
    claimed = claimed_targets_.count(target) > 0;
  }
  if (type == "page" && opener && !claimed) {
    if (!options_.new_window_handler) {
      // Let it run first: a paused popup would also hold up the opener's window.open().
      resume();
      browser_->send("Target.closeTarget", {{"targetId", target}});
      return;
    }
    auto s = std::make_shared<Session>();
    s->kind = Session::Kind::popup;
    s->id = session_id;
    s->target_id = target;
    s->page = opener;
    {
      std::lock_guard lock(mu_);
      sessions_[session_id] = s;
    }
    setup_session(session_id, opener->spec(), true, nullptr);
    resume();
    return;
  }
  resume();
  // Our own explicit attach is reported here as well; that session must stay.
  {
    std::lock_guard lock(mu_);
    if (claimed_targets_.count(target)) return;
  }
  // Browser UI, pages before we claim them and the like: let them run and let go.
  browser_->send("Target.detachFromTarget", {{"sessionId", session_id}});
}

void Engine::on_event(const Json& msg) {
  auto method = msg.value("method", std::string());
  const auto& params = msg.contains("params") ? msg["params"] : Json::object();
  auto session_id = msg.value("sessionId", std::string());

  if (method == "Target.attachedToTarget") return on_attached(params, session_id);
  if (method == "Browser.downloadWillBegin") return on_download_begin(params);
  if (method == "Browser.downloadProgress") return on_download_progress(params);
  if (method == "Target.targetDestroyed" || method == "Target.detachedFromTarget") {
    // A detached session names its target too, but other sessions of that target live on.
    auto target = method == "Target.targetDestroyed" ? params.value("targetId", std::string()) : std::string();
    auto sid = params.value("sessionId", std::string());
    std::shared_ptr<Page> gone;
    {
      std::lock_guard lock(mu_);
      for (auto it = sessions_.begin(); it != sessions_.end();) {
        if ((!target.empty() && it->second->target_id == target) || (!sid.empty() && it->first == sid)) {
          if (it->second->kind == Session::Kind::page) gone = it->second->page.lock();
          it = sessions_.erase(it);
        } else {
          ++it;
        }
      }
    }
    if (gone) gone->closed();
    return;
  }
  if (session_id.empty()) return;
  auto s = session(session_id);
  if (!s) return;
  auto page = s->page.lock();
  if (!page) return;

  if (method == "Fetch.requestPaused") return on_request_paused(s, params);
  if (method == "Runtime.executionContextCreated") {
    const auto& c = params["context"];
    ContextInfo info;
    info.origin = c.value("origin", std::string());
    if (c.contains("auxData")) {
      info.frame_id = c["auxData"].value("frameId", std::string());
      info.is_default = c["auxData"].value("isDefault", false);
    }
    s->contexts[c.value("id", 0)] = std::move(info);
    return;
  }
  if (method == "Runtime.executionContextDestroyed") {
    s->contexts.erase(params.value("executionContextId", 0));
    return;
  }
  if (method == "Runtime.executionContextsCleared") {
    s->contexts.clear();
    return;
  }
  if (method == "Runtime.bindingCalled") {
    auto it = s->contexts.find(params.value("executionContextId", 0));
    if (it == s->contexts.end()) return;
    bool main_frame = s->kind == Session::Kind::page && it->second.frame_id == s->target_id && it->second.is_default;
    auto name = params.value("name", std::string());
    auto payload = params.value("payload", std::string());
    if (name == kIpcBinding) {
      page->host()->on_page_message(std::move(payload), it->second.origin, main_frame);
    } else if (name == kTitleBinding && main_frame) {
      report_title(page, payload);
    } else if (name == kDragBinding && main_frame) {
      on_drag(s, page, params.value("executionContextId", 0), payload);
    }
    return;
  }
  if (method == "Page.frameNavigated") {
    const auto& f = params["frame"];
    auto id = f.value("id", std::string());
    s->frame_origins[id] = f.value("securityOrigin", std::string());
    if (s->kind == Session::Kind::page && id == s->target_id) page->set_url(f.value("url", std::string()));
    return;
  }
  // Page loads are reported for the top-level document only, on the window thread.
  auto report_load = [&](PageLoadEvent event) {
    if (s->kind != Session::Kind::page || !options_.page_load) return;
    on_window_thread([cb = options_.page_load, label = page->label(), url = page->url(), event] {
      cb(label, event, url);
    });
  };
  if (method == "Page.frameStartedLoading") {
    if (params.value("frameId", std::string()) == s->target_id) report_load(PageLoadEvent::started);
    return;
  }
  if (method == "Page.loadEventFired") {
    report_load(PageLoadEvent::finished);
    return;
  }
  if (method == "Page.windowOpen") {
    WindowFeatures f;
    for (const auto& feature : params.value("windowFeatures", Json::array())) {
      if (!feature.is_string()) continue;
      auto text = feature.get<std::string>();
      auto eq = text.find('=');
      if (eq == std::string::npos) continue;
      auto key = text.substr(0, eq);
      double value = std::strtod(text.c_str() + eq + 1, nullptr);
      if (key == "width") f.width = value, f.has_size = true;
      if (key == "height") f.height = value, f.has_size = true;
      if (key == "left") f.left = value, f.has_position = true;
      if (key == "top") f.top = value, f.has_position = true;
    }
    std::lock_guard lock(mu_);
    window_features_[params.value("url", std::string())] = f;
    return;
  }
  if (method == "Inspector.targetCrashed") {
    // The renderer died; the session survives, so loading the page again brings it back.
    if (s->kind == Session::Kind::page) {
      auto url = page->url();
      browser_->send("Page.navigate", {{"url", url.empty() ? page->spec().url : url}}, s->id);
    }
    return;
  }
}

void Engine::report_title(const std::shared_ptr<Page>& page, const std::string& title) {
  // The engine's own start document is no page of the app.
  auto url = page->url();
  if (url.empty() || is_local_document(url)) return;
  if (page->last_title == title) return;
  page->last_title = title;
  if (!options_.title_changed) return;
  auto cb = options_.title_changed;
  auto label = page->label();
  on_window_thread([cb, label, title] { cb(label, title); });
}

void Engine::on_drag(const std::shared_ptr<Session>& s, const std::shared_ptr<Page>& page, int context,
                     const std::string& payload) {
  auto msg = Json::parse(payload, nullptr, false);
  if (!msg.is_object() || !options_.drag_drop) return;
  DragDropEvent event;
  auto kind = msg.value("kind", std::string());
  event.kind = kind == "enter"  ? DragDropEvent::Kind::enter
               : kind == "over" ? DragDropEvent::Kind::over
               : kind == "drop" ? DragDropEvent::Kind::drop
                                : DragDropEvent::Kind::leave;
  event.x = msg.value("x", 0.0);
  event.y = msg.value("y", 0.0);
  if (event.kind != DragDropEvent::Kind::drop) return report_drag(page, std::move(event));

  // The paths of the dropped files: the page's File objects, then the browser's file
  // info for each, all chained on the event thread without waiting.
  auto token = msg.value("token", 0);
  std::weak_ptr<Engine> weak = weak_from_this();
  auto session_id = s->id;
  auto expression = "globalThis[Symbol.for('qarvo.drop')](" + std::to_string(token) + ")";
  browser_->send(
      "Runtime.evaluate", {{"expression", expression}, {"contextId", context}}, session_id,
      [weak, page, session_id, event](BrowserProcess::Reply r) mutable {
        auto self = weak.lock();
        if (!self) return;
        auto object = r ? (*r)["result"].value("objectId", std::string()) : std::string();
        if (object.empty()) return self->report_drag(page, std::move(event));
        self->browser_->send(
            "Runtime.getProperties", {{"objectId", object}, {"ownProperties", true}}, session_id,
            [weak, page, session_id, event](BrowserProcess::Reply props) mutable {
              auto self = weak.lock();
              if (!self) return;
              std::vector<std::pair<int, std::string>> files;
              if (props) {
                for (const auto& p : (*props)["result"]) {
                  auto name = p.value("name", std::string());
                  if (name.empty() || !std::all_of(name.begin(), name.end(), ::isdigit)) continue;
                  if (p.contains("value") && p["value"].contains("objectId"))
                    files.emplace_back(std::stoi(name), p["value"]["objectId"].get<std::string>());
                }
              }
              std::sort(files.begin(), files.end());
              if (files.empty()) return self->report_drag(page, std::move(event));
              struct Pending {
                DragDropEvent event;
                std::vector<std::filesystem::path> paths;
                std::size_t left;
              };
              auto pending = std::make_shared<Pending>(Pending{std::move(event), {}, files.size()});
              pending->paths.resize(files.size());
              for (std::size_t i = 0; i < files.size(); ++i) {
                self->browser_->send("DOM.getFileInfo", {{"objectId", files[i].second}}, session_id,
                                     [weak, page, pending, i](BrowserProcess::Reply info) {
                                       if (info) pending->paths[i] = info->value("path", std::string());
                                       if (--pending->left > 0) return;
                                       auto self = weak.lock();
                                       if (!self) return;
                                       for (auto& p : pending->paths)
                                         if (!p.empty()) pending->event.paths.push_back(p);
                                       self->report_drag(page, std::move(pending->event));
                                     });
              }
            });
      });
}

void Engine::on_request_paused(const std::shared_ptr<Session>& s, const Json& params) {
  auto page = s->page.lock();
  const auto& request = params["request"];
  auto url = request.value("url", std::string());
  auto request_id = params.value("requestId", std::string());
  bool document = params.value("resourceType", std::string()) == "Document";
  bool top = params.value("frameId", std::string()) == s->target_id;
  if (document && top && s->kind == Session::Kind::popup && !s->decided) return decide_popup(s, page, params);
  if (document && top && s->kind == Session::Kind::page && !is_local_document(url))
    return decide_navigation(s, page, params);
  if (auto scheme = scheme_of(url, page->spec().schemes)) return serve_scheme(s, page, *scheme, params);
  continue_request(s->id, request_id);
}

void Engine::decide_navigation(const std::shared_ptr<Session>& s, const std::shared_ptr<Page>& page,
                               const Json& params) {
  auto url = params["request"].value("url", std::string());
  auto request_id = params.value("requestId", std::string());
  std::weak_ptr<Engine> weak = weak_from_this();
  auto apply = [weak, s, page, params, url, request_id](bool allowed) {
    auto self = weak.lock();
    if (!self) return;
    if (!allowed) {
      self->cancel_navigation(s->id, request_id);
      if (self->options_.open_external && !self->default_navigation_allowed(*page, url))
        self->on_window_thread([cb = self->options_.open_external, url] { cb(url); });
      return;
    }
    if (auto scheme = scheme_of(url, page->spec().schemes)) return self->serve_scheme(s, page, *scheme, params);
    self->continue_request(s->id, request_id);
  };
  if (!options_.navigation_handler) return apply(default_navigation_allowed(*page, url));
  auto handler = options_.navigation_handler;
  auto browser = browser_;
  on_window_thread([handler, apply, url, browser] {
    bool allowed = handler(url);
    // Back on the event thread, so answers keep the order of the browser's events.
    browser->post([apply, allowed] { apply(allowed); });
  });
}

void Engine::decide_popup(const std::shared_ptr<Session>& s, const std::shared_ptr<Page>& page, const Json& params) {
  s->decided = true;
  auto url = params["request"].value("url", std::string());
  auto request_id = params.value("requestId", std::string());
  WindowFeatures features;
  {
    std::lock_guard lock(mu_);
    if (auto it = window_features_.find(url); it != window_features_.end()) features = it->second;
  }
  std::weak_ptr<Engine> weak = weak_from_this();
  auto handler = options_.new_window_handler;
  auto browser = browser_;
  on_window_thread([weak, handler, url, features, s, page, params, request_id, browser] {
    auto answer = handler ? handler(url, features) : NewWindowAnswer::deny;
    browser->post([weak, answer, s, page, params, request_id] {
      auto self = weak.lock();
      if (!self) return;
      if (answer == NewWindowAnswer::deny) {
        self->cancel_navigation(s->id, request_id);
        self->browser_->send("Target.closeTarget", {{"targetId", s->target_id}});
        return;
      }
      auto url = params["request"].value("url", std::string());
      if (auto scheme = scheme_of(url, page->spec().schemes)) return self->serve_scheme(s, page, *scheme, params);
      self->continue_request(s->id, request_id);
    });
  });
}

void Engine::serve_scheme(const std::shared_ptr<Session>& s, const std::shared_ptr<Page>& page,
                          const std::string& scheme, const Json& params) {
  const auto& request = params["request"];
  auto request_id = params.value("requestId", std::string());
  auto frame_id = params.value("frameId", std::string());
  shell::Headers headers;
  std::string origin_header;
  bool bad = false;
  const Json request_headers = request.value("headers", Json::object());
  for (const auto& [name, value] : request_headers.items()) {
    if (!value.is_string()) {
      bad = true;
      continue;
    }
    if (name.size() == 6 && std::equal(name.begin(), name.end(), "origin", [](char a, char b) {
          return std::tolower(static_cast<unsigned char>(a)) == b;
        }))
      origin_header = value.get<std::string>();
    headers.emplace_back(name, value.get<std::string>());
  }
  shell::Bytes body;
  if (request.contains("postDataEntries")) {
    for (const auto& entry : request["postDataEntries"]) {
      auto bytes = base64_decode(entry.value("bytes", std::string()));
      if (!bytes) {
        bad = true;
        break;
      }
      body.insert(body.end(), bytes->begin(), bytes->end());
    }
  } else if (request.contains("postData")) {
    auto text = request.value("postData", std::string());
    body.assign(text.begin(), text.end());
  }
  auto browser = browser_;
  auto session_id = s->id;
  auto answer = [browser, session_id, request_id](shell::SchemeResponse r) {
    Json hs = Json::array();
    for (const auto& [n, v] : response_headers(r.headers)) hs.push_back({{"name", n}, {"value", v}});
    Json p = {{"requestId", request_id},
              {"responseCode", r.status},
              {"responsePhrase", std::string(reason_phrase(r.status))},
              {"responseHeaders", hs}};
    if (!r.body.empty()) p["body"] = base64_encode(r.body.data(), r.body.size());
    browser->send("Fetch.fulfillRequest", std::move(p), session_id);
  };
  auto built = bad ? Result<shell::SchemeRequest>(fail("bad request"))
                   : build_scheme_request(request.value("method", std::string("GET")), request.value("url", ""),
                                          scheme, std::move(headers), std::move(body));
  if (!built) {
    answer(shell::SchemeResponse{400, {}, {}});
    return;
  }
  // The calling document: the Origin header when the browser sent one (it also names
  // opaque origins as "null"), otherwise the origin of the frame the request came from.
  std::string origin = origin_header;
  if (origin.empty()) {
    auto it = s->frame_origins.find(frame_id);
    if (it != s->frame_origins.end()) origin = it->second;
  }
  bool main_frame = s->kind == Session::Kind::page && frame_id == s->target_id;
  page->host()->on_scheme_request(scheme, std::move(*built), std::move(origin), main_frame,
                                  shell::SchemeResponder(std::move(answer)));
}

void Engine::on_download_begin(const Json& params) {
  auto guid = params.value("guid", std::string());
  auto url = params.value("url", std::string());
  auto path = download_dir_ / safe_file_name(params.value("suggestedFilename", std::string()));
  if (!options_.download_started) {
    std::lock_guard lock(mu_);
    downloads_[guid] = Download{url, path};
    return;
  }
  std::weak_ptr<Engine> weak = weak_from_this();
  auto handler = options_.download_started;
  auto browser = browser_;
  {
    // Known before the handler answers, so a quick download's end still finds it.
    std::lock_guard lock(mu_);
    downloads_[guid] = Download{url, path};
  }
  on_window_thread([weak, handler, url, path, guid, browser]() mutable {
    bool allowed = handler(url, path);
    auto self = weak.lock();
    if (!self) return;
    std::lock_guard lock(self->mu_);
    if (!allowed) {
      self->downloads_.erase(guid);
      browser->send("Browser.cancelDownload", {{"guid", guid}});
    } else if (auto it = self->downloads_.find(guid); it != self->downloads_.end()) {
      it->second.path = path;
    }
  });
}

void Engine::on_download_progress(const Json& params) {
  auto guid = params.value("guid", std::string());
  auto state = params.value("state", std::string());
  if (state == "inProgress") return;
  Download d;
  {
    std::lock_guard lock(mu_);
    auto it = downloads_.find(guid);
    if (it == downloads_.end()) return;
    d = it->second;
    downloads_.erase(it);
  }
  std::optional<std::filesystem::path> final_path;
  bool ok = state == "completed";
  if (ok) {
    // The browser saves under the download's id; it gets its real name here.
    std::error_code ec;
    auto target = unused_path(d.path);
    std::filesystem::create_directories(target.parent_path(), ec);
    std::filesystem::rename(download_dir_ / guid, target, ec);
    if (ec) {
      std::filesystem::copy_file(download_dir_ / guid, target, ec);
      if (!ec) std::filesystem::remove(download_dir_ / guid, ec);
    }
    if (ec) ok = false;
    else final_path = target;
  } else {
    std::error_code ec;
    std::filesystem::remove(download_dir_ / guid, ec);
  }
  if (options_.download_completed) {
    auto cb = options_.download_completed;
    auto url = d.url;
    on_window_thread([cb, url, final_path, ok] { cb(url, final_path, ok); });
  }
}

}  // namespace

Result<std::shared_ptr<ChromiumEngine>> make_chromium_engine(ChromiumOptions options) {
  auto engine = std::make_shared<Engine>(std::move(options));
  auto started = engine->start();
  if (!started) return fail(started.error());
  return std::shared_ptr<ChromiumEngine>(engine);
}

const std::string& ipc_script() { return kIpcScript; }

ChromiumOptions default_chromium_options(const std::filesystem::path& data_dir) {
  ChromiumOptions o;
  o.user_data_dir = data_dir / "webview";
  auto env = [](const char* name) {
    const char* v = std::getenv(name);
    return v && *v ? std::string(v) : std::string();
  };
  o.headless = env("DISPLAY").empty() && env("WAYLAND_DISPLAY").empty();
  auto downloads = env("XDG_DOWNLOAD_DIR");
  if (downloads.empty() && !env("HOME").empty()) downloads = env("HOME") + "/Downloads";
  o.download_dir = downloads.empty() ? data_dir / "downloads" : std::filesystem::path(downloads);
  return o;
}

}  // namespace qarvo::webview_host
