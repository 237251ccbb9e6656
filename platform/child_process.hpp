#pragma once
// Starting another program that then runs on its own: the caller keeps no handle and
// never waits for it, yet it never lingers as a zombie either.

#include "codec/result.hpp"

#include <filesystem>
#include <string>
#include <vector>

namespace qarvo::platform {

// The process's environment as "NAME=value" entries, in the order the system keeps them.
std::vector<std::string> environment_entries();

// Starts `program` with `args` after the program path (which becomes argv[0]) and
// exactly the entries of `env`. The working folder and the standard streams are
// inherited; every other descriptor is closed in the child, its signal mask is cleared
// and it gets a session of its own, so a terminal's Ctrl-C or hang-up for the caller
// does not end it. A waiter thread collects its exit status. Answers the process id,
// or the system's text for why it could not start ("No such file or directory (os
// error 2)").
codec::Result<int> spawn_detached(const std::filesystem::path& program, const std::vector<std::string>& args,
                                  const std::vector<std::string>& env);

// Whether `path` is a regular file (links followed) that this user may run and that no
// other user can have replaced: owned by this user or by root, not writable by others,
// and writable by its group only when that is this user's primary group.
bool is_trusted_executable(const std::filesystem::path& path);

}  // namespace qarvo::platform
