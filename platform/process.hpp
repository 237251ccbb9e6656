#pragma once
// The running process and other processes by id.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace qarvo::platform {

std::uint32_t current_process_id();

// Whether a process with this id exists (including one we may not signal). Ids that
// are 0 or above the largest positive pid_t never name a single process: signalling
// them would address a process group or every process, so they count as gone.
bool process_exists(std::uint64_t pid);

// When the process with this id started, or none when the system cannot say (it is
// gone, or /proc is not there).
std::optional<std::chrono::system_clock::time_point> process_start_time(std::uint64_t pid);

// The full path of the running executable, or none when the system cannot say.
std::optional<std::filesystem::path> current_executable_path();

// The command line of the running process as the system recorded it (argv[0] first).
std::vector<std::string> current_arguments();

}  // namespace qarvo::platform
