/*
 * Builds lookups that answer with a copy of a variable's value, from the live process or a
 * captured table.
 */
#include "platform/environment.hpp"

#include <cstdlib>

namespace qarvo::platform {

EnvLookup process_environment() {
  return [](std::string_view name) -> std::optional<std::string> {
    // The copy supplies the terminating null that getenv needs and a string_view may lack.
    const char* v = std::getenv(std::string(name).c_str());
    if (!v) return std::nullopt;
    return std::string(v);
  };
}

EnvLookup fixed_environment(std::map<std::string, std::string, std::less<>> vars) {
  return [vars = std::move(vars)](std::string_view name) -> std::optional<std::string> {
    auto it = vars.find(name);
    if (it == vars.end()) return std::nullopt;
    return it->second;
  };
}

}  // namespace qarvo::platform
