/*
 * Builds the command table for reading and changing the disguise. The read is answered on the spot
 * from the stored choice. The change runs as a coroutine: it checks the id, hands set_disguise to
 * the blocking pool and answers through the responder when that is done.
 */
#include "src/features/disguise/commands.hpp"

namespace qarvo::app::disguise {

namespace {

struct NoArgs {};
struct SetArgs {
  std::string id;
};

}  // namespace

}  // namespace qarvo::app::disguise

// Stands outside the unnamed namespace because a specialization must be declared in a namespace
// enclosing its template, and before set_task because read_args<SetArgs> needs it there.
template <>
struct qarvo::codec::Record<qarvo::app::disguise::SetArgs> {
  static constexpr std::string_view name = "SetArgs";
  static constexpr auto fields = std::tuple{field("id", &qarvo::app::disguise::SetArgs::id, Presence::required)};
};

namespace qarvo::app::disguise {

namespace {

// The whole change runs on the blocking pool, so a slow launcher folder holds no runtime
// worker; the answer comes once it is complete.
rt::Task<void> set_task(CommandContext ctx, shell::Invoke call, DisguiseSettings settings) {
  // The parameters are taken by value, so the coroutine's frame keeps them across the co_await,
  // after run has returned.
  auto responder = std::move(call.responder);
  CommandArguments reader(call.command, call.payload, call.webview);
  auto args = read_args<SetArgs>(reader);
  if (!args) co_return responder.reject(args.error());
  const DisguiseProfile* profile = nullptr;
  // "default" leaves profile null, which set_disguise takes as removing the disguise. An unknown
  // id is rejected before anything is changed.
  if (args->id != "default") {
    profile = find_disguise_profile(args->id);
    if (!profile) co_return responder.reject(Json("unknown disguise " + args->id));
  }
  shell::App* app = &ctx.app;
  auto op = rt::spawn_blocking(ctx.runtime.blocking_executor(), [app, settings = std::move(settings), profile] {
    return set_disguise(app, settings, profile);
  });
  auto done = co_await std::move(op);
  // A rejection does not prove that nothing changed: if only the identity sync failed, the new
  // choice is already stored.
  if (!done) co_return responder.reject(Json(done.error()));
  responder.resolve(Json(nullptr));
}

}  // namespace

CommandTable commands(DisguiseSettings settings) {
  CommandSpec set{"app_disguise_set", CommandMode::task, AnswerForm::json, {}};
  set.run = [settings](CommandContext ctx, shell::Invoke& call) {
    auto job = set_task(ctx, std::move(call), settings);
    rt::spawn(ctx.runtime.executor(), std::move(job));
  };
  return {
      at_once<NoArgs>("app_disguise_get",
                      [env = settings.env](CommandContext&, NoArgs) -> CommandResult<Json> {
                        // Read anew at each call. A stored id that matches no profile is answered
                        // as "default" too.
                        const auto* profile = current_disguise(disguise_dir(env));
                        return Json(profile ? std::string(profile->id) : std::string("default"));
                      }),
      std::move(set),
  };
}

}  // namespace qarvo::app::disguise
