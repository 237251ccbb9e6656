#pragma once
// The Chromium engine's insides, shared by its files, one per concern:
//   ../chromium.cpp   the browser: launch, the event table, its end
//   pages.cpp         web views, targets and sessions, the page's own events
//   interception.cpp  Fetch interception: private schemes, navigations, new windows
//   bindings.cpp      init scripts and the page bindings (ipc, title)
//   commands.cpp      command calls over a binding, answers and deliveries batched into evaluates
//   window.cpp        the page's window and profile operations
//   downloads.cpp, drag_drop.cpp, permissions.cpp
// Events are handled on the browser's dispatcher thread, which must never wait for a
// reply; everything handed to app code goes through on_window_thread.

#include "platform/window_icon.hpp"
#include "webview_host/chromium.hpp"
#include "webview_host/detail/browser_process.hpp"
#include "webview_host/detail/command_listener.hpp"

#include <atomic>
#include <deque>
#include <filesystem>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace qarvo::webview_host::detail {

inline constexpr const char* kIpcBinding = "__qarvo_ipc";
inline constexpr const char* kTitleBinding = "__qarvo_title";
inline constexpr const char* kDragBinding = "__qarvo_drag";
// Command calls: "<callback>\n<encodeURIComponent(command)>\n<JSON text>", taken by the bridge;
// "<callback>\n\n<token>" asks for a parked answer in a script, "<callback>\n\n\n<command>"
// for a pass that sends a large body straight to the command listener.
inline constexpr const char* kInvokeBinding = "__qarvo_invoke";
extern const std::string kIpcScript;   // bindings.cpp
extern const std::string kDragScript;  // drag_drop.cpp

// The engine's own start document, titled so a new window shows the right name.
std::string start_url(const std::string& title);
// Documents the engine or the page makes itself, not loaded from anywhere.
bool is_local_document(const std::string& url);

struct ContextInfo {
  std::string origin;
  std::string frame_id;
  bool is_default = false;
};

