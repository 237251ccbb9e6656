/*
 * Runs a web view app around one window thread, carrying page requests to commands, scheme
 * handlers or assets, and events back to the pages. The engine calls a HostImpl, which passes the
 * call to App only while the shared gate still points at one. A command arrives as an ipc request
 * or as a page message; both become an Invoke on the window thread and meet in handle_invoke(),
 * which asks the guards before it picks a plugin, the built-in event commands or the app's
 * handler. mu_ guards the web views and listeners and is released before messages are delivered.
 * AppBuilder collects the parts, build() moves them into the App, and run() then starts
 * everything.
 */
#include "shell/app.hpp"

#include "codec/json_arguments.hpp"
#include "codec/text.hpp"
#include "shell/own_arguments.hpp"

#include <algorithm>
#include <cstdio>

namespace qarvo::shell {

std::string_view bridge_script();  // generated from bridge.js

// ---------------------------------------------------------------- WindowLoop

void WindowLoop::run_on_window_thread(std::function<void()> fn) {
  // On the window thread the call runs at once, ahead of work already queued, so calls made here
  // and through post() may run in a different order than they were made. From another thread this
  // returns before fn has run.
  if (on_window_thread()) {
    fn();
    return;
  }
  post(std::move(fn));
}

// Work posted before run() starts waits in the queue, which is how App::run() gets its startup
// onto the window thread.
void WindowLoop::post(std::function<void()> fn) {
  std::lock_guard lock(mu_);
  queue_.push_back(std::move(fn));
  cv_.notify_one();
}

// Depends on running_ as well as the thread id: before run() and after it has returned the answer
// is false even on the same thread, so run_on_window_thread() then queues instead of calling.
bool WindowLoop::on_window_thread() const {
  std::lock_guard lock(mu_);
  return running_ && thread_ == std::this_thread::get_id();
}

bool WindowLoop::running() const {
  std::lock_guard lock(mu_);
  return running_;
}

// Runs queued work in order until quit() has set a code. The code is looked at before each item,
// so what is still queued then is not run: with A, B and C queued and A calling quit(3), run()
// returns 3 without B or C. The code is never cleared, so a quit() before run() makes it return
// without running anything.
int WindowLoop::run() {
  std::unique_lock lock(mu_);
  thread_ = std::this_thread::get_id();
  running_ = true;
  while (!exit_code_) {
    if (queue_.empty()) {
      // The predicate names both reasons to wake, so a spurious wakeup goes back to sleep and a
      // quit() on an empty queue still ends the loop.
      cv_.wait(lock, [this] { return !queue_.empty() || exit_code_.has_value(); });
      continue;
    }
    auto fn = std::move(queue_.front());
    queue_.pop_front();
    // The mutex is not held while the work runs, because that work may itself call post(), quit()
    // or on_window_thread(), which lock it.
    lock.unlock();
    fn();
    lock.lock();
  }
  running_ = false;
  return *exit_code_;
}

void WindowLoop::quit(int code) {
  // Notified under the lock: once run() has seen the exit code, the loop (and the
  // app around it) may be destroyed, so nothing here may touch it afterwards.
  std::lock_guard lock(mu_);
  // The first code wins: a window closing with 0 after an engine failure does not hide the
  // failure's code.
  if (!exit_code_) exit_code_ = code;
  cv_.notify_all();
}

// ---------------------------------------------------------------- SchemeResponder

SchemeResponder::SchemeResponder(Sink sink) : state_(std::make_shared<State>()) { state_->sink = std::move(sink); }

// The request this responder held before is answered with 500 if nobody has answered it, since no
// one could reach it after the assignment. The source is left without a state, so its destructor
// sends nothing.
SchemeResponder& SchemeResponder::operator=(SchemeResponder&& o) noexcept {
  if (this != &o) {
    if (state_ && !state_->answered.exchange(true)) state_->sink(SchemeResponse{500, {}, {}});
    state_ = std::move(o.state_);
  }
  return *this;
}

// A request dropped on any path, such as an early return or a discarded callback, still gets a
// 500, so the engine is not left waiting. A null state_ means the responder was moved from.
SchemeResponder::~SchemeResponder() {
  if (state_ && !state_->answered.exchange(true)) state_->sink(SchemeResponse{500, {}, {}});
}

void SchemeResponder::respond(SchemeResponse response) {
  // The exchange is atomic, so when two threads answer at once exactly one reaches the sink; later
  // answers are ignored.
  if (!state_ || state_->answered.exchange(true)) return;
  state_->sink(std::move(response));
}

// Names compare without regard to ASCII case and the first match wins. The result is a view into
// headers, so it must not outlive them or a change to that entry.
std::optional<std::string_view> header_value(const Headers& headers, std::string_view name) {
  for (const auto& [n, v] : headers) {
    if (codec::text::ascii_iequals(n, name)) return v;
  }
  return std::nullopt;
}

std::string web_origin_of(std::string_view scheme) { return "http://" + std::string(scheme) + ".localhost"; }

namespace {

Bytes to_bytes(std::string_view s) { return Bytes(s.begin(), s.end()); }

// "<scheme>://<host>/<path>?<query>" -> "/<path>"
std::string uri_path(std::string_view uri) {
  auto scheme_end = uri.find("://");
  auto rest = scheme_end == std::string_view::npos ? uri : uri.substr(scheme_end + 3);
  auto slash = rest.find('/');
  if (slash == std::string_view::npos) return "/";
  auto path = rest.substr(slash);
  auto end = path.find_first_of("?#");
  return std::string(path.substr(0, end));
}

// The page's answer to a command over the ipc scheme.
SchemeResponse ipc_answer(const InvokeResponse& r, const std::string& origin) {
  // The status tells the page success from failure and the content type tells it JSON from bytes.
  // The origin header is set on errors too, because a browser hides a cross-origin answer without
  // it, and the page could not read the reason.
  SchemeResponse out;
  out.headers.emplace_back("access-control-allow-origin", origin);
  switch (r.kind) {
    case InvokeResponse::Kind::json:
      out.status = 200;
      out.headers.emplace_back("content-type", "application/json");
      out.body = to_bytes(r.body_text());
      break;
    case InvokeResponse::Kind::raw:
      out.status = 200;
      out.headers.emplace_back("content-type", "application/octet-stream");
      out.body = r.raw;
      break;
    case InvokeResponse::Kind::error:
      out.status = 400;
      out.headers.emplace_back("content-type", "application/json");
      out.body = to_bytes(r.body_text());
      break;
  }
  return out;
}

// Whether a plugin command reads its own JSON arguments (own_arguments.hpp).
bool reads_own_arguments(const std::vector<std::unique_ptr<Plugin>>& plugins, std::string_view command) {
  // "plugin:store|set" asks the plugin named "store" about "set". A command without the prefix or
  // the bar, or of an unknown plugin, gives false and has its arguments parsed as usual.
  constexpr std::string_view kPlugin = "plugin:";
  if (!command.starts_with(kPlugin)) return false;
  auto rest = command.substr(kPlugin.size());
  auto bar = rest.find('|');
  if (bar == std::string_view::npos) return false;
  for (const auto& p : plugins) {
    if (p->name() != rest.substr(0, bar)) continue;
    const auto* reader = dynamic_cast<const ReadsOwnArguments*>(p.get());
    return reader && reader->reads_own_arguments(rest.substr(bar + 1));
  }
  return false;
}

std::string format_not_found(std::string_view what, std::string_view name) {
  return std::string(what) + " " + std::string(name) + " not found";
}

}  // namespace

// ---------------------------------------------------------------- host per web view

class HostImpl final : public WebviewHost {
 public:
  // Holds the gate and not the App, so an engine that keeps the host after the app is gone still
  // has something valid to lock and check.
  HostImpl(std::string label, std::shared_ptr<App::Gate> gate) : label_(std::move(label)), gate_(std::move(gate)) {}

