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

// Lets the allocator keep freed heap memory for the next allocation instead of handing
// it back to the system at once. Answer bodies of a few hundred KB come and go at the
// network's pace, each on the HTTP client's thread and freed on another; with glibc's
// defaults a thread's heap gives its top back as soon as 128 KB of it are free, so the
// next body faults every page in again (on a loaded machine the largest cost of a
// thousand fetches). glibc raises these limits by itself once a block of a few MiB has
// been freed (a media window); here they are set from the start. `malloc_trim` still
// gives memory back where a phase knows it is done with a lot. Call once, early in `main`.
void keep_freed_heap_for_reuse();

}  // namespace qarvo::platform
