#pragma once
// The command dispatcher: matches a UI call's name against the 69 app commands,
// reads its arguments and runs its body at once on the window thread (nine local
// commands) or as a detached task on the async runtime (the rest), answering
// exactly once with JSON, raw bytes or an error value.

#include "src/api/launch_context.hpp"
#include "src/lib/command_args.hpp"
#include "shell/app.hpp"

#include <filesystem>
#include <optional>
#include <span>
#include <string_view>

namespace qarvo::app {

enum class CommandMode : std::uint8_t { at_once, task };
enum class AnswerForm : std::uint8_t { json, raw };

struct CommandSpec {
  std::string_view name;
  CommandMode mode;
  AnswerForm answer;
  std::span<const ArgSpec> args;
};

// The whole table, in the order the UI contract lists it.
std::span<const CommandSpec> command_table();

// Exact, case-sensitive byte match; allocates nothing.
const CommandSpec* find_command(std::string_view name) noexcept;

class CommandDispatcher {
 public:
  CommandDispatcher(RuntimeContext context, std::optional<std::filesystem::path> exe)
      : context_(std::move(context)), exe_(std::move(exe)) {}

  // True when the name is an app command: the call's responder is taken and answered
  // exactly once, now or from a task. False leaves the call untouched and unanswered.
  bool handle_command_call(shell::App& app, shell::Invoke& call) const;

 private:
  RuntimeContext context_;
  std::optional<std::filesystem::path> exe_;
};

}  // namespace qarvo::app
