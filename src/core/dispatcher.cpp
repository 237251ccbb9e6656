/*
 * Flattens the command tables into one list at construction and indexes it by name length, so a
 * call is resolved by comparing only names as long as its own. A broken table stops the process
 * there, so lookups can rely on unique, non-empty names of at most kMaxName bytes. Each matched
 * call goes to its command's run function with a freshly built context.
 */
#include "src/core/dispatcher.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>

namespace qarvo::app {
inline namespace core {

namespace {

[[noreturn]] void contract_broken(std::string_view why, std::string_view name) {
  std::fprintf(stderr, "command table: %.*s: %.*s\n", static_cast<int>(why.size()), why.data(),
               static_cast<int>(name.size()), name.data());
  std::abort();
}

}  // namespace

CommandDispatcher::CommandDispatcher(LaunchInfo launch, std::shared_ptr<AppState> state,
                                     std::vector<CommandTable> tables)
    : launch_(std::move(launch)), state_(std::move(state)) {
  std::set<std::string_view> seen;
  for (auto& table : tables) {
    for (auto& spec : table) {
      if (spec.name.empty() || spec.name.size() > kMaxName) contract_broken("bad name", spec.name);
      if (!spec.run) contract_broken("no handler", spec.name);
      if (!seen.insert(spec.name).second) contract_broken("name given twice", spec.name);
      if (commands_.size() == kMaxCommands) contract_broken("more commands than the lookup holds", spec.name);
      commands_.push_back(std::move(spec));
    }
  }
  by_length_.resize(commands_.size());
  for (std::size_t i = 0; i < commands_.size(); ++i) by_length_[i] = static_cast<std::uint8_t>(i);
  std::stable_sort(by_length_.begin(), by_length_.end(), [this](std::uint8_t a, std::uint8_t b) {
    return commands_[a].name.size() < commands_[b].name.size();
  });
  // Turns the sorted order into one half-open range per length; equal begin and end mean no name
  // of that length so far. Name lengths 4, 4 and 7 give length 4 the range [0, 2) and length 7 the
  // range [2, 3). The cap of 255 commands keeps i + 1 within a byte.
  for (std::size_t i = 0; i < by_length_.size(); ++i) {
    auto len = commands_[by_length_[i]].name.size();
    if (buckets_[len].begin == buckets_[len].end) buckets_[len].begin = static_cast<std::uint8_t>(i);
    buckets_[len].end = static_cast<std::uint8_t>(i + 1);
  }
}

const CommandSpec* CommandDispatcher::find(std::string_view name) const noexcept {
  if (name.size() > kMaxName) return nullptr;
  const auto& bucket = buckets_[name.size()];
  for (auto i = bucket.begin; i < bucket.end; ++i) {
    const auto& spec = commands_[by_length_[i]];
    if (std::memcmp(spec.name.data(), name.data(), name.size()) == 0) return &spec;
  }
  return nullptr;
}

bool CommandDispatcher::handle_command_call(shell::App& app, shell::Invoke& call) const {
  const CommandSpec* spec = find(call.command);
  if (!spec) return false;
  spec->run(CommandContext{app, *state_, app.runtime(), launch_, call.webview}, call);
  return true;
}

}  // namespace core
}  // namespace qarvo::app
