/*
 * Reads a call's JSON arguments with one wording for refusals, and runs slow work away from the
 * calling thread. A payload that is not an object is read as an empty one, so the readers just see
 * missing keys. A null counts as a missing key, and the optional readers test for it before
 * handing over to the strict ones. Work is answered through a coroutine that waits for the
 * blocking pool and then responds.
 */
#include "plugins/support/support.hpp"

#include <utility>

#include "shell/command_args.hpp"

#include <exception>

namespace qarvo::plugins {

namespace {

// The parameters are taken by value because the coroutine outlives the call that starts it. A
// std::exception from the work becomes a refusal, and respond stands after the try so that its own
// exceptions are not taken for the work's.
rt::Task<void> blocking_answer(rt::Executor blocking, shell::Responder responder,
                               std::function<shell::InvokeResponse()> work) {
  std::optional<shell::InvokeResponse> answer;
  try {
    auto op = rt::spawn_blocking(blocking, std::move(work));
    answer = co_await std::move(op);
  } catch (const std::exception& e) {
    answer = refused(e.what());
  }
  responder.respond(std::move(*answer));
}

}  // namespace

Args::Args(const shell::Invoke& call) : command_(call.command) {
  const Json* json = call.payload.json();
  args_ = json && json->is_object() ? *json : Json::object();
}

// Leaves an empty object in the call, so whatever reads its JSON afterwards finds no arguments.
Args Args::taken_from(shell::Invoke& call) {
  // The payload offers its JSON read-only; the call itself is ours to change.
  auto* json = const_cast<Json*>(std::as_const(call.payload).json());
  if (!json || !json->is_object()) return Args(call.command, Json::object());
  return Args(call.command, std::exchange(*json, Json::object()));
}

Json Args::take(std::string_view key) {
  auto it = args_.find(key);
  return it == args_.end() ? Json() : std::exchange(*it, Json());
}

std::string Args::refusal(std::string_view key, std::string_view why) const {
  return shell::invalid_args(command_, key, why);
}

bool Args::has(std::string_view key) const {
  auto it = args_.find(key);
  return it != args_.end() && !it->is_null();
}

// The reference points into args_ or at a static null, so it must not be kept longer than this
// object.
const Json& Args::value(std::string_view key) const {
  static const Json null_value;
  auto it = args_.find(key);
  return it == args_.end() ? null_value : *it;
}

codec::Result<std::string> Args::text(std::string_view key) const {
  const auto& v = value(key);
  if (v.is_null()) return codec::fail(refusal(key, shell::missing_key(command_, key)));
  if (!v.is_string()) return codec::fail(refusal(key, "expected a string"));
  return v.get<std::string>();
}

codec::Result<std::optional<std::string>> Args::optional_text(std::string_view key) const {
  if (!has(key)) return std::optional<std::string>();
  auto t = text(key);
  if (!t) return codec::fail(t.error());
  return std::optional<std::string>(std::move(*t));
}

codec::Result<bool> Args::flag(std::string_view key, bool absent) const {
  const auto& v = value(key);
  if (v.is_null()) return absent;
  if (!v.is_boolean()) return codec::fail(refusal(key, "expected a boolean"));
  return v.get<bool>();
}

// Only integers held as unsigned pass: 7 does, -1 and 7.0 do not.
codec::Result<std::uint64_t> Args::number(std::string_view key) const {
  const auto& v = value(key);
  if (v.is_null()) return codec::fail(refusal(key, shell::missing_key(command_, key)));
  if (!v.is_number_unsigned()) return codec::fail(refusal(key, "expected a non-negative integer"));
  return v.get<std::uint64_t>();
}

codec::Result<std::optional<std::uint64_t>> Args::optional_number(std::string_view key) const {
  if (!has(key)) return std::optional<std::uint64_t>();
  auto n = number(key);
  if (!n) return codec::fail(n.error());
  return std::optional<std::uint64_t>(*n);
}

void answer_blocking(shell::App& app, shell::Responder responder, std::function<shell::InvokeResponse()> work) {
  rt::spawn(app.runtime().executor(),
            blocking_answer(app.runtime().blocking_executor(), std::move(responder), std::move(work)));
}

}  // namespace qarvo::plugins
