/*
 * Builds table entries for commands that have no body yet: the arguments are still checked in
 * order, then the call is rejected as not initialized.
 */
#include "src/lib/command.hpp"

namespace qarvo::app {

namespace {

// Takes both parameters by value so the coroutine frame owns them after the spawning call has
// returned.
rt::Task<void> answer_on_runtime(std::function<void(shell::Invoke&)> body, shell::Invoke call) {
  body(call);
  co_return;
}

}  // namespace

CommandSpec not_built(std::string_view name, CommandMode mode, AnswerForm answer, std::span<const ArgSpec> args) {
  CommandSpec spec{name, mode, answer, {}};
  // Captures only the span, so the argument specs must outlive the returned entry.
  auto body = [args](shell::Invoke& call) {
    CommandArguments reader(call.command, call.payload, call.webview);
    auto responder = std::move(call.responder);
    for (const auto& a : args) {
      if (auto r = reader.check(a); !r) return responder.reject(r.error());
    }
    responder.reject(app_error_to_json(AppError{app_error::NotInitialized{}}));
  };
  if (mode == CommandMode::at_once) {
    spec.run = [body](CommandContext, shell::Invoke& call) { body(call); };
  } else {
    // Answered from the runtime like every task command, so the page sees the same order.
    spec.run = [body](CommandContext ctx, shell::Invoke& call) {
      rt::spawn(ctx.runtime.executor(), answer_on_runtime(body, std::move(call)));
    };
  }
  return spec;
}

}  // namespace qarvo::app