  // Each call holds the gate, so the app cannot be destroyed under it; the calls
  // only hand work to the window thread and return.
  void on_scheme_request(const std::string& scheme, SchemeRequest request, std::string origin, bool main_frame,
                         SchemeResponder responder) override {
    std::lock_guard lock(gate_->mu);
    // With the app gone the responder is destroyed unanswered, and its destructor sends the 500.
    if (!gate_->app) return;
    request.webview_label = label_;
    gate_->app->handle_scheme(scheme, std::move(request), std::move(origin), main_frame, std::move(responder));
  }
  void on_page_message(std::string text, std::string origin, bool main_frame) override {
    std::lock_guard lock(gate_->mu);
    if (!gate_->app) return;
    gate_->app->handle_page_message(label_, std::move(text), std::move(origin), main_frame);
  }
  // The listeners hold handler numbers given out by the previous document, which mean nothing to
  // the new one, so they go before it registers its own.
  void on_new_document() override {
    std::lock_guard lock(gate_->mu);
    if (!gate_->app) return;
    gate_->app->forget_listeners(label_);
  }
  void on_closed() override {
    std::lock_guard lock(gate_->mu);
    if (!gate_->app) return;
    gate_->app->exit(0);
  }
  void on_failed(const std::string&) override {
    std::lock_guard lock(gate_->mu);
    if (!gate_->app) return;
    gate_->app->exit(kEngineFailedExitCode);
  }

