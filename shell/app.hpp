#pragma once
// The desktop web-view application shell: an app built from plugins, managed
// states, custom URI schemes, a command handler and a setup step, running its
// windows on one window thread and its work on the async runtime. It knows nothing
// of a particular web engine: an engine (the Chromium host, or the in-process test
// web view) implements WebviewEngine and forwards page traffic to WebviewHost.

#include "runtime/runtime.hpp"
#include "shell/ipc.hpp"
#include "shell/page.hpp"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <typeindex>
#include <unordered_map>
#include <utility>
#include <vector>

namespace qarvo::shell {

class App;
class Webview;

// ---------------------------------------------------------------- window thread

// The window thread's queue of closures. The thread that calls run() becomes the
// window thread until quit().
class WindowLoop {
 public:
  // Runs `fn` on the window thread: at once when already on it, otherwise queued.
  void run_on_window_thread(std::function<void()> fn);
  void post(std::function<void()> fn);
  bool on_window_thread() const;
  int run();
  void quit(int code);
  bool running() const;

 private:
  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> queue_;
  std::optional<int> exit_code_;
  std::thread::id thread_;
  bool running_ = false;
};

// ---------------------------------------------------------------- schemes

using Headers = std::vector<std::pair<std::string, std::string>>;

struct SchemeRequest {
  std::string method;
  std::string uri;  // private form: "<scheme>://<host>/<path>"
  Headers headers;  // in the order the engine saw them
  Bytes body;
  std::string webview_label;
};

struct SchemeResponse {
  std::uint16_t status = 200;
  Headers headers;  // names lower case
  Bytes body;
};

// Answers one scheme request once, from any thread. Dropping it unanswered answers
// 500, so the page never waits on a request nobody will answer.
class SchemeResponder {
 public:
  using Sink = std::function<void(SchemeResponse)>;
  SchemeResponder() = default;
  explicit SchemeResponder(Sink sink);
  SchemeResponder(SchemeResponder&&) noexcept = default;
  SchemeResponder& operator=(SchemeResponder&&) noexcept;
  ~SchemeResponder();
  void respond(SchemeResponse response);

 private:
  struct State {
    Sink sink;
    std::atomic<bool> answered{false};
  };
  std::shared_ptr<State> state_;
};

using SchemeHandler = std::function<void(App&, SchemeRequest, SchemeResponder)>;

std::optional<std::string_view> header_value(const Headers& headers, std::string_view name);

// ---------------------------------------------------------------- embedded files

struct Asset {
  Bytes bytes;
  std::string mime_type;
};

// The UI files the app serves to its pages. Replaceable so a downloaded UI bundle
// can be served before the built-in one.
class AssetProvider {
 public:
  virtual ~AssetProvider() = default;
  virtual std::optional<Asset> get(std::string_view key) const = 0;
  virtual std::vector<std::string> keys() const = 0;
  // "'sha256-…'" sources of the scripts an HTML asset may run, for its CSP.
  virtual std::vector<std::string> csp_hashes(std::string_view html_key) const = 0;
};

// ---------------------------------------------------------------- calls

// One page call: command name, payload, the calling web view and the responder.
struct Invoke {
  std::string command;
  InvokePayload payload;
  std::shared_ptr<Webview> webview;
  Responder responder;
};

// A shell plugin: named commands "plugin:<name>|<command>", initialisation scripts
// run in every page, and a set-up step once the app exists.
class Plugin {
 public:
  virtual ~Plugin() = default;
  virtual std::string name() const = 0;
  virtual std::vector<std::string> init_scripts() const { return {}; }
  virtual void setup(App&) {}
  // `invoke.command` is the bare command name. Returns false, leaving the call
  // unanswered, when the plugin has no such command.
  virtual bool handle(App&, Invoke&) { return false; }
};

// ---------------------------------------------------------------- web views

struct WindowConfig {
  std::string label = "main";
  std::string url = "index.html";
  std::string title;
  int width = 1000;
  int height = 800;
};

// Everything an engine needs to create one web view.
struct WebviewSpec {
  std::string label;
  std::string url;  // first address, already in web form
  std::string title;
  int width = 0;
  int height = 0;
  std::vector<std::string> init_scripts;  // in order, for every frame of every document
  std::vector<std::string> schemes;       // private schemes to intercept, "ipc" included
};

// The shell's side of one web view, called by the engine from any thread.
class WebviewHost {
 public:
  virtual ~WebviewHost() = default;
  // A request to one of the WebviewSpec's schemes. `origin` is the origin of the document
  // that made it and `main_frame` whether that document is the top-level one.
  virtual void on_scheme_request(const std::string& scheme, SchemeRequest request, std::string origin, bool main_frame,
                                 SchemeResponder responder) = 0;
  // A text posted through the page's fallback channel.
  virtual void on_page_message(std::string text, std::string origin, bool main_frame) = 0;
  // The web view's top-level frame committed a new document (a reload or navigation):
  // the old document's event listeners went with it.
  virtual void on_new_document() {}
  // The web view is gone (window closed or engine ended).
  virtual void on_closed() = 0;
  // The web view is gone because its engine failed (the browser crashed or was
  // killed): the app ends with a failure instead of as if the user closed it.
  virtual void on_failed(const std::string& why) {
    static_cast<void>(why);
    on_closed();
  }
};

// The exit code of an app whose web engine failed under it.
inline constexpr int kEngineFailedExitCode = 1;

class WebviewEngine {
 public:
  virtual ~WebviewEngine() = default;
  virtual std::shared_ptr<EnginePage> create_webview(const WebviewSpec& spec, std::shared_ptr<WebviewHost> host) = 0;
  virtual std::string version() const = 0;
  // The app's window thread, handed over by App::run: engines run the app's callbacks
  // (navigation, download and title handlers) through `post` so they meet app code on
  // the thread it expects. An engine that calls no app code ignores it.
  virtual void attach_window_thread(std::function<void(std::function<void()>)> /*post*/) {}
};

// A created web view as commands see it.
class Webview {
 public:
  Webview(std::string label, std::shared_ptr<EnginePage> page) : label_(std::move(label)), page_(std::move(page)) {}
  const std::string& label() const { return label_; }
  Channel channel(std::uint32_t id) const { return Channel(page_, id); }
  void evaluate_script(const std::string& script) const { page_->evaluate_script(script); }
  void deliver(const Json& message) const { page_->deliver(message); }
  void deliver_text(const std::string& message) const { page_->deliver_text(message); }
  void deliver_texts(const std::vector<std::string>& messages) const { page_->deliver_texts(messages); }
  void set_title(const std::string& title) const { page_->set_title(title); }
  void set_icon(std::vector<std::vector<std::uint8_t>> pngs) const { page_->set_icon(std::move(pngs)); }
  void close() const { page_->close(); }

