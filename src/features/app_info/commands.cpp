/*
 * Binds the command names of this feature to their handlers. Arguments are described by the Record
 * specialisations and reach a handler as a typed struct; the handler calls the matching function
 * from the locale, runtime or server code and returns its JSON. Commands that need no waiting are
 * registered with at_once, the coroutines with task.
 */
#include "src/features/app_info/commands.hpp"

#include "src/features/app_info/locale.hpp"
#include "src/features/app_info/runtime.hpp"
#include "src/features/app_info/server.hpp"

#include <iostream>

namespace qarvo::app::app_info {

namespace {

struct NoArgs {};
struct LogArgs {
  std::string message;
};
struct LocaleArgs {
  std::string locale;
};

// The context is held by reference across the await, so it must outlive the coroutine; the text is
// moved on into the operation.
rt::Task<CommandResult<Json>> locale_task(CommandContext& ctx, LocaleArgs args) {
  auto op = set_api_locale(std::move(args.locale), ctx.state);
  co_return co_await std::move(op);
}

rt::Task<CommandResult<OrderedJson>> server_config_task(CommandContext&, NoArgs) { co_return get_server_config(); }
rt::Task<CommandResult<OrderedJson>> map_config_task(CommandContext&, NoArgs) { co_return get_map_config(); }

rt::Task<CommandResult<Json>> webview_version_task(CommandContext& ctx, NoArgs) {
  co_return webview_version(ctx.app.engine().version());
}

}  // namespace

}  // namespace qarvo::app::app_info

// A specialisation has to stand in a namespace enclosing its template, so the feature's namespace
// is closed above and reopened below. It must also come before commands(), which uses the argument
// types.
template <>
struct qarvo::codec::Record<qarvo::app::app_info::LogArgs> {
  static constexpr std::string_view name = "LogArgs";
  static constexpr auto fields =
      std::tuple{field("message", &qarvo::app::app_info::LogArgs::message, Presence::required)};
};
template <>
struct qarvo::codec::Record<qarvo::app::app_info::LocaleArgs> {
  static constexpr std::string_view name = "LocaleArgs";
  static constexpr auto fields =
      std::tuple{field("locale", &qarvo::app::app_info::LocaleArgs::locale, Presence::required)};
};

namespace qarvo::app::app_info {

// A new command needs its row here and, if it takes arguments, a Record above. The texts given to
// answers() spell out the shape of the reply and have to be changed together with the JSON the
// handler builds.
CommandTable commands() {
  return {
      at_once<NoArgs>("runtime_context",
                      [](CommandContext& ctx, NoArgs) -> CommandResult<OrderedJson> {
                        return runtime_context(ctx.launch.context, ctx.launch.exe);
                      }),
      at_once<NoArgs>(
          "app_commit_hash",
          [](CommandContext&, NoArgs) -> CommandResult<Json> { return Json(std::string(app_commit_hash())); })
          .answers("string"),
      at_once<LogArgs>(
          "ws_log_event",
          [](CommandContext&, LogArgs a) -> CommandResult<Json> { return ws_log_event(a.message, std::cerr); }),
      task<LocaleArgs>("set_api_locale", locale_task),
      task<NoArgs>("get_server_config", server_config_task),
      task<NoArgs>("get_map_config", map_config_task)
          .answers("{ tileBase: string; geocoderBase: string; ipLocationUrl: string }"),
      task<NoArgs>("webview_version", webview_version_task),
  };
}

}  // namespace qarvo::app::app_info
