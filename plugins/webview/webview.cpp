/*
 * Answers the page's questions about the app's web views. The list is built at once; position and
 * size first settle on the calling thread which web view is meant, then ask it from the blocking
 * pool and take x and y or width and height out of the one area returned. A command it does not
 * know returns false with the responder untouched.
 */
#include "plugins/webview/webview.hpp"

#include "plugins/support/support.hpp"

namespace qarvo::plugins::webview {

namespace {

class WebviewPlugin final : public shell::Plugin {
 public:
  std::string name() const override { return "webview"; }

  bool handle(shell::App& app, shell::Invoke& call) override {
    const std::string cmd = call.command;
    if (cmd == "get_all_webviews") {
      Json all = Json::array();
      for (const auto& w : app.webviews()) all.push_back(Json{{"label", w->label()}, {"windowLabel", w->label()}});
      call.responder.resolve(std::move(all));
    } else if (cmd == "internal_toggle_devtools") {
      call.responder.reject(std::string(shell::kNotSupported));
    } else if (cmd == "webview_position" || cmd == "webview_size") {
      Args args(call);
      auto label = args.optional_text("label");
      if (!label) return call.responder.reject(label.error()), true;
      std::shared_ptr<shell::Webview> target = call.webview;
      // A null label counts as left out, so the calling web view stays the target.
      if (*label) {
        target = nullptr;
        for (const auto& w : app.webviews())
          if (w->label() == **label) target = w;
        if (!target) return call.responder.reject("webview not found: " + **label), true;
      }
      // Reached without a target only when the call carries no web view and names none.
      if (!target) return call.responder.reject(std::string(shell::kNotSupported)), true;
      // The engine asks its browser and waits: not on the thread that may be serving the page.
      answer_blocking(app, std::move(call.responder), [target, cmd] {
        // target is captured as a shared pointer, so the web view object outlives the wait.
        auto info = target->window_info();
        if (!info) return refused(info.error());
        const auto& area = info->inner;
        if (cmd == "webview_size")
          return shell::InvokeResponse::ok(Json{{"width", area.width}, {"height", area.height}});
        return shell::InvokeResponse::ok(Json{{"x", area.x}, {"y", area.y}});
      });
    } else {
      return false;
    }
    return true;
  }
};

}  // namespace

std::unique_ptr<shell::Plugin> make_webview_plugin() { return std::make_unique<WebviewPlugin>(); }

}  // namespace qarvo::plugins::webview
