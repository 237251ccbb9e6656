#pragma once
// Reading the process environment through a lookup, so every rule that depends on
// variables can be exercised with a table instead of the real environment.

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace qarvo::platform {

// The value of a variable, or none when it is not set (an empty value is set).
using EnvLookup = std::function<std::optional<std::string>(std::string_view name)>;

// The real process environment; HOME, when unset, is the password database's home
// folder of the current user.
EnvLookup process_environment();

// A fixed set of variables, for tests and for child-process environments.
EnvLookup fixed_environment(std::map<std::string, std::string, std::less<>> vars);

}  // namespace qarvo::platform
