/*
 * Answers the page's questions about the host from uname, fixed Linux values and the locale
 * variables. OsPlugin resolves each call at once on the calling thread, reading the locale afresh
 * through the lookup it was built with.
 */
#include "plugins/os/os.hpp"

#include <sys/utsname.h>

namespace qarvo::plugins::os {

std::optional<std::string> locale_tag(const platform::EnvLookup& env) {
  // The C library's order: LC_ALL wins over LC_MESSAGES, which wins over LANG.
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    auto value = env(name);
    // An empty variable counts as unset, so an empty LC_ALL lets LC_MESSAGES decide.
    if (!value || value->empty()) continue;
    std::string tag = value->substr(0, value->find_first_of(".@"));
    // The first non-empty variable settles the answer: LC_ALL=C.UTF-8 is cut to "C" and gives
    // none, even when LANG is de_DE.
    if (tag.empty() || tag == "C" || tag == "POSIX") return std::nullopt;
    for (auto& c : tag)
      if (c == '_') c = '-';
    return tag;
  }
  return std::nullopt;
}

namespace {

class OsPlugin final : public shell::Plugin {
 public:
  explicit OsPlugin(platform::EnvLookup env) : env_(std::move(env)) {}
  std::string name() const override { return "os"; }
  bool handle(shell::App&, shell::Invoke& call) override {
    const auto& cmd = call.command;
    // Zeroed first, so a failed uname leaves empty strings.
    utsname u{};
    ::uname(&u);
    shell::Json answer;
    if (cmd == "platform" || cmd == "os_type") answer = "linux";
    else if (cmd == "family") answer = "unix";
    else if (cmd == "arch") answer = u.machine;
    else if (cmd == "version") answer = u.release;
    else if (cmd == "exe_extension") answer = "";
    else if (cmd == "locale") answer = locale_tag(env_) ? shell::Json(*locale_tag(env_)) : shell::Json();
    else return false;
    call.responder.resolve(std::move(answer));
    return true;
  }

 private:
  platform::EnvLookup env_;
};

}  // namespace

std::unique_ptr<shell::Plugin> make_os_plugin(platform::EnvLookup env) {
  return std::make_unique<OsPlugin>(std::move(env));
}

}  // namespace qarvo::plugins::os
