#pragma once
// What a command is: a name, whether its body runs at once on the window thread or as
// a task on the runtime, and a handler that takes a typed argument record and answers
// a value or an AppError. Each subsystem exports a table of these; the dispatcher
// joins the tables.
//
// Adding a command is one line in its subsystem's table plus its handler:
//
//   struct RenameArgs { std::string old_label; std::string new_label; };
//   template <> struct qarvo::codec::Record<RenameArgs> {
//     static constexpr std::string_view name = "RenameArgs";
//     static constexpr auto fields = std::tuple{
//         codec::field("oldLabel", &RenameArgs::old_label, codec::Presence::required),
//         codec::field("newLabel", &RenameArgs::new_label, codec::Presence::required)};
//   };
//   CommandResult<Json> rename(CommandContext& ctx, RenameArgs args);
//   ...
//   at_once<RenameArgs>("rename_child_instance", rename),
//
// Arguments are read in the record's field order with the reader's exact failure
// texts; the kind of each argument follows from its member's type and presence
// (see `arg_kind_of`).

#include "codec/json_document.hpp"
#include "codec/result.hpp"
#include "codec/schema.hpp"
#include "runtime/runtime.hpp"
#include "shell/app.hpp"
#include "shell/command_args.hpp"
#include "src/core/app_error.hpp"
#include "src/core/app_state.hpp"
#include "src/core/command_shape.hpp"
#include "src/core/launch_context.hpp"

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