class Engine;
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
  // commands.cpp: deliveries go out on the calling thread; those queued while another
  // thread is sending are joined into that thread's next evaluate.
  void deliver(const Json& message) override;
  void deliver_text(const std::string& message) override;
  // Queued in one go, so that they go out in one evaluate unless a script of the app's own
  // stands between them.
  void deliver_texts(const std::vector<std::string>& messages) override;
  void evaluate_script(const std::string& script) override;
  // Queues a script for `context` of `session` (0: the main frame's document);
  // `joinable` scripts (generated deliveries) may share one evaluate.
  void post_script(const std::string& session, int context, std::string script, bool joinable);
  void post_scripts(const std::string& session, int context, std::vector<std::string> scripts, bool joinable);
  // Large byte answers wait for the page to fetch them, which carries bytes better than a
  // script does: as a pass of the command listener (`at`, fetched without a pause), or
  // here for the ipc scheme when there is no listener; a few at most.
  struct Parked {
    std::string token;
    std::string at;  // empty: fetched through the scheme by its token
  };
  Parked park(shell::SchemeResponse answer);
  std::optional<shell::SchemeResponse> unpark(const std::string& token);
  Result<Json> evaluate(const std::string& expression, std::chrono::milliseconds limit) override;
  Result<shell::Bytes> capture_screenshot() override;
  void navigate(const std::string& url) override;
  Result<Json> call(const std::string& method, Json params) override;

  const shell::WebviewSpec& spec() const { return spec_; }
  const std::shared_ptr<shell::WebviewHost>& host() const { return host_; }
  void attach(std::string session, std::string target) {
    std::lock_guard lock(mu_);
    session_ = std::move(session);
    target_id_ = std::move(target);
  }
  std::string session() const {
    std::lock_guard lock(mu_);
    return session_;
  }
  void set_current_url(std::string url) {
    std::lock_guard lock(mu_);
    url_ = std::move(url);
  }
  std::string current_url() const {
    std::lock_guard lock(mu_);
    return url_;
  }
  // Reports the end once, however many ways the engine learns of it.
  void closed() {
    if (closed_.exchange(true)) return;
    host_->on_closed();
  }
  void failed(const std::string& why) {
    if (closed_.exchange(true)) return;
    host_->on_failed(why);
  }
  // The browser's end as this page meets it: a failure when the browser died (`failure`,
  // from `BrowserProcess::failure`), else a close.
  void ended(const std::optional<std::string>& failure) {
    if (failure) failed(*failure);
    else closed();
  }
  bool is_closed() const { return closed_; }
  std::string last_title;

 protected:
  // window.cpp
  void set_title_impl(const std::string& title) override;
  void set_icon_impl(std::vector<std::vector<std::uint8_t>> pngs) override;
  void close_impl() override;
  Result<shell::Bounds> bounds_impl() override;
  Status<> set_bounds_impl(shell::Bounds bounds) override;
  Status<> set_visible_impl(bool visible) override;
  Status<> focus_impl() override;
  Result<shell::WindowInfo> window_info_impl() override;
  Status<> set_window_state_impl(shell::WindowState state) override;
  Result<std::string> url_impl() const override { return current_url(); }
  Status<> reload_impl() override;
  Status<> print_impl() override;
  Status<> set_zoom_impl(double factor) override;
  Status<> set_background_colour_impl(std::uint8_t r, std::uint8_t g, std::uint8_t b, std::uint8_t a) override;
  Status<> set_colour_scheme_impl(shell::ColourScheme scheme) override;
  Status<> clear_all_browsing_data_impl() override;
  Result<std::vector<shell::Cookie>> cookies_impl(std::optional<std::string> url) override;
  Status<> set_cookie_impl(const shell::Cookie& cookie) override;
  Status<> delete_cookie_impl(const shell::Cookie& cookie) override;

 private:
  // A browser-level command (no page session); its failure carries the web view's error text.
  Result<Json> browser_call(const std::string& method, Json params);
  // The browser window that shows this page: its id and bounds.
  Result<Json> window();
  Status<> set_window_bounds(Json bounds);

  struct Outgoing {
    std::string session;
    int context = 0;
    std::string script;
    bool joinable = false;
  };
  void send_batch(std::vector<Outgoing>& batch);
  std::mutex out_mu_;
  std::vector<Outgoing> outbox_;
  bool sending_ = false;
  std::deque<std::pair<std::string, shell::SchemeResponse>> parked_;
  std::uint64_t next_parked_ = 1;

  std::weak_ptr<Engine> engine_;
  shell::WebviewSpec spec_;
  std::shared_ptr<shell::WebviewHost> host_;
  mutable std::mutex mu_;
  std::string session_;
  std::string target_id_;
  std::string url_;
  std::atomic<bool> closed_{false};
};

// One DevTools event as its handler gets it.
struct Event {
  const Json& params;
  const std::string& session_id;  // empty for the browser's own events
  // For page events: the session they came on and its web view, both still alive.
  std::shared_ptr<Session> session;
  std::shared_ptr<Page> page;
};

class Engine final : public ChromiumEngine, public std::enable_shared_from_this<Engine> {
 public:
  explicit Engine(ChromiumOptions options) : options_(std::move(options)) {}
  ~Engine() override {
    window_icon_.reset();
    if (browser_) browser_->shutdown();
    commands_.reset();
  }

  Status<> start();

  std::shared_ptr<shell::EnginePage> create_webview(const shell::WebviewSpec& spec,
                                                    std::shared_ptr<shell::WebviewHost> host) override;
  std::string version() const override { return version_; }
  void attach_window_thread(std::function<void(std::function<void()>)> post) override {
    std::lock_guard lock(mu_);
    window_thread_ = std::move(post);
  }
  std::shared_ptr<ChromiumPage> page(const std::string& label) const override;
  int browser_pid() const override { return browser_ ? browser_->pid() : -1; }
  bool browser_running() const override { return browser_ && browser_->running(); }
  std::vector<std::pair<std::string, std::string>> page_targets() override;
  std::optional<std::string> last_error() const override {
    std::lock_guard lock(mu_);
    return last_error_;
  }

