#include "plugins/window/window.hpp"

#include "plugins/support/support.hpp"

#include <map>
#include <mutex>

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
      call.responder.resolve(focused_[label]);
    } else if (cmd == "report_focus") {
      Args args(call);
      auto flag = args.flag("focused", false);
      if (!flag) return call.responder.reject(flag.error()), true;
      bool changed;
      {
        std::lock_guard lock(mu_);
        changed = focused_[label] != *flag;
        focused_[label] = *flag;
      }
      if (changed) app.emit_to(label, kFocusEvent, *flag);
      call.responder.resolve(nullptr);
    } else {
      return false;
    }
    return true;
  }

 private:
  std::mutex mu_;
  std::map<std::string, bool> focused_;
};

}  // namespace

std::unique_ptr<shell::Plugin> make_window_plugin() { return std::make_unique<WindowPlugin>(); }

}  // namespace qarvo::plugins::window
