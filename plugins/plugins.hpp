#pragma once
// The shell plugins the UI calls, and the permission check in front of them.

#include "plugins/acl/acl.hpp"
#include "shell/app.hpp"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qarvo::plugins {

using PluginGuard =
    std::function<std::optional<std::string>(const shell::Invoke&, std::string_view plugin, std::string_view command)>;

// The shell's plugin guard over the built-in permission table: a call passes when a
// grant of its key names the calling web view's label.
PluginGuard acl_guard();

}  // namespace qarvo::plugins
