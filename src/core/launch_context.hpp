#pragma once
// The launch context: whether this process is the instance manager or a child
// instance, the instance label it carries and the folder that holds its files.
// Decided once per process from the command line, a few variables and the
// executable's name; nothing is read from disk for the decision.

#include "platform/environment.hpp"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qarvo::app {
inline namespace core {

struct RuntimeContext {
  std::string label;
  std::filesystem::path data_root;
  bool is_child = true;
  bool operator==(const RuntimeContext&) const = default;
};

// What the decision reads: the command line (program path first), the environment
// and the running executable's path as the system reports it.
struct LaunchInputs {
  std::vector<std::string> args;
  platform::EnvLookup env;
  std::optional<std::filesystem::path> exe;
};

LaunchInputs process_launch_inputs();

// a-z, 0-9 and single "-" between them; "default" when nothing is left.
std::string normalize_instance_label(std::string_view text);

// The per-user base folder, computed afresh at each call.
std::filesystem::path local_data_base_dir(const platform::EnvLookup& env);
std::filesystem::path instance_data_root(const std::filesystem::path& base, std::string_view label);
// <base>/qarvo/manager: the manager's registry folder and the launch diagnostics.
std::filesystem::path manager_dir(const std::filesystem::path& base);

// The decision alone, without touching the disk.
RuntimeContext decide_runtime_context(const LaunchInputs& inputs);

// The nine lines of runtime-mode.txt for `context`, with the inputs as they are now.
std::string runtime_mode_text(const RuntimeContext& context, const LaunchInputs& inputs);

// Decides, then creates the manager folder and writes runtime-mode.txt into it;
// failures of both are ignored.
RuntimeContext complete_runtime_context(const LaunchInputs& inputs);

// The process's context: computed from the process's own inputs on the first call,
// the same value afterwards.
const RuntimeContext& detect_runtime_context();

// The mode the runtime_context command reports: "manager" also for a child whose
// label is "manager" or whose executable's name says manager.
std::string_view reported_mode(const RuntimeContext& context, const std::optional<std::filesystem::path>& exe);

}  // namespace core
}  // namespace qarvo::app
