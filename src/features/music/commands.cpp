/*
 * Turns two page commands into calls on one shared MusicClient. Arguments are decoded through the
 * Record description, checked here, and only then passed to the client, whose answer or error goes
 * back unchanged.
 */
#include "src/features/music/commands.hpp"

namespace qarvo::app::music {

namespace {

struct NoArgs {};
struct RequestArgs {
  std::string endpoint;
  Json query;
};

AppError bad_request(std::string text) { return AppError{app_error::Api{400, "bad_request", std::move(text)}}; }

// The query as name/value pairs: an object whose values are texts or numbers.
codec::Result<Query, AppError> query_of(const Json& query) {
  Query out;
  // Null means no parameters, which is not an error.
  if (query.is_null()) return out;
  if (!query.is_object()) return codec::fail(bad_request("The query must be an object"));
  // For example, {"q": "abc", "limit": 20} gives the pairs q/abc and limit/20. One fraction,
  // boolean, null, list or object among the values fails the whole query. Names and values stay
  // unescaped here, as the client encodes them.
  for (const auto& [name, value] : query.items()) {
    if (value.is_string()) out.emplace_back(name, value.get<std::string>());
    else if (value.is_number_integer()) out.emplace_back(name, value.dump());
    else return codec::fail(bad_request("The query value of " + name + " must be a text or a whole number"));
  }
  return out;
}

// Whether songs can be had, and nothing of the settings behind that.
rt::Task<CommandResult<Json>> config(std::shared_ptr<MusicClient> client) {
  Json out = Json::object();
  out["available"] = client->available();
  co_return out;
}

// `client` and `args` are taken by value, so the coroutine owns them while suspended; `ctx` is a
// reference and must still be valid when the executor is taken from it. A wrong endpoint or query
// fails before the client is called.
rt::Task<CommandResult<Json>> request(CommandContext& ctx, std::shared_ptr<MusicClient> client, RequestArgs args) {
  auto endpoint = endpoint_named(args.endpoint);
  if (!endpoint) co_return codec::fail(bad_request("Unknown music endpoint: " + args.endpoint));
  auto query = query_of(args.query);
  if (!query) co_return codec::fail(query.take_error());
  auto op = client->get(*endpoint, std::move(query).value(), ctx.runtime.blocking_executor());
  co_return co_await std::move(op);
}

}  // namespace

}  // namespace qarvo::app::music

// Stands between the two namespace blocks because a specialization must be declared in a namespace
// enclosing its template, and before commands() first needs it.
template <>
struct qarvo::codec::Record<qarvo::app::music::RequestArgs> {
  using A = qarvo::app::music::RequestArgs;
  static constexpr std::string_view name = "MusicRequestArgs";
  static constexpr auto fields =
      std::tuple{field("endpoint", &A::endpoint, Presence::required), field("query", &A::query, Presence::defaulted)};
};

namespace qarvo::app::music {

// Both handlers capture the same pointer, so the table keeps the client, and with it the kept
// token, alive.
CommandTable commands(std::shared_ptr<MusicClient> client) {
  return {
      task<NoArgs>("get_music_config", [client](CommandContext&, NoArgs) { return config(client); })
          .answers("{ available: boolean }"),
      task<RequestArgs>("music_request", [client](CommandContext& ctx,
                                                  RequestArgs args) { return request(ctx, client, std::move(args)); })
          .answers("{ status: number; body: unknown }"),
  };
}

}  // namespace qarvo::app::music
