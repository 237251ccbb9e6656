#pragma once
// The command dispatcher: joins the features' command tables into the app's contract,
// matches a UI call's name against it without allocating, and hands the call to its
// command, which answers exactly once with JSON, raw bytes or an error value. The
// contract is whatever the tables hold: adding a command is a line in its feature's
// table and nothing here.

#include "shell/app.hpp"
#include "src/core/command.hpp"

#include <array>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

namespace qarvo::app {
inline namespace core {

class CommandDispatcher {
 public:
  // Joins `tables`. A command without a name or a handler, a name given twice or one
  // longer than kMaxName, or more commands than the lookup's indexes hold, is a
  // programming error and aborts before any call is taken.
  CommandDispatcher(LaunchInfo launch, std::shared_ptr<AppState> state, std::vector<CommandTable> tables);

  // Exact, case-sensitive byte match; allocates nothing.
  const CommandSpec* find(std::string_view name) const noexcept;
  std::span<const CommandSpec> commands() const { return commands_; }

  // True when the name is an app command: the call's responder is taken and answered
  // exactly once, now or from a task. False leaves the call untouched and unanswered.
  bool handle_command_call(shell::App& app, shell::Invoke& call) const;

  static constexpr std::size_t kMaxName = 32;
  // Indexes are one byte each.
  static constexpr std::size_t kMaxCommands = 255;

 private:
  struct Bucket {
    std::uint8_t begin = 0;
    std::uint8_t end = 0;
  };

  LaunchInfo launch_;
  std::shared_ptr<AppState> state_;
  std::vector<CommandSpec> commands_;
  // Indexes into commands_ grouped by name length, so a lookup is one bucket of
  // whole-name comparisons.
  std::vector<std::uint8_t> by_length_;
  std::array<Bucket, kMaxName + 1> buckets_{};
};

}  // namespace core
}  // namespace qarvo::app
