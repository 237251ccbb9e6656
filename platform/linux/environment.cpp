#include "platform/environment.hpp"

#include <pwd.h>
#include <unistd.h>

#include <vector>

#include <cstdlib>

namespace qarvo::platform {

namespace {

// The home folder the password database gives the current user, for a process started
// without HOME (a service or `env -i`): without it the program would fall back to the
// folder it was started from.
std::optional<std::string> password_database_home() {
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
  passwd entry{};
  passwd* found = nullptr;
  if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || !found || !found->pw_dir ||
      found->pw_dir[0] != '/')
    return std::nullopt;
  return std::string(found->pw_dir);
}

}  // namespace

EnvLookup process_environment() {
  return [](std::string_view name) -> std::optional<std::string> {
    const char* v = std::getenv(std::string(name).c_str());
    if (!v) {
      if (name == "HOME") return password_database_home();
      return std::nullopt;
    }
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
