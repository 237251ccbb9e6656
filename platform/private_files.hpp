#pragma once
// Folders and files only their owner may read. What the program keeps (sessions,
// device keys, media, the browser profile) is created 0700 / 0600 whatever the
// process's umask, which may be 000.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace qarvo::platform {

// Creates `dir` and its missing ancestors, each new one with mode 0700; folders that
// already exist keep their mode. Returns 0 or the error number.
int create_private_dirs(const std::filesystem::path& dir);

// "failed to create folder <dir>: <system text> (os error N)", or empty on success.
std::string create_private_dirs_text(const std::filesystem::path& dir);

// "No such file or directory (os error 2)": a system error as error texts show it.
std::string os_error_text(int err);

// The whole file, or none when it cannot be read (a folder in its place included:
// libstdc++'s stream buffers throw on that instead of failing).
std::optional<std::string> read_whole_file(const std::filesystem::path& path);

// Writes `bytes` to a new file beside `target` (mode 0600) and renames it over
// `target`, so a reader sees the old file or the new one whole. Returns 0 or the error
// number.
int write_private_file(const std::filesystem::path& target, std::string_view bytes);

}  // namespace qarvo::platform
