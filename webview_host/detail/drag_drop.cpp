// File drags onto a web view: a script takes them from the page and reports them over
// a binding; on a drop the engine asks the browser for the dropped files' paths.

#include "webview_host/detail/engine.hpp"

#include <algorithm>

namespace qarvo::webview_host::detail {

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

// The callback and the label are copied here, so the task that later runs on the window thread
// needs neither the engine nor the page. on_drag has checked that a callback is set before it gets
// here.
void Engine::report_drag(const std::shared_ptr<Page>& page, DragDropEvent event) {
  auto cb = options_.drag_drop;
  auto label = page->label();
  on_window_thread([cb, label, event = std::move(event)] { cb(label, event); });
}

// Enter, over and leave are reported at once. A drop first takes three rounds of browser calls:
// evaluate the script's lookup to get a handle on the file array, list that array's elements, then
// ask for the path of each. A round that yields nothing still ends in report_drag, so the app
// hears of the drop even when no path is known. `context` has to be the one the payload came from,
// because the lookup and its store live in that document's globals.
void Engine::on_drag(const std::shared_ptr<Session>& s, const std::shared_ptr<Page>& page, int context,
                     const std::string& payload) {
  // Parsing without exceptions turns malformed text into a discarded value, which is not an object
  // and so is dropped by the next check.
  auto msg = Json::parse(payload, nullptr, false);
  if (!msg.is_object() || !options_.drag_drop) return;
  DragDropEvent event;
  auto kind = msg.value("kind", std::string());
  // A missing or unknown kind counts as a leave. The script sends a leave without a position, so x
  // and y fall back to 0 for it.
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
  // The replies may come after the engine has gone, so each callback holds it weakly and gives up
  // when the lock fails.
  std::weak_ptr<Engine> weak = weak_from_this();
  auto session_id = s->id;
  auto expression = "globalThis[Symbol.for('qarvo.drop')](" + std::to_string(token) + ")";
  // The result is not asked for by value, so the browser answers with a handle to the array and
  // the File objects stay in the page. The lookup also takes the token out of the store, so each
  // token works once.
  browser_->send("Runtime.evaluate", {{"expression", expression}, {"contextId", context}}, session_id,
                 [weak, page, session_id, event](BrowserProcess::Reply r) mutable {
                   auto self = weak.lock();
                   if (!self) return;
                   // A failed call and a token the store does not hold both leave this empty, and
                   // the drop is then reported without paths.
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
                             // The array's own properties include "length" beside "0", "1" and so
                             // on; only the all-digit names are elements.
                             if (name.empty() || !std::all_of(name.begin(), name.end(), ::isdigit)) continue;
                             if (p.contains("value") && p["value"].contains("objectId"))
                               files.emplace_back(std::stoi(name), p["value"]["objectId"].get<std::string>());
                           }
                         }
                         // Sorted by index as a number, so element 10 comes after element 2 and
                         // the paths keep the order of the drop.
                         std::sort(files.begin(), files.end());
                         if (files.empty()) return self->report_drag(page, std::move(event));
                         struct Pending {
                           DragDropEvent event;
                           std::vector<std::filesystem::path> paths;
                           std::size_t left;
                         };
                         // The count is complete before the first request goes out, so an early
                         // reply cannot bring it to zero while others are still to be sent.
                         auto pending = std::make_shared<Pending>(Pending{std::move(event), {}, files.size()});
                         pending->paths.resize(files.size());
                         for (std::size_t i = 0; i < files.size(); ++i) {
                           self->browser_->send("DOM.getFileInfo", {{"objectId", files[i].second}}, session_id,
                                                [weak, page, pending, i](BrowserProcess::Reply info) {
                                                  // Replies may come in any order, so each writes to
                                                  // its own slot, and a failed one leaves its slot
                                                  // empty but is still counted. With three files and
                                                  // the second failing, the slots end as first, empty,
                                                  // third, and the event gets two paths in that order.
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

}  // namespace qarvo::webview_host::detail
