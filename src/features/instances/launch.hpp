#pragma once
// Starting a child instance as a process of its own: the manager finds the child
// executable, starts it with a command line and environment that make it a child with
// the requested label, and keeps no link to it.

#include "src/core/app_error.hpp"

#include "codec/result.hpp"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qarvo::app::instances {

// What a launch starts from: the running executable (none when the system cannot say)
// and the manager's environment as "NAME=value" entries.
struct LaunchOrigin {
  std::optional<std::filesystem::path> exe;
  std::vector<std::string> env;
};

// The names looked for beside the running executable, in order. Each is tried as it is
// and then with ".exe", so the Linux names win over copies of the Windows files.
inline constexpr std::string_view kChildNames[] = {"client",       "child",       "qarvo-client", "qarvo-child",
                                                   "Qarvo Client", "Qarvo Child", "qarvo"};

// QARVO_CHILD_EXE when it names a file, else the first of kChildNames beside the running
// executable, else the first file there (in listing order) whose name says "child" or
// "client" and not "manager", without an extension or with ".exe". Only files this user
// may run and no other user can have changed count.
codec::Result<std::filesystem::path, AppError> find_child_executable(const LaunchOrigin& origin);

// The manager's environment with QARVO_MODE=child, QARVO_INSTANCE=<label> and
// QARVO_MANAGER_FORCE=0, and without QARVO_CHILD_EXE.
std::vector<std::string> child_environment(std::vector<std::string> env, std::string_view label);

// Starts the child for `label` (normalised) with exactly "--child" and
// "--instance=<label>"; returns once the process exists.
codec::Status<AppError> launch_child_instance(std::string_view label, const LaunchOrigin& origin);

}  // namespace qarvo::app::instances
