#pragma once
// What the shell plugins share: reading a call's arguments with fixed refusal texts,
// and answering a call from work done on the runtime's blocking pool.

#include "codec/result.hpp"
#include "runtime/runtime.hpp"
#include "shell/app.hpp"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace qarvo::plugins {

using shell::Json;
using shell::OrderedJson;

// A call's arguments as a JSON object, with the command's name for the refusal texts:
// "invalid args `<key>` for command `<command>`: <why>".
class Args {
 public:
  Args(const shell::Invoke& call);
  // The arguments moved out of the call instead of copied, for a plugin that reads the
  // call no further: a call may carry thousands of values.
  static Args taken_from(shell::Invoke& call);
  const std::string& command() const { return command_; }
  std::string refusal(std::string_view key, std::string_view why) const;

  codec::Result<std::string> text(std::string_view key) const;
  codec::Result<std::optional<std::string>> optional_text(std::string_view key) const;
  codec::Result<bool> flag(std::string_view key, bool absent) const;
  codec::Result<std::uint64_t> number(std::string_view key) const;
  codec::Result<std::optional<std::uint64_t>> optional_number(std::string_view key) const;
  // The member, or null when absent.
  const Json& value(std::string_view key) const;
  bool has(std::string_view key) const;
  // The member moved out (null when absent), leaving null in its place.
  Json take(std::string_view key);

 private:
  Args(std::string command, Json args) : command_(std::move(command)), args_(std::move(args)) {}

  std::string command_;
  Json args_;
};

// Runs `work` on the blocking pool and answers the call with what it returns; a throw
// answers its text, so the page is never left waiting.
void answer_blocking(shell::App& app, shell::Responder responder, std::function<shell::InvokeResponse()> work);

inline shell::InvokeResponse refused(std::string text) { return shell::InvokeResponse::error(Json(std::move(text))); }

}  // namespace qarvo::plugins
