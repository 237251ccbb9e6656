/*
 * Turns the page's open and save commands into a file chooser request and the user's choice into
 * the answer. `request_of` checks the options first, so malformed ones are rejected before a
 * dialog appears. The dialog itself runs in the task given to `answer_blocking`, which takes the
 * responder over.
 */
#include "plugins/dialog/dialog.hpp"

#include "plugins/support/support.hpp"

namespace qarvo::plugins::dialog {

namespace {

using shell::InvokeResponse;

codec::Result<platform::FileDialogRequest> request_of(const Args& args, bool open) {
  platform::FileDialogRequest r;
  r.kind = open ? platform::FileDialogRequest::Kind::open : platform::FileDialogRequest::Kind::save;
  const auto& o = args.value("options");
  if (o.is_null()) return r;
  if (!o.is_object()) return codec::fail(args.refusal("options", "expected an object"));
  // A missing key and one that is not a text give the same result, none, so a title of the wrong
  // type is ignored and not refused.
  auto text = [&](const char* key) -> std::optional<std::string> {
    return o.contains(key) && o[key].is_string() ? std::optional(o[key].get<std::string>()) : std::nullopt;
  };
  r.title = text("title").value_or("");
  r.default_path = text("defaultPath");
  r.multiple = o.value("multiple", false);
  r.directory = open && o.value("directory", false);
  if (o.contains("filters")) {
    if (!o["filters"].is_array()) return codec::fail(args.refusal("options", "filters: expected a list"));
    for (const auto& f : o["filters"]) {
      if (!f.is_object() || !f.contains("extensions") || !f["extensions"].is_array())
        return codec::fail(args.refusal("options", "filters: expected {name, extensions}"));
      platform::FileFilter filter{f.value("name", ""), {}};
      // Extensions that are not texts are skipped, whereas a filter of the wrong shape refuses the
      // call.
      for (const auto& e : f["extensions"])
        if (e.is_string()) filter.extensions.push_back(e.get<std::string>());
      r.filters.push_back(std::move(filter));
    }
  }
  return r;
}

class DialogPlugin final : public shell::Plugin {
 public:
  explicit DialogPlugin(std::shared_ptr<platform::FileDialog> dialog) : dialog_(std::move(dialog)) {}
  std::string name() const override { return "dialog"; }
  bool handle(shell::App& app, shell::Invoke& call) override {
    if (call.command != "open" && call.command != "save") return false;
    const bool open = call.command == "open";
    Args args(call);
    auto request = request_of(args, open);
    if (!request) return call.responder.reject(request.error()), true;
    // The task holds its own reference to the dialog and its own request, because `handle` returns
    // before the user has chosen.
    answer_blocking(app, std::move(call.responder), [dialog = dialog_, request = std::move(*request)] {
      auto chosen = dialog->ask(request);
      if (!chosen) return refused(chosen.error());
      if (!*chosen || (*chosen)->empty()) return InvokeResponse::ok(nullptr);
      // With `multiple` the answer is a list even when one path was chosen.
      if (request.multiple) return InvokeResponse::ok(Json(**chosen));
      return InvokeResponse::ok((*chosen)->front());
    });
    return true;
  }

 private:
  std::shared_ptr<platform::FileDialog> dialog_;
};

}  // namespace

std::unique_ptr<shell::Plugin> make_dialog_plugin(std::shared_ptr<platform::FileDialog> dialog) {
  return std::make_unique<DialogPlugin>(std::move(dialog));
}

}  // namespace qarvo::plugins::dialog
