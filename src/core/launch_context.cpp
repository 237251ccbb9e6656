/*
 * Works out from the arguments, environment and executable path whether the process is a manager
 * or a child, then which label and data folder it uses. The mode is settled first, because only a
 * child looks for a label of its own. The decision works on the LaunchInputs passed in, so it can
 * be repeated with chosen inputs; the process-wide entry point gathers the real ones once, writes
 * the diagnostics file and keeps the result.
 */
#include "src/core/launch_context.hpp"

#include "platform/private_files.hpp"

#include "codec/text.hpp"
#include "platform/known_folders.hpp"
#include "platform/process.hpp"

#include <fstream>
#include <system_error>

namespace qarvo::app {
inline namespace core {

namespace fs = std::filesystem;

namespace {

using codec::text::ascii_lower;

bool contains(std::string_view hay, std::string_view needle) { return hay.find(needle) != std::string_view::npos; }

// The lowercased file stem, or empty when it is missing or not valid UTF-8.
std::string stem_of(const fs::path& p) {
  auto stem = p.stem().string();
  if (codec::text::utf8_error(stem)) return {};
  return ascii_lower(stem);
}

std::optional<std::string> valid_stem(const std::optional<fs::path>& p) {
  if (!p) return std::nullopt;
  auto stem = p->stem().string();
  if (codec::text::utf8_error(stem)) return std::nullopt;
  return stem;
}

bool decides_manager_force(const platform::EnvLookup& env) {
  auto v = env("QARVO_MANAGER_FORCE");
  if (!v) return false;
  auto s = ascii_lower(codec::text::utf8_lossy(*v));
  return s == "1" || s == "on" || s == "yes" || s == "true";
}

// Sources are tried from strongest to weakest, and the first that speaks decides. Among the flags
// the earliest argument wins, so "--manager --child" means manager. The force variable outranks
// file names and QARVO_MODE, but not a flag. In the program path's name "manager" is tested before
// "child" and "client", so "manager-client" is a manager. Once QARVO_MODE is reached, every value
// but "manager", in whatever case, means child.
bool decide_is_child(const LaunchInputs& in) {
  for (const auto& a : in.args) {
    if (a == "--child" || a == "--client") return true;
    if (a == "--manager") return false;
  }
  if (decides_manager_force(in.env)) return false;
  if (!in.args.empty()) {
    auto stem = stem_of(fs::path(in.args.front()));
    if (contains(stem, "manager")) return false;
    if (contains(stem, "child") || contains(stem, "client")) return true;
  }
  if (auto stem = valid_stem(in.exe); stem && contains(ascii_lower(*stem), "manager")) return false;
  if (auto mode = in.env("QARVO_MODE")) return ascii_lower(codec::text::utf8_lossy(*mode)) != "manager";
  return true;
}

// A source that normalizes to "default" counts as silent, so the search moves on to the next one.
// With QARVO_INSTANCE set to "Default" and "--instance=Work 2" given, the label is "work-2". Only
// the first --instance argument is considered, even when it yields nothing.
std::string child_label(const LaunchInputs& in) {
  if (auto v = in.env("QARVO_INSTANCE")) {
    auto label = normalize_instance_label(codec::text::utf8_lossy(*v));
    if (label != "default") return label;
  }
  constexpr std::string_view prefix = "--instance=";
  for (const auto& a : in.args) {
    if (!a.starts_with(prefix)) continue;
    auto label = normalize_instance_label(std::string_view(a).substr(prefix.size()));
    if (label != "default") return label;
    break;
  }
  if (auto stem = valid_stem(in.exe)) {
    auto label = normalize_instance_label(*stem);
    if (label != "default") return label;
  }
  return "default";
}

// A variable that is not valid UTF-8 is shown as "<unset>" too, so the diagnostics cannot tell the
// two cases apart.
std::string env_line_value(const platform::EnvLookup& env, std::string_view name) {
  auto v = env(name);
  if (!v || codec::text::utf8_error(*v)) return "<unset>";
  return *v;
}

}  // namespace

LaunchInputs process_launch_inputs() {
  return LaunchInputs{platform::current_arguments(), platform::process_environment(),
                      platform::current_executable_path()};
}

// "My  Work_1." becomes "my-work-1": the second space adds nothing because `separated` is already
// set, and the final dot's dash is trimmed. Since no dot or slash survives, the label stays a
// single folder name when instance_data_root appends it to a path.
std::string normalize_instance_label(std::string_view text) {
  std::string out;
  bool separated = false;
  for (unsigned char c : text) {
    if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) {
      out.push_back(static_cast<char>(c));
      separated = false;
    } else if (c >= 'A' && c <= 'Z') {
      out.push_back(static_cast<char>(c - 'A' + 'a'));
      separated = false;
    } else if (c == ' ' || c == '-' || c == '.' || c == '/' || c == '\\' || c == '_') {
      if (!out.empty() && !separated) out.push_back('-');
      separated = true;
    }
    // Every other byte (all of a non-ASCII character) is dropped and leaves the flag.
  }
  while (!out.empty() && out.back() == '-') out.pop_back();
  while (!out.empty() && out.front() == '-') out.erase(0, 1);
  return out.empty() ? "default" : out;
}

fs::path local_data_base_dir(const platform::EnvLookup& env) { return platform::per_user_base(env); }

fs::path instance_data_root(const fs::path& base, std::string_view label) {
  return base / "qarvo" / "instances" / std::string(label);
}

fs::path manager_dir(const fs::path& base) { return base / "qarvo" / "manager"; }

RuntimeContext decide_runtime_context(const LaunchInputs& inputs) {
  RuntimeContext ctx;
  ctx.is_child = decide_is_child(inputs);
  ctx.label = ctx.is_child ? child_label(inputs) : "manager";
  ctx.data_root = instance_data_root(local_data_base_dir(inputs.env), ctx.label);
  return ctx;
}

std::string runtime_mode_text(const RuntimeContext& ctx, const LaunchInputs& in) {
  std::string args;
  for (std::size_t i = 0; i < in.args.size(); ++i) {
    if (i) args.push_back(' ');
    args += in.args[i];
  }
  std::string out;
  out += "mode=" + std::string(ctx.is_child ? "child" : "manager") + "\n";
  out += "label=" + ctx.label + "\n";
  out += "current_exe=" + (in.exe ? codec::text::utf8_lossy(in.exe->string()) : std::string("<unknown>")) + "\n";
  out += "argv0=" + (in.args.empty() ? std::string("<unknown>") : in.args.front()) + "\n";
  out += "args=" + args + "\n";
  out += "QARVO_MODE=" + env_line_value(in.env, "QARVO_MODE") + "\n";
  out += "QARVO_MANAGER_FORCE=" + env_line_value(in.env, "QARVO_MANAGER_FORCE") + "\n";
  out += "QARVO_INSTANCE=" + env_line_value(in.env, "QARVO_INSTANCE") + "\n";
  out += "data_root=" + ctx.data_root.string() + "\n";
  return out;
}

// A child writes its diagnostics to the manager folder as well, not to its own data root, so the
// file describes whichever process wrote it last.
RuntimeContext complete_runtime_context(const LaunchInputs& inputs) {
  auto ctx = decide_runtime_context(inputs);
  auto dir = manager_dir(local_data_base_dir(inputs.env));
  // Written whole under a name of its own and renamed, so a reader never sees half a file.
  if (platform::create_private_dirs(dir) == 0)
    (void)platform::write_private_file(dir / "runtime-mode.txt", runtime_mode_text(ctx, inputs));
  return ctx;
}

// The function-local static is initialized once even if several threads make the first call
// together. Later changes to the environment have no effect on the result.
const RuntimeContext& detect_runtime_context() {
  static const RuntimeContext context = complete_runtime_context(process_launch_inputs());
  return context;
}

// Affects only the reported text; is_child and the data root stay as decided. The two can differ
// when "--child" starts an executable with "manager" in its name, or when QARVO_INSTANCE gives a
// child the label "manager".
std::string_view reported_mode(const RuntimeContext& ctx, const std::optional<fs::path>& exe) {
  if (!ctx.is_child || ctx.label == "manager") return "manager";
  if (auto stem = valid_stem(exe); stem && contains(ascii_lower(*stem), "manager")) return "manager";
  return "child";
}

}  // namespace core
}  // namespace qarvo::app