  // The window and profile operations; engines without one answer kNotSupported.
  codec::Result<Bounds> bounds() const { return page_->bounds(); }
  codec::Status<> set_bounds(Bounds bounds) const { return page_->set_bounds(bounds); }
  codec::Status<> set_visible(bool visible) const { return page_->set_visible(visible); }
  codec::Status<> focus() const { return page_->focus(); }
  codec::Result<WindowInfo> window_info() const { return page_->window_info(); }
  codec::Status<> set_window_state(WindowState state) const { return page_->set_window_state(state); }
  codec::Result<std::string> url() const { return page_->url(); }
  codec::Status<> reload() const { return page_->reload(); }
  codec::Status<> print() const { return page_->print(); }
  codec::Status<> set_zoom(double factor) const { return page_->set_zoom(factor); }
  codec::Status<> set_background_colour(std::uint8_t r, std::uint8_t g, std::uint8_t b, std::uint8_t a) const {
    return page_->set_background_colour(r, g, b, a);
  }
  codec::Status<> set_colour_scheme(ColourScheme scheme) const { return page_->set_colour_scheme(scheme); }
  codec::Status<> clear_all_browsing_data() const { return page_->clear_all_browsing_data(); }
  codec::Result<std::vector<Cookie>> cookies(std::optional<std::string> url = std::nullopt) const {
    return page_->cookies(std::move(url));
  }
  codec::Status<> set_cookie(const Cookie& cookie) const { return page_->set_cookie(cookie); }
  codec::Status<> delete_cookie(const Cookie& cookie) const { return page_->delete_cookie(cookie); }

 private:
  std::string label_;
  std::shared_ptr<EnginePage> page_;
};

// ---------------------------------------------------------------- the app

enum class RunEvent { ready, exit };

namespace detail {
// What a builder collects and the app it builds then runs with.
struct AppParts {
  std::unordered_map<std::type_index, std::shared_ptr<void>> states;
  std::vector<std::unique_ptr<Plugin>> plugins;
  std::map<std::string, SchemeHandler, std::less<>> schemes;
  std::function<bool(Invoke&)> invoke_handler;
  std::function<std::optional<std::string>(const Invoke&)> command_guard;
  std::function<std::optional<std::string>(const Invoke&, std::string_view, std::string_view)> plugin_guard;
  std::function<void(App&)> setup;
  std::shared_ptr<AssetProvider> assets;
  std::vector<WindowConfig> windows;
  std::vector<std::string> ipc_origins;
  std::string app_scheme = "app";
};
}  // namespace detail

class App {
 public:
  ~App();
  App(const App&) = delete;

  template <class T>
  T& state() const {
    auto it = parts_.states.find(std::type_index(typeid(T)));
    if (it == parts_.states.end()) throw std::logic_error("state not managed: " + std::string(typeid(T).name()));
    return *static_cast<T*>(it->second.get());
  }
  template <class T>
  T* try_state() const {
    auto it = parts_.states.find(std::type_index(typeid(T)));
    return it == parts_.states.end() ? nullptr : static_cast<T*>(it->second.get());
  }

