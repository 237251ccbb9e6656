/*
 * Answers the page's questions about the program from an `AppInfo` fixed at construction, each at
 * once on the calling thread.
 */
#include "plugins/app/app.hpp"

namespace qarvo::plugins::app {

namespace {

class AppPlugin final : public shell::Plugin {
 public:
  explicit AppPlugin(AppInfo info) : info_(std::move(info)) {}
  std::string name() const override { return "app"; }
  bool handle(shell::App&, shell::Invoke& call) override {
    const auto& cmd = call.command;
    // Stays null for `bundle_type` and the two listener commands, which pass through the chain
    // without an assignment. Another unknown command returns false before the responder is used.
    shell::Json answer;
    if (cmd == "version") answer = info_.version;
    else if (cmd == "name") answer = info_.name;
    else if (cmd == "identifier") answer = info_.identifier;
    else if (cmd == "shell_version") answer = info_.shell_version;
    else if (cmd == "supports_multiple_windows") answer = true;
    else if (cmd != "bundle_type" && cmd != "register_listener" && cmd != "remove_listener") return false;
    call.responder.resolve(std::move(answer));
    return true;
  }

 private:
  AppInfo info_;
};

}  // namespace

std::unique_ptr<shell::Plugin> make_app_plugin(AppInfo info) { return std::make_unique<AppPlugin>(std::move(info)); }

}  // namespace qarvo::plugins::app
