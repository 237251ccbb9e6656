/*
 * Answers the page's questions about its window, many of them from one snapshot the engine gives.
 * Those questions and the maximize toggle run on the blocking pool, since getting the snapshot
 * means waiting; the rest is answered at once. Focus travels the other way: a script in the page
 * reports it, the plugin keeps the last value per label for is_focused to read, and a change is
 * emitted to that web view as an event. Some answers are fixed values. A command that no branch
 * takes returns false.
 */
#include "plugins/window/window.hpp"

#include "plugins/support/support.hpp"
#include "shell/command_args.hpp"

#include <map>
#include <mutex>
#include <set>

namespace qarvo::plugins::window {

namespace {

// Top-level documents only: a frame's focus is not the window's.
constexpr std::string_view kFocusScript = R"JS((function () {
  if (window.top !== window || !window.__QARVO_SHELL__) return;
  var last = null;
  function report() {
    var focused = document.hasFocus();
    if (focused === last) return;
    last = focused;
    window.__QARVO_SHELL__.invoke('plugin:window|report_focus', { focused: focused }).catch(function () {});
  }
  window.addEventListener('focus', report);
  window.addEventListener('blur', report);
  if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', report);
  else report();
})();)JS";

Json size_json(const shell::Bounds& b) { return Json{{"width", b.width}, {"height", b.height}}; }
Json position_json(const shell::Bounds& b) { return Json{{"x", b.x}, {"y", b.y}}; }

Json monitor_json(const shell::WindowInfo& info) {
  return Json{{"name", nullptr},
              {"position", position_json(info.screen)},
              {"size", size_json(info.screen)},
              {"workArea", {{"position", position_json(info.work_area)}, {"size", size_json(info.work_area)}}},
              {"scaleFactor", info.scale_factor}};
}

// Left and top edges belong to the area, right and bottom do not: with x 0 and width 1920, 1919 is
// inside and 1920 outside. The sums are taken in 64 bits so that large coordinates do not
// overflow.
bool contains(const shell::Bounds& b, std::int64_t x, std::int64_t y) {
  return x >= b.x && y >= b.y && x < std::int64_t(b.x) + b.width && y < std::int64_t(b.y) + b.height;
}

// The answer of a question about the window, from what the engine tells of it.
shell::InvokeResponse describe(const std::string& cmd, const shell::WindowInfo& info, const Json& args) {
  using shell::InvokeResponse;
  using shell::WindowState;
  if (cmd == "title") return InvokeResponse::ok(info.title);
  if (cmd == "is_maximized") return InvokeResponse::ok(info.state == WindowState::maximized);
  if (cmd == "is_minimized") return InvokeResponse::ok(info.state == WindowState::minimized);
  if (cmd == "is_fullscreen") return InvokeResponse::ok(info.state == WindowState::fullscreen);
  // Only the window state is looked at, so a window counts as visible unless it is minimized.
  if (cmd == "is_visible") return InvokeResponse::ok(info.state != WindowState::minimized);
  if (cmd == "inner_size") return InvokeResponse::ok(size_json(info.inner));
  if (cmd == "outer_size") return InvokeResponse::ok(size_json(info.outer));
  if (cmd == "inner_position") return InvokeResponse::ok(position_json(info.inner));
  if (cmd == "outer_position") return InvokeResponse::ok(position_json(info.outer));
  if (cmd == "scale_factor") return InvokeResponse::ok(info.scale_factor);
  if (cmd == "theme") return InvokeResponse::ok(info.dark ? "dark" : "light");
  // The one screen in the snapshot serves the monitor commands, so current and primary are the
  // same and the list of available ones has one entry.
  if (cmd == "current_monitor" || cmd == "primary_monitor") return InvokeResponse::ok(monitor_json(info));
  if (cmd == "available_monitors") return InvokeResponse::ok(Json::array({monitor_json(info)}));
  // monitor_from_point
  const auto x = args.value("x", Json()), y = args.value("y", Json());
  if (!x.is_number() || !y.is_number())
    return refused(shell::invalid_args("monitor_from_point", "x", "expected numbers x and y"));
  // Fractions are cut off before the test, so x 1919.9 counts as 1919. A point off the screen
  // answers null, not an error.
  if (!contains(info.screen, static_cast<std::int64_t>(x.get<double>()), static_cast<std::int64_t>(y.get<double>())))
    return InvokeResponse::ok(nullptr);
  return InvokeResponse::ok(monitor_json(info));
}

