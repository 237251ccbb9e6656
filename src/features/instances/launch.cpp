/*
 * Finds the child program and starts it detached, with its label both on the command line and in
 * the environment. The program is searched for from the most explicit choice to the loosest: the
 * environment variable, the known names beside the running executable, then a scan of that folder.
 * Every candidate must pass the same platform check before it is taken. The environment is worked
 * on as a copied list of entries, so the manager's own stays as it was.
 */
#include "src/features/instances/launch.hpp"

#include "src/core/launch_context.hpp"

#include "codec/text.hpp"
#include "platform/child_process.hpp"

#include <system_error>

namespace qarvo::app::instances {

namespace fs = std::filesystem;

namespace {

AppError launch_error(std::string text) { return AppError{app_error::Auth{std::move(text)}}; }

// The first matching entry wins. Testing for '=' right after the name keeps QARVO_MODE from
// matching "QARVO_MODEL=x"; "NAME=" gives an empty value, not none.
std::optional<std::string> env_value(const std::vector<std::string>& env, std::string_view name) {
  for (const auto& entry : env)
    if (entry.size() > name.size() && entry.starts_with(name) && entry[name.size()] == '=')
      return entry.substr(name.size() + 1);
  return std::nullopt;
}

using codec::text::ascii_lower;

// "My-Client.exe" passes, "client-manager" does not, and neither does "my.client", whose extension
// would be ".client".
bool names_a_child(const fs::path& file) {
  auto ext = file.extension().string();
  if (!ext.empty() && ext != ".exe") return false;
  auto stem = file.stem().string();
  if (codec::text::utf8_error(stem)) return false;
  stem = ascii_lower(std::move(stem));
  if (stem.find("manager") != std::string::npos) return false;
  return stem.find("child") != std::string::npos || stem.find("client") != std::string::npos;
}

}  // namespace

codec::Result<fs::path, AppError> find_child_executable(const LaunchOrigin& origin) {
  // A chosen file that fails the check is no error: the search goes on as if the variable were not
  // set.
  if (auto chosen = env_value(origin.env, "QARVO_CHILD_EXE"); chosen && platform::is_trusted_executable(*chosen))
    return fs::path(*chosen);
  if (!origin.exe)
    return codec::fail(launch_error("Failed to resolve current executable path: the system does not report it"));
  if (!origin.exe->has_parent_path()) return codec::fail(launch_error("Current executable has no parent directory"));
  auto folder = origin.exe->parent_path();
  for (auto name : kChildNames) {
    for (const char* suffix : {"", ".exe"}) {
      auto candidate = folder / (std::string(name) + suffix);
      if (platform::is_trusted_executable(candidate)) return candidate;
    }
  }
  // The error-code forms keep an unreadable folder from throwing; the scan just ends and the
  // failure below is reported.
  std::error_code ec;
  fs::directory_iterator it(folder, ec), end;
  for (; !ec && it != end; it.increment(ec))
    if (names_a_child(it->path()) && platform::is_trusted_executable(it->path())) return it->path();
  return codec::fail(
      launch_error("Could not find child executable. Place qarvo-client next to qarvo or set QARVO_CHILD_EXE."));
}

std::vector<std::string> child_environment(std::vector<std::string> env, std::string_view label) {
  auto named = [](std::string_view name) {
    return [name](const std::string& entry) {
      return entry.size() > name.size() && entry.starts_with(name) && entry[name.size()] == '=';
    };
  };
  // Old entries go before the new ones are added, so each name occurs once and a value inherited
  // by the manager cannot compete with the child's. QARVO_CHILD_EXE is not put back.
  for (auto name : {"QARVO_MODE", "QARVO_INSTANCE", "QARVO_MANAGER_FORCE", "QARVO_CHILD_EXE"})
    std::erase_if(env, named(name));
  env.push_back("QARVO_MODE=child");
  env.push_back("QARVO_INSTANCE=" + std::string(label));
  env.push_back("QARVO_MANAGER_FORCE=0");
  return env;
}

codec::Status<AppError> launch_child_instance(std::string_view text, const LaunchOrigin& origin) {
  // Normalised once, so the argument, the environment and the error text all carry the same label.
  auto label = normalize_instance_label(text);
  auto program = find_child_executable(origin);
  if (!program) return codec::fail(program.take_error());
  auto started =
      platform::spawn_detached(*program, {"--child", "--instance=" + label}, child_environment(origin.env, label));
  if (!started)
    return codec::fail(launch_error("Failed to launch child instance '" + label + "' via " +
                                    codec::text::utf8_lossy(program->string()) + ": " + started.error()));
  return codec::Done{};
}

}  // namespace qarvo::app::instances
