/*
 * Routes a page's call to its body. find_command looks the name up in an index built at compile
 * time, and the entry's mode then decides whether run_at_once answers before returning or run_task
 * is spawned on the app's runtime. Both move the responder out of the call and answer through it,
 * with a bad argument rejected before any work starts. Commands without a branch of their own have
 * their arguments checked and are rejected as not initialized.
 */
#include "src/lib/dispatcher.hpp"

#include "src/api/locale.hpp"
#include "src/api/rest/rest_commands.hpp"
#include "src/api/runtime.hpp"
#include "src/api/server.hpp"
#include "src/error/app_error.hpp"
#include "src/state/app_state.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <iostream>

namespace qarvo::app {

namespace {

#include "src/lib/command_table.inc"

constexpr std::size_t kCommandCount = std::size(kCommands);
// Adding or removing a table entry fails the build until this number is changed too. Indexes and
// bucket ends are stored in eight bits, so the table cannot grow past 255 entries.
static_assert(kCommandCount == 69);
// A longer name in the table would index past kBuckets while it is computed at compile time, which
// stops the build; raise this limit along with such a name.
constexpr std::size_t kMaxName = 32;

// Table indexes grouped by name length, so a lookup is one bucket of whole-name
// comparisons.
constexpr auto kByLength = [] {
  std::array<std::uint8_t, kCommandCount> idx{};
  for (std::size_t i = 0; i < kCommandCount; ++i) idx[i] = static_cast<std::uint8_t>(i);
  // The order among names of equal length is unspecified, which is harmless because a lookup
  // compares every name in its bucket.
  std::sort(idx.begin(), idx.end(),
            [](std::uint8_t a, std::uint8_t b) { return kCommands[a].name.size() < kCommands[b].name.size(); });
  return idx;
}();

struct Bucket {
  std::uint8_t begin = 0;
  std::uint8_t end = 0;
};

// Turns each run of equal lengths into a half-open range over kByLength. If positions 5 to 7 hold
// names of one length, its bucket is 5 to 8. Equal ends mark a bucket not met yet, so begin is set
// only once, and a length no command has stays empty.
constexpr auto kBuckets = [] {
  std::array<Bucket, kMaxName + 1> buckets{};
  for (std::size_t i = 0; i < kCommandCount; ++i) {
    auto len = kCommands[kByLength[i]].name.size();
    if (buckets[len].begin == buckets[len].end) buckets[len].begin = static_cast<std::uint8_t>(i);
    buckets[len].end = static_cast<std::uint8_t>(i + 1);
  }
  return buckets;
}();

Json not_initialized() { return app_error_to_json(AppError{app_error::NotInitialized{}}); }

// Reads every declared argument in order; the first failure is the answer.
bool arguments_readable(const CommandSpec& spec, const CommandArguments& args, shell::Responder& responder) {
  for (const auto& a : spec.args) {
    auto r = args.check(a);
    if (!r) {
      responder.reject(r.error());
      return false;
    }
  }
  return true;
}

void run_at_once(const CommandSpec& spec, const RuntimeContext& context,
                 const std::optional<std::filesystem::path>& exe, shell::Invoke& call) {
  // The arguments are read from the call's payload, which stays in place; only the responder is
  // moved out.
  CommandArguments args(spec.name, call.payload, call.webview);
  auto responder = std::move(call.responder);
  if (spec.name == "runtime_context") {
    responder.resolve_ordered(runtime_context(context, exe));
  } else if (spec.name == "app_commit_hash") {
    responder.resolve(std::string(app_commit_hash()));
  } else if (spec.name == "ws_log_event") {
    auto message = args.text("message");
    if (!message) return responder.reject(message.error());
    responder.resolve(ws_log_event(*message, std::cerr));
  } else {
    // Bodies of the instance registry and the disguise come with their own work.
    if (!arguments_readable(spec, args, responder)) return;
    responder.reject(not_initialized());
  }
}

// Takes the call by value, so its payload lives in the coroutine frame across suspensions. The
// spec and app are plain pointers: the spec sits in the static table, but the app must outlive the
// task.
rt::Task<void> run_task(const CommandSpec* spec, shell::App* app, shell::Invoke call) {
  CommandArguments args(spec->name, call.payload, call.webview);
  auto responder = std::move(call.responder);
  if (spec->name == "set_api_locale") {
    auto locale = args.text("locale");
    if (!locale) co_return responder.reject(locale.error());
    // Looked up only after the argument is read, so a bad locale is reported even when the state
    // is absent.
    auto* state = app->try_state<AppState>();
    if (!state) co_return responder.reject(not_initialized());
    auto op = set_api_locale(std::move(*locale), *state);
    auto result = co_await std::move(op);
    if (!result) co_return responder.reject(app_error_to_json(result.error()));
    co_return responder.resolve(std::move(*result));
  }
  if (spec->name == "request" || spec->name == "fetch_external") {
    // The responder goes along with the call, so nothing may be answered here afterwards.
    auto op = rest::run_rest_command(spec->name, args, call.webview, app, std::move(responder));
    co_return co_await std::move(op);
  }
  if (spec->name == "get_server_config") co_return responder.resolve_ordered(get_server_config());
  if (spec->name == "webview_version") co_return responder.resolve(webview_version(app->engine().version()));
  // Every other body belongs to a subsystem that is not wired in yet.
  if (!arguments_readable(*spec, args, responder)) co_return;
  responder.reject(not_initialized());
}

}  // namespace

std::span<const CommandSpec> command_table() { return kCommands; }

const CommandSpec* find_command(std::string_view name) noexcept {
  if (name.size() > kMaxName) return nullptr;
  const auto& bucket = kBuckets[name.size()];
  for (auto i = bucket.begin; i < bucket.end; ++i) {
    const auto& spec = kCommands[kByLength[i]];
    // Every name in the bucket has the length of the one sought, so comparing that many bytes
    // stays within both.
    if (std::memcmp(spec.name.data(), name.data(), name.size()) == 0) return &spec;
  }
  return nullptr;
}

bool CommandDispatcher::handle_command_call(shell::App& app, shell::Invoke& call) const {
  const CommandSpec* spec = find_command(call.command);
  if (!spec) return false;
  if (spec->mode == CommandMode::at_once) {
    run_at_once(*spec, context_, exe_, call);
    return true;
  }
  // The call is moved away here; spec stays valid because it points into the table, not into the
  // call.
  auto task = run_task(spec, &app, std::move(call));
  rt::spawn(app.runtime().executor(), std::move(task));
  return true;
}

}  // namespace qarvo::app
