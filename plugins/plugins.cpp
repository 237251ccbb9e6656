#include "plugins/plugins.hpp"

namespace qarvo::plugins {

PluginGuard acl_guard() {
  return [](const shell::Invoke& call, std::string_view plugin, std::string_view command) {
    // A call without a web view has no window label, and no grant names an empty one.
    return acl::check(plugin, command, call.webview ? std::string_view(call.webview->label()) : std::string_view());
  };
}

}  // namespace qarvo::plugins