  BrowserProcess& browser() { return *browser_; }
  // The app windows' icon (window.cpp); none: the options' own.
  void set_window_icon(std::vector<std::vector<std::uint8_t>> pngs);
  // The ipc scheme's listener, when the engine has one.
  CommandListener* commands() const { return commands_.get(); }

 private:
  // chromium.cpp: every event the engine handles, by its protocol name. Page events are
  // dropped once their session or web view is gone.
  using Handler = void (Engine::*)(const Event&);
  struct Route {
    bool page_event;
    Handler handle;
  };
  static const std::unordered_map<std::string_view, Route>& routes();
  void on_event(const Json& msg);
  void on_exit();
  void on_window_thread(std::function<void()> fn);

  // pages.cpp
  std::shared_ptr<Session> session(const std::string& id);
  Json fit_work_area(const Json& window, const shell::WebviewSpec& spec, const std::string& session);
  void on_attached(const Event& e);
  void on_target_destroyed(const Event& e);
  void on_detached(const Event& e);
  // Forgets the sessions of `target` or the session `session_id`; a web view whose
  // page session goes has ended.
  void forget_sessions(const std::string& target, const std::string& session_id);
  void on_context_created(const Event& e);
  void on_context_destroyed(const Event& e);
  void on_contexts_cleared(const Event& e);
  void on_frame_navigated(const Event& e);
  void on_frame_started_loading(const Event& e);
  void on_load_event_fired(const Event& e);
  // Page loads are reported for the top-level document only, on the window thread.
  void report_load(const Event& e, PageLoadEvent event);
  void on_window_open(const Event& e);
  void on_target_crashed(const Event& e);

  // bindings.cpp: installs scripts, bindings and interception on a session, in order, pipelined.
  void setup_session(const std::string& session, const shell::WebviewSpec& spec, bool documents,
                     std::vector<std::shared_ptr<std::promise<BrowserProcess::Reply>>>* replies);
  void on_binding_called(const Event& e);
  // commands.cpp: a command call from `context` of session `s`, served as the ipc
  // scheme would serve it, its answer queued back to that same document.
  void serve_invoke(const std::shared_ptr<Session>& s, const std::shared_ptr<Page>& page, int context,
                    const ContextInfo& info, bool main_frame, const std::string& payload);
  void report_title(const std::shared_ptr<Page>& page, const std::string& title);

  // interception.cpp
  void on_request_paused(const Event& e);
  void serve_scheme(const std::shared_ptr<Session>& s, const std::shared_ptr<Page>& page, const std::string& scheme,
                    const Json& params);
  // A call that came through the command listener, on the listener's thread.
  void serve_loopback_call(LoopbackCall call, CommandListener::Answer answer);
  void decide_navigation(const std::shared_ptr<Session>& s, const std::shared_ptr<Page>& page, const Json& params);
  void decide_popup(const std::shared_ptr<Session>& s, const std::shared_ptr<Page>& page, const Json& params);
  void continue_request(const std::string& session, const std::string& request_id);
  void cancel_navigation(const std::string& session, const std::string& request_id);
  bool default_navigation_allowed(const Page& page, const std::string& url) const;

  // drag_drop.cpp
  void on_drag(const std::shared_ptr<Session>& s, const std::shared_ptr<Page>& page, int context,
               const std::string& payload);
  void report_drag(const std::shared_ptr<Page>& page, DragDropEvent event);

  // downloads.cpp
  void on_download_begin(const Event& e);
  void on_download_progress(const Event& e);

  // permissions.cpp
  void deny_all_permissions();
  void grant_permissions(const shell::WebviewSpec& spec);

  ChromiumOptions options_;
  std::unique_ptr<CommandListener> commands_;  // set before launch, never changed after
  std::shared_ptr<BrowserProcess> browser_;
  // Set after launch on a display, never changed after.
  std::unique_ptr<platform::WindowIconKeeper> window_icon_;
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

}  // namespace qarvo::webview_host::detail
