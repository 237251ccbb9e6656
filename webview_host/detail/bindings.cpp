// What every document of a web view gets before its own scripts: the page bindings
// (window.ipc, the title watch, the drag watch), the shell's init scripts and the
// Fetch interception, and the binding calls that come back from them.

#include "webview_host/detail/engine.hpp"

namespace qarvo::webview_host::detail {

// Setup and callbacks meet in the binding names: setup_session registers them on a session
// together with the scripts that use them, and on_binding_called later routes each call by name,
// with the origin taken from the recorded context and not from the payload. The script below keeps
// its two bindings in a closure and deletes the globals, so scripts that run later find the frozen
// window.ipc instead, which drops anything but strings. Titles are reported from the top window
// only, and only when the text changes.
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

void Engine::setup_session(const std::string& session, const shell::WebviewSpec& spec, bool documents,
                           std::vector<std::shared_ptr<std::promise<BrowserProcess::Reply>>>* replies) {
  // With `replies`, each command adds one promise in send order. The dispatcher thread fulfils
  // them, so waiting for them there would never end.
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
  send("Runtime.addBinding", {{"name", kInvokeBinding}});
  // The bindings are registered first because this script looks them up as soon as it runs, which
  // may be at once in an existing document.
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
  // New child targets start paused, leaving time to set them up before their scripts run;
  // `flatten` carries their sessions over this same pipe.
  send("Target.setAutoAttach", {{"autoAttach", true}, {"waitForDebuggerOnStart", true}, {"flatten", true}});
}

void Engine::on_binding_called(const Event& e) {
  const auto& s = e.session;
  auto it = s->contexts.find(e.params.value("executionContextId", 0));
  // A call from a context that isn't recorded has no known origin or frame, so it is dropped.
  if (it == s->contexts.end()) return;
  // The top frame's id equals the page's target id; subframes and isolated worlds fail this test.
  bool main_frame = s->kind == Session::Kind::page && it->second.frame_id == s->target_id && it->second.is_default;
  auto name = e.params.value("name", std::string());
  auto payload = e.params.value("payload", std::string());
  if (name == kInvokeBinding) {
    serve_invoke(s, e.page, it->first, it->second, main_frame, payload);
  } else if (name == kIpcBinding) {
    e.page->host()->on_page_message(std::move(payload), it->second.origin, main_frame);
  } else if (name == kTitleBinding && main_frame) {
    report_title(e.page, payload);
  } else if (name == kDragBinding && main_frame) {
    on_drag(s, e.page, e.params.value("executionContextId", 0), payload);
  }
}

void Engine::report_title(const std::shared_ptr<Page>& page, const std::string& title) {
  // The engine's own start document is no page of the app.
  auto url = page->current_url();
  if (url.empty() || is_local_document(url)) return;
  // The script compares titles within one document; this also drops a repeat across documents.
  if (page->last_title == title) return;
  page->last_title = title;
  if (!options_.title_changed) return;
  auto cb = options_.title_changed;
  auto label = page->label();
  on_window_thread([cb, label, title] { cb(label, title); });
}

}  // namespace qarvo::webview_host::detail