namespace qarvo::app {
inline namespace core {

using shell::ArgKind;
using shell::ArgResult;
using shell::ArgSpec;
using shell::Bytes;
using shell::CommandArguments;
using shell::Json;
using shell::parse_channel_reference;

enum class CommandMode : std::uint8_t { at_once, task };
enum class AnswerForm : std::uint8_t { json, raw };

// Where the app runs from, as `runtime_context` reports it.
struct LaunchInfo {
  RuntimeContext context;
  std::optional<std::filesystem::path> exe;
};

// What a handler may use: the app, its state, the runtime and the calling web view.
struct CommandContext {
  shell::App& app;
  AppState& state;
  rt::Runtime& runtime;
  const LaunchInfo& launch;
  std::shared_ptr<shell::Webview> webview;
};

// A handler's answer: JSON, JSON whose key order is kept, or raw bytes.
using OrderedJson = nlohmann::ordered_json;
template <class T>
using CommandResult = codec::Result<T, AppError>;

// One command: its name, mode, answer form and the thunk that reads its arguments,
// runs its handler and answers the call exactly once.
struct CommandSpec {
  std::string_view name;
  CommandMode mode = CommandMode::task;
  AnswerForm answer = AnswerForm::json;
  std::function<void(CommandContext, shell::Invoke&)> run;
  // What the page's typed command list says of it.
  CommandShape shape;

  // Names the TypeScript type of the answer, for a handler whose JSON has a known form.
  CommandSpec answers(std::string_view ts_type) && {
    shape.answer = ts_type;
    return std::move(*this);
  }
};
using CommandTable = std::vector<CommandSpec>;

// The raw payload of a command that takes its whole body as bytes or JSON.
struct RawBody {
  shell::InvokePayload payload;
};
// A video edit record: kept as JSON here; its own reader takes it apart.
struct VideoEditArg {
  Json value;
};

namespace detail {

template <class T>
struct is_optional : std::false_type {};
template <class T>
struct is_optional<std::optional<T>> : std::true_type {};

// The reader kind of a record member, from its type and whether it may be left out.
template <class M>
constexpr ArgKind arg_kind_of(codec::Presence presence) {
  const bool may_miss = presence != codec::Presence::required;
  if constexpr (std::is_same_v<M, std::string>) return ArgKind::text;
  else if constexpr (std::is_same_v<M, std::optional<std::string>>) return ArgKind::opt_text;
  else if constexpr (std::is_same_v<M, bool>) return may_miss ? ArgKind::opt_flag : ArgKind::flag;
  else if constexpr (std::is_same_v<M, std::optional<bool>>) return ArgKind::opt_flag;
  else if constexpr (std::is_same_v<M, std::uint64_t>) return ArgKind::unsigned_integer;
  else if constexpr (std::is_same_v<M, std::optional<std::uint64_t>>) return ArgKind::opt_unsigned_integer;
  else if constexpr (std::is_same_v<M, std::int64_t>) return ArgKind::signed_integer;
  else if constexpr (std::is_same_v<M, std::vector<std::string>>) return ArgKind::text_list;
  else if constexpr (std::is_same_v<M, std::optional<Bytes>>) return ArgKind::opt_byte_list;
  else if constexpr (std::is_same_v<M, std::optional<Json>>) return ArgKind::opt_json_object;
  else if constexpr (std::is_same_v<M, Json>) return ArgKind::json_value;
  else if constexpr (std::is_same_v<M, std::optional<VideoEditArg>>) return ArgKind::opt_video_edit;
  else if constexpr (std::is_same_v<M, shell::Channel>) return ArgKind::progress_channel;
  else if constexpr (std::is_same_v<M, std::optional<shell::Channel>>) return ArgKind::opt_progress_channel;
  else static_assert(sizeof(M) == 0, "no argument reader for this member type");
}

template <class M>
ArgResult<M> read_member(const CommandArguments& args, std::string_view key, codec::Presence presence) {
  constexpr auto take = [](auto r) -> ArgResult<M> {
    if (!r) return codec::fail(r.take_error());
    return M(std::move(r).value());
  };
  if constexpr (std::is_same_v<M, std::string>) return take(args.text(key));
  else if constexpr (std::is_same_v<M, std::optional<std::string>>) return take(args.opt_text(key));
  else if constexpr (std::is_same_v<M, bool>) {
    if (presence == codec::Presence::required) return take(args.flag(key));
    auto r = args.opt_flag(key);
    if (!r) return codec::fail(r.take_error());
    return r.value().value_or(false);
  } else if constexpr (std::is_same_v<M, std::optional<bool>>) return take(args.opt_flag(key));
  else if constexpr (std::is_same_v<M, std::uint64_t>) return take(args.unsigned_integer(key));
  else if constexpr (std::is_same_v<M, std::optional<std::uint64_t>>) return take(args.opt_unsigned_integer(key));
  else if constexpr (std::is_same_v<M, std::int64_t>) return take(args.signed_integer(key));
  else if constexpr (std::is_same_v<M, std::vector<std::string>>) return take(args.text_list(key));
  else if constexpr (std::is_same_v<M, std::optional<Bytes>>) return take(args.opt_byte_list(key));
  else if constexpr (std::is_same_v<M, std::optional<Json>>) return take(args.opt_json_object(key));
  else if constexpr (std::is_same_v<M, Json>) return take(args.json_value(key));
  else if constexpr (std::is_same_v<M, std::optional<VideoEditArg>>) {
    auto r = args.opt_video_edit(key);
    if (!r) return codec::fail(r.take_error());
    if (!r.value()) return M();
    return M(VideoEditArg{std::move(*r.value())});
  } else if constexpr (std::is_same_v<M, shell::Channel>) return take(args.progress_channel(key));
  else if constexpr (std::is_same_v<M, std::optional<shell::Channel>>) return take(args.opt_channel(key));
  else static_assert(sizeof(M) == 0, "no argument reader for this member type");
}

}  // namespace detail

// Reads a command's argument record field by field; the first failure is the answer.
template <class Args>
ArgResult<Args> read_args(const CommandArguments& args) {
  if constexpr (std::is_same_v<Args, RawBody>) {
    return RawBody{args.raw_body()};
  } else if constexpr (std::is_empty_v<Args>) {
    return Args{};
  } else {
    Args out{};
    std::optional<std::string> failure;
    std::apply(
        [&](const auto&... f) {
          // Stops at the first field that fails, as the reader reads them in order.
          static_cast<void>(((failure ? false : [&] {
            using M = typename std::remove_cvref_t<decltype(f)>::value_type;
            auto r = detail::read_member<M>(args, f.name, f.presence);
            if (!r) {
              failure = r.take_error();
              return false;
            }
            out.*(f.member) = std::move(r).value();
            return true;
          }()) && ...));
        },
        codec::Record<Args>::fields);
    if (failure) return codec::fail(std::move(*failure));
    return out;
  }
}

namespace detail {

template <class T>
void answer(shell::Responder& responder, CommandResult<T> result) {
  if (!result) return responder.reject(app_error_to_json(result.error()));
  if constexpr (std::is_same_v<T, shell::Bytes>) responder.resolve_raw(std::move(result).value());
  else if constexpr (std::is_same_v<T, OrderedJson>) responder.resolve_ordered(std::move(result).value());
  else responder.resolve(Json(std::move(result).value()));
}

template <class T>
constexpr AnswerForm answer_form() {
  return std::is_same_v<T, shell::Bytes> ? AnswerForm::raw : AnswerForm::json;
}

template <class R>
struct result_value;
template <class T>
struct result_value<CommandResult<T>> {
  using type = T;
};
template <class T>
struct result_value<rt::Task<CommandResult<T>>> {
  using type = T;
};

template <class Args, class Handler>
rt::Task<void> run_command_task(CommandContext ctx, shell::Invoke call, Handler handler) {
  auto responder = std::move(call.responder);
  if constexpr (std::is_same_v<Args, RawBody>) {
    // The body is handed over, not copied: a photo of many megabytes would otherwise be
    // held twice (here and by the command) for the whole call.
    auto op = handler(ctx, RawBody{std::move(call.payload)});
    auto result = co_await std::move(op);
    answer(responder, std::move(result));
  } else {
    CommandArguments reader(call.command, call.payload, call.webview);
    auto args = read_args<Args>(reader);
    if (!args) co_return responder.reject(args.error());
    auto op = handler(ctx, std::move(args).value());
    auto result = co_await std::move(op);
    answer(responder, std::move(result));
  }
}

}  // namespace detail

// A command whose body runs on the window thread before the call returns. The handler
// is `CommandResult<T>(CommandContext&, Args)` with T one of Json, OrderedJson, Bytes.
template <class Args, class Handler>
CommandSpec at_once(std::string_view name, Handler handler) {
  using T = typename detail::result_value<std::invoke_result_t<Handler, CommandContext&, Args>>::type;
  CommandSpec spec{name, CommandMode::at_once, detail::answer_form<T>(), {}, command_shape<Args, T>()};
  spec.run = [handler = std::move(handler)](CommandContext ctx, shell::Invoke& call) {
    CommandArguments reader(call.command, call.payload, call.webview);
    auto responder = std::move(call.responder);
    auto args = read_args<Args>(reader);
    if (!args) return responder.reject(args.error());
    detail::answer(responder, handler(ctx, std::move(args).value()));
  };
  return spec;
}

// A command whose body runs as a task on the runtime. The handler is a plain function
// (never itself a coroutine lambda, whose captures would die before it runs) returning
// `rt::Task<CommandResult<T>>`.
template <class Args, class Handler>
CommandSpec task(std::string_view name, Handler handler) {
  using T = typename detail::result_value<std::invoke_result_t<Handler, CommandContext&, Args>>::type;
  CommandSpec spec{name, CommandMode::task, detail::answer_form<T>(), {}, command_shape<Args, T>()};
  spec.run = [handler = std::move(handler)](CommandContext ctx, shell::Invoke& call) {
    auto job = detail::run_command_task<Args>(ctx, std::move(call), handler);
    rt::spawn(ctx.runtime.executor(), std::move(job));
  };
  return spec;
}

}  // namespace core
}  // namespace qarvo::app
