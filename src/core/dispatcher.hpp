#pragma once
// The command dispatcher: joins the subsystems' command tables with the commands not
// built yet into the app's 69-name contract, matches a UI call's name against it
// without allocating, and hands the call to its command, which answers exactly once
// with JSON, raw bytes or an error value.

#include "shell/app.hpp"
#include "src/core/command.hpp"

#include <array>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

namespace qarvo::app {
inline namespace core {

inline constexpr std::size_t kCommandCount = 69;

class CommandDispatcher {
 public:
  // Joins `tables`; a name given twice, or a contract that is not exactly the app's
  // 69 names, is a programming error and aborts.
  CommandDispatcher(LaunchInfo launch, std::shared_ptr<AppState> state, std::vector<CommandTable> tables);

  // Exact, case-sensitive byte match; allocates nothing.
  const CommandSpec* find(std::string_view name) const noexcept;
  std::span<const CommandSpec> commands() const { return commands_; }

  // True when the name is an app command: the call's responder is taken and answered
  // exactly once, now or from a task. False leaves the call untouched and unanswered.
  bool handle_command_call(shell::App& app, shell::Invoke& call) const;

 private:
  static constexpr std::size_t kMaxName = 32;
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