  // Sends an event to every listener in every web view.
  void emit(std::string_view event, const Json& payload);
  // The same, with the payload's key order kept as built.
  void emit_ordered(std::string_view event, const OrderedJson& payload);
  // The same for a payload already written as compact JSON text by the app's writers:
  // it reaches the page as it is, without being read again.
  void emit_text(std::string_view event, std::string_view payload_json);
  // Several payloads of one event, in order, handed to each web view together.
  void emit_texts(std::string_view event, const std::vector<std::string>& payloads_json);
  void emit_to(std::string_view label, std::string_view event, const Json& payload);

  rt::Runtime& runtime() const { return runtime_; }
  WindowLoop& window_loop() { return loop_; }
  void run_on_window_thread(std::function<void()> fn) { loop_.run_on_window_thread(std::move(fn)); }
  std::shared_ptr<Webview> webview(std::string_view label) const;
  std::vector<std::shared_ptr<Webview>> webviews() const;
  // Shared, so a file can be read off the window thread while the app may be closing.
  std::shared_ptr<const AssetProvider> assets() const { return parts_.assets; }
  const WebviewEngine& engine() const { return *engine_; }

  // Creates the configured windows, runs setup, then the window loop until exit().
  // `on_event` sees every run event; the exit event is the last. Returns the exit code.
  int run(std::function<void(App&, RunEvent)> on_event = {});
  void exit(int code);

  // Creates a web view for `config` now (also used by run()).
  std::shared_ptr<Webview> create_window(const WindowConfig& config);

 private:
  friend class AppBuilder;
  friend class HostImpl;
  App(rt::Runtime& runtime, std::shared_ptr<WebviewEngine> engine);

  void handle_invoke(Invoke invoke);
  void handle_scheme(const std::string& scheme, SchemeRequest request, std::string origin, bool main_frame,
                     SchemeResponder responder);
  void handle_page_message(const std::string& label, std::string text, std::string origin, bool main_frame);
  void forget_listeners(std::string_view label);
  void serve_page_message(const std::string& label, const std::string& text);
  void serve_ipc(const std::string& label, SchemeRequest request, std::string origin, SchemeResponder responder);
  bool origin_allowed(const std::string& origin, bool main_frame) const;
  void event_command(Invoke& invoke);

  rt::Runtime& runtime_;
  std::shared_ptr<WebviewEngine> engine_;
  WindowLoop loop_;
  detail::AppParts parts_;

  mutable std::mutex mu_;
  std::map<std::string, std::shared_ptr<Webview>, std::less<>> webviews_;
  struct Listener {
    std::string label;
    std::string event;
    std::uint64_t handler;
  };
  std::map<std::uint64_t, Listener> listeners_;
  std::uint64_t next_listener_ = 1;
  std::function<void(App&, RunEvent)> on_event_;

 public:
  // Engines may call their host after the app is gone: hosts reach the app only
  // through this gate, which the app closes when it is destroyed.
  struct Gate {
    std::mutex mu;
    App* app = nullptr;
  };

 private:
  std::shared_ptr<Gate> gate_ = std::make_shared<Gate>();
};

class AppBuilder {
 public:
  AppBuilder();
  AppBuilder& plugin(std::unique_ptr<Plugin> plugin);
  template <class T>
  AppBuilder& manage(std::shared_ptr<T> state) {
    parts_.states[std::type_index(typeid(T))] = std::move(state);
    return *this;
  }
  AppBuilder& invoke_handler(std::function<bool(Invoke&)> handler);
  // Runs before routing; an error text refuses the call with that text.
  AppBuilder& command_guard(std::function<std::optional<std::string>(const Invoke&)> guard);
  // Checks a plugin call (plugin name, bare command) once its plugin is known to exist
  // and before the plugin sees it; an error text refuses the call with that text. The
  // event commands the shell answers itself are checked the same way.
  AppBuilder& plugin_guard(
      std::function<std::optional<std::string>(const Invoke&, std::string_view plugin, std::string_view command)>
          guard);
  AppBuilder& register_async_scheme(std::string name, SchemeHandler handler);
  AppBuilder& setup(std::function<void(App&)> setup);
  AppBuilder& assets(std::shared_ptr<AssetProvider> provider);
  AppBuilder& window(WindowConfig config);
  // The scheme whose pages may call commands ("app" serves http://app.localhost).
  AppBuilder& app_scheme(std::string scheme);
  // Further origins allowed to call commands (a development server).
  AppBuilder& allow_ipc_origin(std::string origin);
  std::unique_ptr<App> build(rt::Runtime& runtime, std::shared_ptr<WebviewEngine> engine);

 private:
  detail::AppParts parts_;
};

// The web form of a private scheme's address: http://<scheme>.localhost/<path>.
std::string web_origin_of(std::string_view scheme);

}  // namespace qarvo::shell
