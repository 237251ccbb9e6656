// Web views and the browser's targets: a page per web view, the sessions of its
// frames and popups, and the page events that keep each session's picture of its
// documents (origins, script contexts, address, loads, crashes).

#include "webview_host/detail/engine.hpp"
#include "webview_host/schemes.hpp"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <thread>

namespace qarvo::webview_host::detail {

namespace {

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

}  // namespace

std::string start_url(const std::string& title) {
  return "data:text/html," + url_escape_data("<title>" + (title.empty() ? std::string("Qarvo") : title) + "</title>");
}

// The window's size, and where it would reach past the screen's work area (panels and
// docks left out) a size and place within it: a window taller than a small screen would
// otherwise hide its bottom, where the app keeps its navigation, off the screen.
Json Engine::fit_work_area(const Json& window, const shell::WebviewSpec& spec, const std::string& session) {
  Json bounds = {{"width", spec.width}, {"height", spec.height}};
  // A headless browser's screen is a made-up 800 x 600: the window keeps its own size.
  if (options_.headless) return bounds;
  auto area =
      browser_->call("Runtime.evaluate",
                     {{"expression", "[screen.availLeft||0,screen.availTop||0,screen.availWidth,screen.availHeight]"},
                      {"returnByValue", true}},
                     session, std::chrono::seconds(5));
  if (!area || !(*area)["result"].contains("value")) return bounds;
  const auto& v = (*area)["result"]["value"];
  if (!v.is_array() || v.size() != 4 || !v[2].is_number() || !v[3].is_number()) return bounds;
  const int left = v[0].get<int>(), top = v[1].get<int>(), width = v[2].get<int>(), height = v[3].get<int>();
  if (width <= 0 || height <= 0) return bounds;
  const auto& now = window.contains("bounds") ? window["bounds"] : Json::object();
  const int w = std::min(spec.width, width), h = std::min(spec.height, height);
  const int x = std::clamp(now.value("left", left), left, left + width - w);
  const int y = std::clamp(now.value("top", top), top, top + height - h);
  return {{"left", x}, {"top", y}, {"width", w}, {"height", h}};
}

bool is_local_document(const std::string& url) {
  return url.starts_with("data:") || url.starts_with("about:") || url.starts_with("blob:");
}

// ---------------------------------------------------------------- Page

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

// ---------------------------------------------------------------- web views

std::shared_ptr<ChromiumPage> Engine::page(const std::string& label) const {
  std::lock_guard lock(mu_);
  for (const auto& p : pages_)
    if (p->label() == label) return p;
  return nullptr;
}

std::shared_ptr<Session> Engine::session(const std::string& id) {
  std::lock_guard lock(mu_);
  auto it = sessions_.find(id);
  return it == sessions_.end() ? nullptr : it->second;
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
    // When the browser died under the setup, the app ends as it does for the browser's death
    // at any other time: as a failure, not as a window the user closed.
    page->ended(browser_ ? browser_->failure() : std::nullopt);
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
  // The browser's start page is blank text (its address names the window class): the
  // window shows the web view's title from the start, not that address.
  if (!spec.title.empty())
    browser_->send(
        "Runtime.evaluate",
        {{"expression", "document.title=" + Json(spec.title).dump(-1, ' ', true, Json::error_handler_t::replace)}},
        session);

  std::vector<std::shared_ptr<std::promise<BrowserProcess::Reply>>> replies;
  setup_session(session, spec, true, &replies);
  grant_permissions(spec);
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
                     {{"windowId", (*w)["windowId"]}, {"bounds", fit_work_area(*w, spec, session)}});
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

// ---------------------------------------------------------------- targets

void Engine::on_attached(const Event& e) {
  const auto& params = e.params;
  const auto& parent_session = e.session_id;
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

void Engine::on_target_destroyed(const Event& e) {
  forget_sessions(e.params.value("targetId", std::string()), e.params.value("sessionId", std::string()));
}

void Engine::on_detached(const Event& e) {
  // A detached session names its target too, but other sessions of that target live on.
  forget_sessions({}, e.params.value("sessionId", std::string()));
}

void Engine::forget_sessions(const std::string& target, const std::string& session_id) {
  std::shared_ptr<Page> gone;
  {
    std::lock_guard lock(mu_);
    for (auto it = sessions_.begin(); it != sessions_.end();) {
      if ((!target.empty() && it->second->target_id == target) || (!session_id.empty() && it->first == session_id)) {
        if (it->second->kind == Session::Kind::page) gone = it->second->page.lock();
        it = sessions_.erase(it);
      } else {
        ++it;
      }
    }
  }
  if (gone) gone->closed();
}

// ---------------------------------------------------------------- documents

void Engine::on_context_created(const Event& e) {
  const auto& c = e.params["context"];
  ContextInfo info;
  info.origin = c.value("origin", std::string());
  if (c.contains("auxData")) {
    info.frame_id = c["auxData"].value("frameId", std::string());
    info.is_default = c["auxData"].value("isDefault", false);
  }
  e.session->contexts[c.value("id", 0)] = std::move(info);
}

void Engine::on_context_destroyed(const Event& e) {
  e.session->contexts.erase(e.params.value("executionContextId", 0));
}

void Engine::on_contexts_cleared(const Event& e) { e.session->contexts.clear(); }

void Engine::on_frame_navigated(const Event& e) {
  const auto& f = e.params["frame"];
  auto id = f.value("id", std::string());
  e.session->frame_origins[id] = f.value("securityOrigin", std::string());
  if (e.session->kind == Session::Kind::page && id == e.session->target_id) {
    e.page->set_current_url(f.value("url", std::string()));
    // Told here, on the reader, so it lands before any call the new document makes. A
    // document back from the back/forward cache still has its listeners.
    if (e.params.value("type", std::string()) != "BackForwardCacheRestore") e.page->host()->on_new_document();
  }
}

void Engine::report_load(const Event& e, PageLoadEvent event) {
  if (e.session->kind != Session::Kind::page || !options_.page_load) return;
  on_window_thread([cb = options_.page_load, label = e.page->label(), url = e.page->current_url(), event] {
    cb(label, event, url);
  });
}

void Engine::on_frame_started_loading(const Event& e) {
  if (e.params.value("frameId", std::string()) == e.session->target_id) report_load(e, PageLoadEvent::started);
}

void Engine::on_load_event_fired(const Event& e) { report_load(e, PageLoadEvent::finished); }

void Engine::on_window_open(const Event& e) {
  WindowFeatures f;
  for (const auto& feature : e.params.value("windowFeatures", Json::array())) {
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
  window_features_[e.params.value("url", std::string())] = f;
}

void Engine::on_target_crashed(const Event& e) {
  // The renderer died; the session survives, so loading the page again brings it back.
  if (e.session->kind != Session::Kind::page) return;
  auto url = e.page->current_url();
  browser_->send("Page.navigate", {{"url", url.empty() ? e.page->spec().url : url}}, e.session->id);
}

}  // namespace qarvo::webview_host::detail
