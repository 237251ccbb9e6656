#pragma once
// The "app" plugin: what the page may ask about the program.
//   version, name, identifier, shell_version -> text; bundle_type -> null (no installer
//   bundle on Linux); supports_multiple_windows -> true; register_listener and
//   remove_listener (the mobile back button) -> null.

#include "shell/app.hpp"

#include <memory>
#include <string>

namespace qarvo::plugins::app {

struct AppInfo {
  std::string name;
  std::string identifier;
  std::string version;
  std::string shell_version;
};

std::unique_ptr<shell::Plugin> make_app_plugin(AppInfo info);

}  // namespace qarvo::plugins::app