// Must match the names describe tests for: a name added here without a branch there would be
// answered as monitor_from_point.
const std::set<std::string, std::less<>> kDescribing = {
    "title",      "is_maximized",    "is_minimized",    "is_fullscreen",      "is_visible",
    "inner_size", "outer_size",      "inner_position",  "outer_position",     "scale_factor",
    "theme",      "current_monitor", "primary_monitor", "available_monitors", "monitor_from_point"};

// What the app's windows are, whatever happens to them.
const std::map<std::string, bool, std::less<>> kFixed = {
    {"is_always_on_top", false}, {"is_closable", true},    {"is_decorated", true}, {"is_enabled", true},
    {"is_maximizable", true},    {"is_minimizable", true}, {"is_resizable", true}};

class WindowPlugin final : public shell::Plugin {
 public:
  std::string name() const override { return "window"; }
  std::vector<std::string> init_scripts() const override { return {std::string(kFocusScript)}; }

  bool handle(shell::App& app, shell::Invoke& call) override {
    const auto& cmd = call.command;
    const std::string label = call.webview ? call.webview->label() : std::string();
    if (cmd == "set_content_protected") {
      Args args(call);
      if (auto flag = args.flag("protected", false); !flag) return call.responder.reject(flag.error()), true;
      call.responder.resolve(nullptr);
    } else if (cmd == "is_focused") {
      std::lock_guard lock(mu_);
      // Indexing adds a false entry for an unseen label, so a window that has not reported yet
      // counts as not focused.
      call.responder.resolve(focused_[label]);
    } else if (cmd == "report_focus") {
      Args args(call);
      auto flag = args.flag("focused", false);
      if (!flag) return call.responder.reject(flag.error()), true;
      bool changed;
      {
        std::lock_guard lock(mu_);
        // A label seen for the first time starts at false: a first report of false emits nothing,
        // a first true emits the event.
        changed = focused_[label] != *flag;
        focused_[label] = *flag;
      }
      // Sent after mu_ is released, so that work the event sets off can ask for the focus without
      // waiting for this call.
      if (changed) app.emit_to(label, kFocusEvent, *flag);
      call.responder.resolve(nullptr);
    } else if (kDescribing.contains(cmd) || cmd == "internal_toggle_maximize") {
      if (!call.webview) return call.responder.reject(std::string(shell::kNotSupported)), true;
      const Json* payload = call.payload.json();
      // Copied, since the work may run after this method has returned and must not refer to the
      // call.
      Json args = payload && payload->is_object() ? *payload : Json::object();
      // The engine asks its browser and waits: not on the thread that may be serving the page.
      answer_blocking(app, std::move(call.responder), [webview = call.webview, cmd, args = std::move(args)] {
        auto info = webview->window_info();
        if (!info) return refused(info.error());
        if (cmd != "internal_toggle_maximize") return describe(cmd, *info, args);
        // Only a maximized window goes back to normal; a minimized or fullscreen one is maximized.
        auto next =
            info->state == shell::WindowState::maximized ? shell::WindowState::normal : shell::WindowState::maximized;
        if (auto done = webview->set_window_state(next); !done) return refused(done.error());
        return shell::InvokeResponse::ok(nullptr);
      });
    } else if (auto fixed = kFixed.find(cmd); fixed != kFixed.end()) {
      call.responder.resolve(fixed->second);
    } else if (cmd == "get_all_windows") {
      Json labels = Json::array();
      for (const auto& w : app.webviews()) labels.push_back(w->label());
      call.responder.resolve(std::move(labels));
    } else if (cmd == "cursor_position") {
      call.responder.reject(std::string(shell::kNotSupported));
    } else if (cmd == "activity_name" || cmd == "scene_identifier") {
      call.responder.reject(cmd + " is not available on this platform");
    } else {
      return false;
    }
    return true;
  }

 private:
  std::mutex mu_;
  // The last focus reported per web view label, read and written only with mu_ held.
  std::map<std::string, bool> focused_;
};

}  // namespace

std::unique_ptr<shell::Plugin> make_window_plugin() { return std::make_unique<WindowPlugin>(); }

}  // namespace qarvo::plugins::window
