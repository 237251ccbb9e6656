#include "plugins/opener/opener.hpp"

#include "plugins/support/support.hpp"

#include <memory>
#include <system_error>

namespace qarvo::plugins::opener {

namespace {

// The files the page can see or has saved: those it may be shown in their folder.
acl::ScopePatterns reveal_patterns() {
  auto out = acl::scope_patterns("plugin:fs|exists");
  auto saved = acl::scope_patterns("plugin:fs|write_file");
  out.allow.insert(out.allow.end(), saved.allow.begin(), saved.allow.end());
  out.deny.insert(out.deny.end(), saved.deny.begin(), saved.deny.end());
  return out;
}

class OpenerPlugin final : public shell::Plugin {
 public:
  explicit OpenerPlugin(OpenerOptions options)
      : options_(std::move(options)),
        reveal_scope_(std::make_shared<const acl::PathScope>(reveal_patterns(), options_.folders)) {}
  std::string name() const override { return "opener"; }
  bool handle(shell::App& app, shell::Invoke& call) override {
    if (call.command == "open_url") open_url(app, call);
    else if (call.command == "reveal_item_in_dir") reveal(app, call);
    else return false;
    return true;
  }

 private:
  void open_url(shell::App& app, shell::Invoke& call) {
    Args args(call);
    auto url = args.text("url");
    if (!url) return call.responder.reject(url.error());
    if (!acl::UrlScope(acl::scope_patterns("plugin:opener|open_url")).allows(*url))
      return call.responder.reject("Not allowed to open url " + *url);
    // Starting the handler forks a process: the blocking pool's work, not the window's.
    answer_blocking(app, std::move(call.responder), [opener = options_.opener, url = *url] {
      auto opened = opener->open(url);
      if (!opened) return refused("Failed to open url " + url + ": " + opened.error());
      return shell::InvokeResponse::ok(nullptr);
    });
  }

  void reveal(shell::App& app, shell::Invoke& call) {
    Args args(call);
    auto path = args.text("path");
    if (!path) return call.responder.reject(path.error());
    // The path and its links are resolved on the blocking pool: the disk may be slow.
    answer_blocking(app, std::move(call.responder),
                    [scope = reveal_scope_, manager = options_.file_manager, text = *path] {
                      auto normal = acl::normalise_path(text);
                      if (!normal) return refused("forbidden path: " + text + " (" + normal.error() + ")");
                      if (!scope->allows(*normal)) return refused("forbidden path: " + normal->string());
                      std::error_code ec;
                      if (!std::filesystem::exists(*normal, ec))
                        return refused("Failed to reveal " + normal->string() + ": no such file or folder");
                      auto shown = manager->reveal(*normal);
                      if (!shown) return refused("Failed to reveal " + normal->string() + ": " + shown.error());
                      return shell::InvokeResponse::ok(nullptr);
                    });
  }

  OpenerOptions options_;
  // Read only once built, so the pool's threads share it.
  std::shared_ptr<const acl::PathScope> reveal_scope_;
};

}  // namespace

std::unique_ptr<shell::Plugin> make_opener_plugin(OpenerOptions options) {
  return std::make_unique<OpenerPlugin>(std::move(options));
}

}  // namespace qarvo::plugins::opener
