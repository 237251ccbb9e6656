// Fetch interception: every request to a private scheme is served by the shell, and
// every top-level document and new window is decided before it loads.

#include "webview_host/detail/engine.hpp"
#include "webview_host/schemes.hpp"

#include <algorithm>
#include <cctype>

namespace qarvo::webview_host::detail {

namespace {

// The sizes are compared first because this form of std::equal reads as many characters of `b` as
// `a` has. The casts keep negative char values out of tolower, where they would be undefined.
bool same_name(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

// The request goes on to the scheme's listener with the run's secret and the web
// view's label; whatever the page put under those names is dropped first.
Json loopback_headers(const Json& request_headers, const LoopbackScheme& scheme, const std::string& label) {
  // Builds the name and value list that Fetch.continueRequest takes, which replaces the request's
  // own headers. All four reserved names are dropped but only the secret and the label are added
  // here; serve_scheme adds the origin and frame for ipc, so for other schemes those two are
  // simply absent.
  Json hs = Json::array();
  for (const auto& [name, value] : request_headers.items()) {
    if (!value.is_string() || same_name(name, kLoopbackSecretHeader) || same_name(name, kLoopbackLabelHeader) ||
        same_name(name, kLoopbackOriginHeader) || same_name(name, kLoopbackFrameHeader))
      continue;
    hs.push_back({{"name", name}, {"value", value}});
  }
  hs.push_back({{"name", kLoopbackSecretHeader}, {"value", scheme.secret}});
  hs.push_back({{"name", kLoopbackLabelHeader}, {"value", label}});
  return hs;
}

// "http://<scheme>.localhost/<rest>" on the listener's port; the page never sees the change.
std::string loopback_url(const std::string& url, const LoopbackScheme& scheme) {
  // The character after the host must be a slash or the end, so a longer host name that merely
  // begins the same way is returned unchanged. With scheme "app" and port 4100, app.localhost
  // followed by /a?b=1 becomes app.localhost:4100 followed by the same /a?b=1.
  const std::string host = "http://" + scheme.scheme + ".localhost";
  if (!url.starts_with(host) || (url.size() > host.size() && url[host.size()] != '/')) return url;
  return host + ":" + std::to_string(scheme.port) + url.substr(host.size());
}

// The calling document: the Origin header when the browser sent one (it also names
// opaque origins as "null"), otherwise the origin of the frame the request came from.
std::string calling_origin(const Session& s, const Json& params) {
  // The headers are kept in a named value because value() returns a temporary, and items() only
  // refers to the object it walks. A frame that is not in the session's table gives an empty
  // origin.
  const Json headers = params["request"].value("headers", Json::object());
  for (const auto& [name, value] : headers.items())
    if (value.is_string() && same_name(name, "origin")) return value.get<std::string>();
  auto it = s.frame_origins.find(params.value("frameId", std::string()));
  return it != s.frame_origins.end() ? it->second : std::string();
}

// A document that may reach the ipc scheme may reach the scheme's listener on its own
// port too, and nothing more: the bridge sends large bodies and fetches large answers
// there with a pass (command_listener.hpp), which no pause needs to see.
void allow_listener_port(shell::Headers& headers, std::uint16_t port) {
  const std::string ipc = "http://ipc.localhost";
  for (auto& [name, value] : headers) {
    if (!same_name(name, "content-security-policy")) continue;
    std::string out;
    std::size_t at = 0;
    // The bound includes the size itself, so the empty piece after a final semicolon gets a turn;
    // `at` then moves past the size and ends the loop.
    while (at <= value.size()) {
      auto end = value.find(';', at);
      if (end == std::string::npos) end = value.size();
      std::string directive = value.substr(at, end - at);
      const auto begin = directive.find_first_not_of(" \t");
      const std::string_view body =
          begin == std::string::npos ? std::string_view() : std::string_view(directive).substr(begin);
      // "connect-src" is 11 characters long, and a blank must follow it, so a longer directive
      // name or one with no sources does not match.
      if (body.size() > 11 && same_name(body.substr(0, 11), "connect-src") && (body[11] == ' ' || body[11] == '\t')) {
        bool listed = false;
        for (std::size_t i = 11; i < body.size();) {
          while (i < body.size() && (body[i] == ' ' || body[i] == '\t')) ++i;
          auto j = i;
          while (j < body.size() && body[j] != ' ' && body[j] != '\t') ++j;
          // The whole source has to match. One that has a path or a port, or a wildcard, does not
          // count as listing the ipc origin.
          listed = listed || same_name(body.substr(i, j - i), ipc);
          i = j;
        }
        // `body` is a view into `directive`, which this append may reallocate, so it must come
        // after the scan and `body` must not be read below it.
        if (listed) directive += " " + ipc + ":" + std::to_string(port);
      }
      out += directive;
      if (end < value.size()) out += ';';
      at = end + 1;
    }
    value = std::move(out);
  }
}

// The main frame of a page target has the target's own id. Frame and popup sessions are never the
// main frame, even for their top document.
bool is_main_frame(const Session& s, const Json& params) {
  return s.kind == Session::Kind::page && params.value("frameId", std::string()) == s.target_id;
}

}  // namespace

// Every path must end in one answer, given here or by the host through the responder. A label with
// no web view gets 404, and a request that cannot be built gets 400.
void Engine::serve_loopback_call(LoopbackCall call, CommandListener::Answer answer) {
  auto found = page(call.label);
  auto* p = dynamic_cast<Page*>(found.get());
  if (!p) return answer(shell::SchemeResponse{404, {}, {}});
  // A large byte answer of a command, parked for the page to fetch (commands.cpp).
  constexpr std::string_view kParked = "/.answer/";
  if (call.target.starts_with(kParked)) {
    auto parked = p->unpark(call.target.substr(kParked.size()));
    return answer(std::move(parked).value_or(shell::SchemeResponse{404, {}, {}}));
  }
  // The address is rebuilt without the listener's port, so the host sees the same form of url as
  // for a request served through interception.
  auto built = build_scheme_request(std::move(call.method), "http://ipc.localhost" + call.target, "ipc",
                                    std::move(call.headers), std::move(call.body));
  if (!built) return answer(shell::SchemeResponse{400, {}, {}});
  p->host()->on_scheme_request("ipc", std::move(*built), std::move(call.origin), call.main_frame,
                               shell::SchemeResponder(std::move(answer)));
}

// A paused request hangs until it is continued or fulfilled, so each branch has to lead to one of
// these. The order matters: the top-level decisions come before the scheme check, because a
// document on a private scheme must be decided first and is served only once allowed. A frame's
// document skips both decisions and is served or continued directly.
void Engine::on_request_paused(const Event& e) {
  const auto& s = e.session;
  const auto& page = e.page;
  const auto& params = e.params;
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

void Engine::continue_request(const std::string& session, const std::string& request_id) {
  browser_->send("Fetch.continueRequest", {{"requestId", request_id}}, session);
}

void Engine::cancel_navigation(const std::string& session, const std::string& request_id) {
  // A 204 leaves the current document in place; failing the request would replace it with an error page.
  browser_->send("Fetch.fulfillRequest", {{"requestId", request_id}, {"responseCode", 204}}, session);
}

// The rule when the app has no navigation handler. decide_navigation also uses it to keep the
// app's own urls from being handed to open_external.
bool Engine::default_navigation_allowed(const Page& page, const std::string& url) const {
  return is_local_document(url) || scheme_of(url, page.spec().schemes).has_value();
}

void Engine::decide_navigation(const std::shared_ptr<Session>& s, const std::shared_ptr<Page>& page,
                               const Json& params) {
  auto url = params["request"].value("url", std::string());
  auto request_id = params.value("requestId", std::string());
  std::weak_ptr<Engine> weak = weak_from_this();
  // Holds copies of all it needs, params included, because the event only refers to its params and
  // the answer may come after the event is done. The engine is held weakly, so a handler still
  // deciding does not keep it alive.
  auto apply = [weak, s, page, params, url, request_id](bool allowed) {
    auto self = weak.lock();
    if (!self) return;
    if (!allowed) {
      self->cancel_navigation(s->id, request_id);
      // A denied web address goes to the app's external opener, while a denied url on a private
      // scheme is just blocked.
      if (self->options_.open_external && !self->default_navigation_allowed(*page, url))
        self->on_window_thread([cb = self->options_.open_external, url] { cb(url); });
      return;
    }
    if (auto scheme = scheme_of(url, page->spec().schemes)) return self->serve_scheme(s, page, *scheme, params);
    self->continue_request(s->id, request_id);
  };
  // Without a handler the decision needs no app code, so it is applied at once on the event
  // thread.
  if (!options_.navigation_handler) return apply(default_navigation_allowed(*page, url));
  auto handler = options_.navigation_handler;
  // The browser process is held by itself, so the answer can be posted back even when the engine
  // has ended meanwhile; `apply` then finds that out and does nothing.
  auto browser = browser_;
  on_window_thread([handler, apply, url, browser] {
    bool allowed = handler(url);
    // Back on the event thread, so answers keep the order of the browser's events.
    browser->post([apply, allowed] { apply(allowed); });
  });
}

void Engine::decide_popup(const std::shared_ptr<Session>& s, const std::shared_ptr<Page>& page, const Json& params) {
  // Set before the handler is asked, so another document request from this popup while the answer
  // is pending does not ask a second time.
  s->decided = true;
  auto url = params["request"].value("url", std::string());
  auto request_id = params.value("requestId", std::string());
  WindowFeatures features;
  {
    std::lock_guard lock(mu_);
    // A url with no recorded window.open features leaves the defaults in place.
    if (auto it = window_features_.find(url); it != window_features_.end()) features = it->second;
  }
  std::weak_ptr<Engine> weak = weak_from_this();
  auto handler = options_.new_window_handler;
  auto browser = browser_;
  on_window_thread([weak, handler, url, features, s, page, params, request_id, browser] {
    // With no handler, new windows are denied.
    auto answer = handler ? handler(url, features) : NewWindowAnswer::deny;
    browser->post([weak, answer, s, page, params, request_id] {
      auto self = weak.lock();
      if (!self) return;
      // Both steps are needed: the first settles the paused request, the second closes the window
      // that the browser has already made for it. Closing is a browser-level command, so it
      // carries no session.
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

// Tries four ways in turn and ends in the first that fits: ipc through the command listener, a
// parked ipc answer, a scheme with its own loopback listener, and last the host in this process.
// The first and third continue the request to a new address; the others fulfil it from here.
void Engine::serve_scheme(const std::shared_ptr<Session>& s, const std::shared_ptr<Page>& page,
                          const std::string& scheme, const Json& params) {
  const auto& request = params["request"];
  auto request_id = params.value("requestId", std::string());
  if (scheme == "ipc" && commands_) {
    // The body stays in the browser: it goes to the command listener with what only we
    // know of the caller (see command_listener.hpp).
    auto hs = loopback_headers(request.value("headers", Json::object()),
                               LoopbackScheme{scheme, commands_->port(), commands_->secret()}, page->label());
    // Added after loopback_headers has dropped any the page sent under these names, so the
    // listener gets only the engine's own view of the caller.
    hs.push_back({{"name", kLoopbackOriginHeader}, {"value", calling_origin(*s, params)}});
    hs.push_back({{"name", kLoopbackFrameHeader}, {"value", is_main_frame(*s, params) ? "main" : "sub"}});
    const LoopbackScheme listener{scheme, commands_->port(), commands_->secret()};
    browser_->send("Fetch.continueRequest",
                   {{"requestId", request_id},
                    {"url", loopback_url(request.value("url", std::string()), listener)},
                    {"headers", std::move(hs)}},
                   s->id);
    return;
  }
  // A large byte answer of a command, parked for the page to fetch (commands.cpp).
  constexpr std::string_view kParked = "http://ipc.localhost/.answer/";
  // Reached only when there is no command listener, since the branch above returns for every ipc
  // request otherwise. An unknown token gets a bare 404.
  if (auto url = request.value("url", std::string()); scheme == "ipc" && url.starts_with(kParked)) {
    auto parked = page->unpark(url.substr(kParked.size()));
    Json p = {{"requestId", request_id}, {"responseCode", parked ? parked->status : 404}};
    if (parked) {
      Json hs = Json::array();
      for (const auto& [n, v] : response_headers(parked->headers)) hs.push_back({{"name", n}, {"value", v}});
      p["responseHeaders"] = std::move(hs);
      p["responsePhrase"] = std::string(reason_phrase(parked->status));
      if (!parked->body.empty()) p["body"] = base64_encode(parked->body.data(), parked->body.size());
    }
    browser_->send("Fetch.fulfillRequest", std::move(p), s->id);
    return;
  }
  for (const auto& l : options_.loopback_schemes) {
    if (l.scheme != scheme) continue;
    browser_->send("Fetch.continueRequest",
                   {{"requestId", request_id},
                    {"url", loopback_url(request.value("url", std::string()), l)},
                    {"headers", loopback_headers(request.value("headers", Json::object()), l, page->label())}},
                   s->id);
    return;
  }
  shell::Headers headers;
  std::string origin_header;
  // Bad input is noted and not answered on the spot, so that all malformed requests end in the one
  // 400 below.
  bool bad = false;
  const Json request_headers = request.value("headers", Json::object());
  for (const auto& [name, value] : request_headers.items()) {
    if (!value.is_string()) {
      bad = true;
      continue;
    }
    if (name.size() == 6 && std::equal(name.begin(), name.end(), "origin",
                                       [](char a, char b) { return std::tolower(static_cast<unsigned char>(a)) == b; }))
      origin_header = value.get<std::string>();
    headers.emplace_back(name, value.get<std::string>());
  }
  shell::Bytes body;
  // The entries carry the body as base64 pieces, joined in order, which keeps binary data intact.
  // The plain text field is read only when there are no entries.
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
  const std::uint16_t listener_port = commands_ ? commands_->port() : 0;
  // The host may answer late, so this holds the browser, the ids and the port by value and does
  // not touch the engine. The body is sent as base64, as the protocol wants it, and left out when
  // empty.
  auto answer = [browser, session_id, request_id, listener_port](shell::SchemeResponse r) {
    // Only needed when a listener runs; port 0 stands for none, and the headers then go out as the
    // host gave them.
    if (listener_port != 0) allow_listener_port(r.headers, listener_port);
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
                   : build_scheme_request(request.value("method", std::string("GET")), request.value("url", ""), scheme,
                                          std::move(headers), std::move(body));
  if (!built) {
    answer(shell::SchemeResponse{400, {}, {}});
    return;
  }
  // An Origin header found above wins; otherwise this falls back to the origin recorded for the
  // frame, which may be empty.
  std::string origin = origin_header.empty() ? calling_origin(*s, params) : origin_header;
  bool main_frame = is_main_frame(*s, params);
  // The request stays paused in the browser until the host uses the responder.
  page->host()->on_scheme_request(scheme, std::move(*built), std::move(origin), main_frame,
                                  shell::SchemeResponder(std::move(answer)));
}

}  // namespace qarvo::webview_host::detail