 private:
  std::string label_;
  std::shared_ptr<App::Gate> gate_;
};

// ---------------------------------------------------------------- App

App::App(rt::Runtime& runtime, std::shared_ptr<WebviewEngine> engine) : runtime_(runtime), engine_(std::move(engine)) {
  gate_->app = this;
}

// The gate is cleared first: taking it waits for a host call in progress, and later ones find no
// app. Only then are the web views dropped. Doing it the other way round would let a host call
// reach an app that is half torn down.
App::~App() {
  {
    std::lock_guard gate(gate_->mu);
    gate_->app = nullptr;
  }
  std::lock_guard lock(mu_);
  webviews_.clear();
}

// Returns a shared owner, so the web view stays alive for the caller even if it leaves the map
// once the lock is released. An unknown label gives null.
std::shared_ptr<Webview> App::webview(std::string_view label) const {
  std::lock_guard lock(mu_);
  auto it = webviews_.find(label);
  return it == webviews_.end() ? nullptr : it->second;
}

std::vector<std::shared_ptr<Webview>> App::webviews() const {
  std::lock_guard lock(mu_);
  std::vector<std::shared_ptr<Webview>> out;
  for (auto& [_, w] : webviews_) out.push_back(w);
  return out;
}

// Builds one message per listener under the lock and delivers them after it, so that whatever a
// delivery leads to can take mu_ again. The shared pointers keep each web view alive until then. A
// listener whose web view is not in the map is passed over.
void App::emit(std::string_view event, const Json& payload) {
  std::vector<std::pair<std::shared_ptr<Webview>, Json>> deliveries;
  {
    std::lock_guard lock(mu_);
    for (auto& [id, l] : listeners_) {
      if (l.event != event) continue;
      auto it = webviews_.find(l.label);
      if (it == webviews_.end()) continue;
      deliveries.emplace_back(it->second, Json{{"kind", "event"},
                                               {"handler", l.handler},
                                               {"event", {{"event", event}, {"id", id}, {"payload", payload}}}});
    }
  }
  for (auto& [w, m] : deliveries) w->deliver(m);
}

void App::emit_ordered(std::string_view event, const OrderedJson& payload) { emit_text(event, json_text(payload)); }

// Does the work of emit() for a payload that is already JSON text, which goes into the message as
// it stands. The caller must pass valid JSON, as nothing here parses it.
void App::emit_text(std::string_view event, std::string_view payload_text) {
  std::vector<std::pair<std::shared_ptr<Webview>, std::string>> deliveries;
  {
    std::lock_guard lock(mu_);
    for (auto& [id, l] : listeners_) {
      if (l.event != event) continue;
      auto it = webviews_.find(l.label);
      if (it == webviews_.end()) continue;
      deliveries.emplace_back(it->second, event_message_text(l.handler, event, id, payload_text));
    }
  }
  for (auto& [w, m] : deliveries) w->deliver_text(m);
}

// Groups the messages so that each web view gets a single deliver_texts() call. With payloads p1
// and p2 and listeners a and b in one view, it receives p1 for a, p1 for b, p2 for a and p2 for b.
// The payload loop must stay the outer one to keep that order.
void App::emit_texts(std::string_view event, const std::vector<std::string>& payloads_text) {
  // Each web view gets its messages in the order single emissions would have brought them.
  std::vector<std::pair<std::shared_ptr<Webview>, std::vector<std::string>>> deliveries;
  {
    std::lock_guard lock(mu_);
    for (const auto& payload : payloads_text) {
      for (auto& [id, l] : listeners_) {
        if (l.event != event) continue;
        auto it = webviews_.find(l.label);
        if (it == webviews_.end()) continue;
        auto to =
            std::find_if(deliveries.begin(), deliveries.end(), [&](const auto& d) { return d.first == it->second; });
        if (to == deliveries.end()) to = deliveries.insert(deliveries.end(), {it->second, {}});
        to->second.push_back(event_message_text(l.handler, event, id, payload));
      }
    }
  }
  for (auto& [w, m] : deliveries) w->deliver_texts(m);
}

// Both the event and the listener's label must match, so other web views hear nothing. An unknown
// label is not an error; the event is simply dropped.
void App::emit_to(std::string_view label, std::string_view event, const Json& payload) {
  std::vector<std::pair<std::shared_ptr<Webview>, Json>> deliveries;
  {
    std::lock_guard lock(mu_);
    auto it = webviews_.find(label);
    if (it == webviews_.end()) return;
    for (auto& [id, l] : listeners_) {
      if (l.event != event || l.label != label) continue;
      deliveries.emplace_back(it->second, Json{{"kind", "event"},
                                               {"handler", l.handler},
                                               {"event", {{"event", event}, {"id", id}, {"payload", payload}}}});
    }
  }
  for (auto& [w, m] : deliveries) w->deliver(m);
}

void App::forget_listeners(std::string_view label) {
  std::lock_guard lock(mu_);
  std::erase_if(listeners_, [label](const auto& entry) { return entry.second.label == label; });
}

std::shared_ptr<Webview> App::create_window(const WindowConfig& config) {
  WebviewSpec spec;
  spec.label = config.label;
  spec.title = config.title;
  spec.width = config.width;
  spec.height = config.height;
  const std::string path = config.url.starts_with('/') ? config.url.substr(1) : config.url;
  spec.url = config.url.find("://") == std::string::npos ? web_origin_of(parts_.app_scheme) + "/" + path : config.url;
  // The bridge comes first in the list, ahead of the plugins' scripts, which follow in the order
  // the plugins were added.
  spec.init_scripts.emplace_back(bridge_script());
  for (auto& p : parts_.plugins)
    for (auto& s : p->init_scripts())
      if (!s.empty()) spec.init_scripts.push_back(s);
  spec.schemes.push_back("ipc");
  for (auto& [name, _] : parts_.schemes) spec.schemes.push_back(name);
  // The app scheme must be declared even when only the assets serve it; the check avoids naming it
  // twice when a handler is registered under the same name.
  if (!parts_.schemes.contains(parts_.app_scheme)) spec.schemes.push_back(parts_.app_scheme);

  auto host = std::make_shared<HostImpl>(config.label, gate_);
  // mu_ is not held while the engine creates the page, so requests made meanwhile can still take
  // it. The view enters the map only afterwards, and a second window with the same label replaces
  // the first there.
  auto page = engine_->create_webview(spec, host);
  auto view = std::make_shared<Webview>(config.label, page);
  std::lock_guard lock(mu_);
  webviews_[config.label] = view;
  return view;
}

int App::run(std::function<void(App&, RunEvent)> on_event) {
  on_event_ = std::move(on_event);
  // Through the gate: the engine may outlive the app and call this after it is gone.
  // On the window thread the work runs at once, outside the gate, since it may call
  // the host, which takes the gate too.
  engine_->attach_window_thread([gate = gate_](std::function<void()> fn) {
    std::unique_lock lock(gate->mu);
    if (!gate->app) return;
    // Posting happens with the gate still held, so the app and its loop cannot go away between the
    // check above and the post.
    if (!gate->app->loop_.on_window_thread()) return gate->app->loop_.post(std::move(fn));
    lock.unlock();
    fn();
  });
  // Startup is queued so that it runs inside the loop, on the window thread. Plugins are set up
  // before a window exists, so a page's first command finds them ready; the app's own setup can
  // already look up the windows, and the ready event comes last.
  loop_.post([this] {
    for (auto& p : parts_.plugins) p->setup(*this);
    for (auto& w : parts_.windows) create_window(w);
    if (parts_.setup) parts_.setup(*this);
    if (on_event_) on_event_(*this, RunEvent::ready);
  });
  int code = loop_.run();
  // The loop has stopped by now, so work posted from this callback will not run.
  if (on_event_) on_event_(*this, RunEvent::exit);
  return code;
}

void App::exit(int code) { loop_.quit(code); }

bool App::origin_allowed(const std::string& origin, bool main_frame) const {
  if (!main_frame) return false;
  if (origin == web_origin_of(parts_.app_scheme)) return true;
  return std::find(parts_.ipc_origins.begin(), parts_.ipc_origins.end(), origin) != parts_.ipc_origins.end();
}

void App::handle_scheme(const std::string& scheme, SchemeRequest request, std::string origin, bool main_frame,
                        SchemeResponder responder) {
  if (scheme == "ipc") {
    if (!origin_allowed(origin, main_frame)) {
      responder.respond(
          SchemeResponse{403, {{"content-type", "text/plain"}}, to_bytes("commands are not allowed here")});
      return;
    }
    // Copied first because the same call moves the request away, and the order in which arguments
    // are evaluated is not fixed.
    auto label = request.webview_label;
    serve_ipc(label, std::move(request), std::move(origin), std::move(responder));
    return;
  }
  // A registered handler goes before the assets, even for the app scheme itself.
  auto it = parts_.schemes.find(scheme);
  if (it != parts_.schemes.end()) {
    // Handlers are called on the window thread and hand long work to the runtime.
    auto handler = it->second;
    // std::function needs a copyable callable and the responder can only be moved, so both travel
    // in a shared pair and are moved out when the handler is called.
    auto shared = std::make_shared<std::pair<SchemeRequest, SchemeResponder>>(std::move(request), std::move(responder));
    loop_.run_on_window_thread(
        [this, handler, shared] { handler(*this, std::move(shared->first), std::move(shared->second)); });
    return;
  }
  if (scheme == parts_.app_scheme && parts_.assets) {
    auto path = uri_path(request.uri);
    if (path == "/") path = "/index.html";
    // For "/about" the keys tried are "/about", "/about.html", "/about/index.html" and
    // "/index.html". The last lets a page with its own client-side routes load at any path, so a
    // missing asset yields the index page with 200 and not a 404, provided the index exists.
    for (const auto& key : {path, path + ".html", path + "/index.html", std::string("/index.html")}) {
      if (auto asset = parts_.assets->get(key)) {
        responder.respond(SchemeResponse{200, {{"content-type", asset->mime_type}}, std::move(asset->bytes)});
        return;
      }
    }
  }
  responder.respond(SchemeResponse{404, {}, {}});
}

void App::serve_ipc(const std::string& label, SchemeRequest request, std::string origin, SchemeResponder responder) {
  // The browser's preflight question carries no command, so it is answered before the method
  // check, which would turn it down. handle_scheme() has already checked the origin that is echoed
  // here.
  if (request.method == "OPTIONS") {
    responder.respond(SchemeResponse{204,
                                     {{"access-control-allow-origin", origin},
                                      {"access-control-allow-methods", "POST"},
                                      {"access-control-allow-headers", "content-type"}},
                                     {}});
    return;
  }
  auto path = uri_path(request.uri);
  // The command name is the percent-decoded path: "/plugin%3Aevent%7Clisten" gives
  // "plugin:event|listen". Text that does not decode, or an empty name, is refused below.
  auto command = codec::text::percent_decode_strict(std::string_view(path).substr(1));
  if (request.method != "POST" || !command || command->empty()) {
    responder.respond(SchemeResponse{400, {{"access-control-allow-origin", origin}}, to_bytes("bad command call")});
    return;
  }
  InvokePayload payload;
  auto type = header_value(request.headers, "content-type").value_or("");
  // Prefixes are compared so that parameters do not matter, as in "application/json;
  // charset=utf-8". A plugin that reads its own arguments gets the bytes unparsed; a missing or
  // different content type also means raw bytes.
  if ((type.starts_with("text/plain") || type.starts_with("application/json")) &&
      reads_own_arguments(parts_.plugins, *command)) {
    payload = InvokePayload(std::move(request.body));
  } else if (type.starts_with("text/plain") || type.starts_with("application/json")) {
    auto json = codec::json_document::read_arguments(
        std::string_view(reinterpret_cast<const char*>(request.body.data()), request.body.size()));
    if (!json) {
      responder.respond(ipc_answer(InvokeResponse::error(Json(kArgumentsNotJson)), origin));
      return;
    }
    request.body = Bytes();  // the text is no longer needed while the command runs
    payload = InvokePayload(std::move(*json));
  } else {
    payload = InvokePayload(std::move(request.body));
  }
  // Shared because the callback must be copyable. If the command ends without answering, the last
  // copy of the callback takes the responder with it, and the page gets its 500.
  auto shared_responder = std::make_shared<SchemeResponder>(std::move(responder));
  Invoke invoke{*command, std::move(payload), nullptr, Responder([shared_responder, origin](InvokeResponse r) {
                  shared_responder->respond(ipc_answer(r, origin));
                })};
  auto shared_invoke = std::make_shared<Invoke>(std::move(invoke));
  // The web view is looked up on the window thread, where it was created: a page can
  // call before create_window() has returned on that thread.
  loop_.run_on_window_thread([this, shared_invoke, label] {
    // Null when no web view has this label. The command still runs then, and one that needs a web
    // view, such as listen, must check for it.
    shared_invoke->webview = webview(label);
    handle_invoke(std::move(*shared_invoke));
  });
}

void App::handle_page_message(const std::string& label, std::string text, std::string origin, bool main_frame) {
  if (!origin_allowed(origin, main_frame)) return;
  // Continued on the window thread, where the web view was created (see serve_ipc).
  loop_.run_on_window_thread([this, label, text = std::move(text)] { serve_page_message(label, text); });
}

void App::serve_page_message(const std::string& label, const std::string& text) {
  auto parsed = codec::json_document::read_arguments(text);
  if (!parsed) return;
  auto& msg = *parsed;
  // Without a command name and an unsigned callback number there is nobody to answer, so such a
  // message is dropped silently.
  if (!msg.is_object() || !msg.contains("cmd") || !msg["cmd"].is_string() || !msg.contains("callback") ||
      !msg["callback"].is_number_unsigned())
    return;
  auto view = webview(label);
  if (!view) return;
  auto callback = msg["callback"].get<std::uint64_t>();
  InvokePayload payload;
  if (msg.value("raw", false)) {
    Bytes bytes;
    const auto& arr = msg["payload"];
    if (arr.is_binary()) {
      bytes.assign(arr.get_binary().begin(), arr.get_binary().end());
    } else {
      // Bytes come either as a binary value or as an array of numbers. A raw message without a
      // payload reads as null and stops here, and one element outside 0 to 255 discards the whole
      // message: [0, 255] makes two bytes, [0, 256] none.
      if (!arr.is_array()) return;
      bytes.reserve(arr.size());
      for (const auto& b : arr) {
        if (!b.is_number_unsigned() || b.get<std::uint64_t>() > 255) return;
        bytes.push_back(static_cast<std::uint8_t>(b.get<std::uint64_t>()));
      }
    }
    payload = InvokePayload(std::move(bytes));
  } else {
    payload = InvokePayload(msg.contains("payload") ? msg["payload"] : Json::object());
  }
  // Weak, so that an answer kept for later does not keep the web view alive; if it has gone, the
  // answer is dropped.
  std::weak_ptr<Webview> weak = view;
  Invoke invoke{msg["cmd"].get<std::string>(), std::move(payload), view, Responder([weak, callback](InvokeResponse r) {
                  auto w = weak.lock();
                  if (!w) return;
                  bool raw = r.kind == InvokeResponse::Kind::raw;
                  // Put together as text because body_text() is already JSON. A call with callback
                  // 7 that succeeds gives
                  // {"kind":"answer","callback":7,"ok":true,"raw":false,"value":...}, and the page
                  // finds its waiting call by that number.
                  w->deliver_text(R"({"kind":"answer","callback":)" + std::to_string(callback) + R"(,"ok":)" +
                                  (r.kind != InvokeResponse::Kind::error ? "true" : "false") + R"(,"raw":)" +
                                  (raw ? "true" : "false") + R"(,"value":)" +
                                  (raw ? json_text(Json(r.raw)) : r.body_text()) + "}");
                })};
  handle_invoke(std::move(invoke));
}

// Serves listen, unlisten and emit for the pages. The two readers give nothing when the arguments
// are not an object, the key is missing or the type is wrong, and the command is then refused and
// changes nothing.
void App::event_command(Invoke& invoke) {
  const Json* args = invoke.payload.json();
  auto str = [&](const char* key) -> std::optional<std::string> {
    if (args && args->is_object() && args->contains(key) && (*args)[key].is_string())
      return (*args)[key].get<std::string>();
    return std::nullopt;
  };
  auto num = [&](const char* key) -> std::optional<std::uint64_t> {
    if (args && args->is_object() && args->contains(key) && (*args)[key].is_number_unsigned())
      return (*args)[key].get<std::uint64_t>();
    return std::nullopt;
  };
  auto refuse = [&] { invoke.responder.reject("invalid args for command `" + invoke.command + "`"); };
  if (invoke.command == "listen") {
    auto event = str("event");
    auto handler = num("handler");
    if (!event || !handler || !invoke.webview) {
      refuse();
      return;
    }
    std::uint64_t id;
    {
      std::lock_guard lock(mu_);
      // The id is taken and the listener stored under one lock, so two calls cannot get the same
      // id. The page gets this id back for unlisten; its own handler number is what event messages
      // carry.
      id = next_listener_++;
      listeners_[id] = Listener{invoke.webview->label(), *event, *handler};
    }
    invoke.responder.resolve(id);
  } else if (invoke.command == "unlisten") {
    auto id = num("eventId");
    if (!id) {
      refuse();
      return;
    }
    {
      std::lock_guard lock(mu_);
      // An id that is not registered erases nothing and still resolves, so unlistening twice, or
      // after forget_listeners(), is no error.
      listeners_.erase(*id);
    }
    invoke.responder.resolve(nullptr);
  } else if (invoke.command == "emit") {
    auto event = str("event");
    if (!event) {
      refuse();
      return;
    }
    // args cannot be null here, since event was read from it. The event goes to listeners in every
    // web view, the sender's included, and a missing payload is sent as null.
    emit(*event, args->value("payload", Json()));
    invoke.responder.resolve(nullptr);
  } else {
    invoke.responder.reject(format_not_found("Command", invoke.command));
  }
}

void App::handle_invoke(Invoke invoke) {
  // This guard sees the full name, such as "plugin:store|set", while plugin_guard below gets
  // "store" and "set" apart, with invoke.command already shortened to "set".
  if (parts_.command_guard) {
    if (auto refusal = parts_.command_guard(invoke)) {
      invoke.responder.reject(*refusal);
      return;
    }
  }
  constexpr std::string_view kPlugin = "plugin:";
  if (invoke.command.starts_with(kPlugin)) {
    auto rest = std::string_view(invoke.command).substr(kPlugin.size());
    auto bar = rest.find('|');
    if (bar == std::string_view::npos) {
      invoke.responder.reject(format_not_found("Command", invoke.command));
      return;
    }
    auto plugin_name = std::string(rest.substr(0, bar));
    invoke.command = std::string(rest.substr(bar + 1));
    // Order of the refusals: an unknown plugin, then the guard, then an unknown command.
    Plugin* target = nullptr;
    // "event" is built in and is never searched for, so target stays null for it alone; that is
    // how the check after the guard knows to call event_command(). A plugin added under that name
    // would not receive commands.
    if (plugin_name != "event") {
      for (auto& p : parts_.plugins)
        if (p->name() == plugin_name) {
          target = p.get();
          break;
        }
      if (!target) {
        invoke.responder.reject(format_not_found("plugin", plugin_name));
        return;
      }
    }
    if (parts_.plugin_guard) {
      if (auto refusal = parts_.plugin_guard(invoke, plugin_name, invoke.command)) {
        invoke.responder.reject(*refusal);
        return;
      }
    }
    if (!target) {
      event_command(invoke);
      return;
    }
    // Copied because the handler may change or move the invoke. One that returns false must leave
    // the responder in place, as it is used here to refuse the command.
    auto name = invoke.command;
    if (!target->handle(*this, invoke)) invoke.responder.reject(format_not_found("Command", name));
    return;
  }
  auto name = invoke.command;
  if (!parts_.invoke_handler || !parts_.invoke_handler(invoke))
    invoke.responder.reject(format_not_found("Command", name));
}

// ---------------------------------------------------------------- AppBuilder

AppBuilder::AppBuilder() = default;

// The order of adding counts: setup and init scripts follow it, and of two plugins with the same
// name only the first receives commands.
AppBuilder& AppBuilder::plugin(std::unique_ptr<Plugin> plugin) {
  parts_.plugins.push_back(std::move(plugin));
  return *this;
}
AppBuilder& AppBuilder::invoke_handler(std::function<bool(Invoke&)> handler) {
  parts_.invoke_handler = std::move(handler);
  return *this;
}
AppBuilder& AppBuilder::command_guard(std::function<std::optional<std::string>(const Invoke&)> guard) {
  parts_.command_guard = std::move(guard);
  return *this;
}
AppBuilder& AppBuilder::plugin_guard(
    std::function<std::optional<std::string>(const Invoke&, std::string_view, std::string_view)> guard) {
  parts_.plugin_guard = std::move(guard);
  return *this;
}
// Registering a name again replaces the earlier handler.
AppBuilder& AppBuilder::register_async_scheme(std::string name, SchemeHandler handler) {
  parts_.schemes[std::move(name)] = std::move(handler);
  return *this;
}
AppBuilder& AppBuilder::setup(std::function<void(App&)> setup) {
  parts_.setup = std::move(setup);
  return *this;
}
AppBuilder& AppBuilder::assets(std::shared_ptr<AssetProvider> provider) {
  parts_.assets = std::move(provider);
  return *this;
}
AppBuilder& AppBuilder::window(WindowConfig config) {
  parts_.windows.push_back(std::move(config));
  return *this;
}
AppBuilder& AppBuilder::app_scheme(std::string scheme) {
  parts_.app_scheme = std::move(scheme);
  return *this;
}
AppBuilder& AppBuilder::allow_ipc_origin(std::string origin) {
  parts_.ipc_origins.push_back(std::move(origin));
  return *this;
}

// Moves the collected parts out, so the builder must be filled again before another build(). The
// parts arrive after App's constructor has run, so that constructor cannot use them.
std::unique_ptr<App> AppBuilder::build(rt::Runtime& runtime, std::shared_ptr<WebviewEngine> engine) {
  std::unique_ptr<App> app(new App(runtime, std::move(engine)));
  app->parts_ = std::move(parts_);
  return app;
}

}  // namespace qarvo::shell
