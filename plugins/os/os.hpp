#pragma once
// The "os" plugin: platform ("linux"), os_type, family ("unix"), arch, version (the
// kernel release), exe_extension ("") and locale (a BCP 47 tag from the C library's
// locale variables, or null).

#include "platform/environment.hpp"
#include "shell/app.hpp"

#include <memory>
#include <optional>
#include <string>

namespace qarvo::plugins::os {

// "de_DE.UTF-8@euro" -> "de-DE"; none for "C", "POSIX" or nothing.
std::optional<std::string> locale_tag(const platform::EnvLookup& env);

std::unique_ptr<shell::Plugin> make_os_plugin(platform::EnvLookup env);

}  // namespace qarvo::plugins::os
