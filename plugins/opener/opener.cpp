#include "plugins/opener/opener.hpp"

#include "plugins/acl/acl.hpp"
#include "plugins/support/support.hpp"

namespace qarvo::plugins::opener {

namespace {

class OpenerPlugin final : public shell::Plugin {
 public:
  explicit OpenerPlugin(std::shared_ptr<platform::UrlOpener> opener) : opener_(std::move(opener)) {}
  std::string name() const override { return "opener"; }
  bool handle(shell::App& app, shell::Invoke& call) override {
    if (call.command != "open_url") return false;
    Args args(call);
    auto url = args.text("url");
    if (!url) return call.responder.reject(url.error()), true;
    if (!acl::UrlScope(acl::scope_patterns("plugin:opener|open_url")).allows(*url))
      return call.responder.reject("Not allowed to open url " + *url), true;
    // Starting the handler forks a process: the blocking pool's work, not the window's.
    answer_blocking(app, std::move(call.responder), [opener = opener_, url = *url] {
      auto opened = opener->open(url);
      if (!opened) return refused("Failed to open url " + url + ": " + opened.error());
      return shell::InvokeResponse::ok(nullptr);
    });
    return true;
  }

 private:
  std::shared_ptr<platform::UrlOpener> opener_;
};

}  // namespace

std::unique_ptr<shell::Plugin> make_opener_plugin(std::shared_ptr<platform::UrlOpener> opener) {
  return std::make_unique<OpenerPlugin>(std::move(opener));
}

}  // namespace qarvo::plugins::opener
