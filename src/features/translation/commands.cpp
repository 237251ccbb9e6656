/*
 * Offers the `Translator` to the web view as commands. Each handler turns the provider's name into
 * a `Provider` and refuses an unknown one before doing anything else. The key commands go through
 * `on_key_store`, which runs their work on the blocking pool, and they answer with `key_state`, so
 * the page learns whether a key is saved but not the key. `send` passes the body to
 * `Translator::send` and awaits its answer.
 */
#include "src/features/translation/commands.hpp"

namespace qarvo::app::translation {

namespace {

struct KeyArgs {
  std::string provider;
  std::string key;
};
struct ProviderArgs {
  std::string provider;
};
struct SendArgs {
  std::string provider;
  Json body;
  // A key being tried before it is saved.
  std::optional<std::string> key;
};

AppError bad_request(std::string text) { return AppError{app_error::Api{400, "bad_request", std::move(text)}}; }

// The name must match exactly: "openai" is found, "OpenAI" is a bad request.
codec::Result<Provider, AppError> provider_arg(std::string_view name) {
  if (auto p = provider_named(name)) return *p;
  return codec::fail(bad_request("Unknown translation provider: " + std::string(name)));
}

// Asks the key store, which may block, so it belongs inside work given to `on_key_store`.
Json key_state(Translator& t, Provider provider) {
  Json out = Json::object();
  auto found = t.keys().get(provider);
  // A lookup that fails also reads as not saved; its error is not passed on.
  out["saved"] = found && found->has_value();
  out["persistent"] = t.keys().persistent();
  return out;
}

}  // namespace

}  // namespace qarvo::app::translation

// The namespace is closed for these specializations because `codec::Record` cannot be specialized
// from inside `qarvo::app::translation`. They must stand before the argument types are first used
// as records, so they come ahead of `commands`.
template <>
struct qarvo::codec::Record<qarvo::app::translation::KeyArgs> {
  using A = qarvo::app::translation::KeyArgs;
  static constexpr std::string_view name = "TranslationKeyArgs";
  static constexpr auto fields =
      std::tuple{field("provider", &A::provider, Presence::required), field("key", &A::key, Presence::required)};
};
template <>
struct qarvo::codec::Record<qarvo::app::translation::ProviderArgs> {
  using A = qarvo::app::translation::ProviderArgs;
  static constexpr std::string_view name = "TranslationProviderArgs";
  static constexpr auto fields = std::tuple{field("provider", &A::provider, Presence::required)};
};
template <>
struct qarvo::codec::Record<qarvo::app::translation::SendArgs> {
  using A = qarvo::app::translation::SendArgs;
  static constexpr std::string_view name = "TranslationSendArgs";
  static constexpr auto fields =
      std::tuple{field("provider", &A::provider, Presence::required), field("body", &A::body, Presence::required),
                 field("key", &A::key, Presence::optional)};
};

namespace qarvo::app::translation {

namespace {

// Describes the object `key_state` builds, so the two have to change together.
constexpr std::string_view kKeyState = "{ saved: boolean; persistent: boolean }";

// The credential store is asked over D-Bus, so the key commands run `work` on the blocking
// pool. Each awaited task is named first: a temporary inside a co_await expression is not
// reliably destroyed once by this compiler.
template <typename Work>
rt::Task<CommandResult<Json>> on_key_store(CommandContext& ctx, std::shared_ptr<Translator> t, std::string name,
                                           Work work) {
  auto provider = provider_arg(name);
  if (!provider) co_return codec::fail(provider.take_error());
  // The job owns all it needs, the translator's shared pointer included, and refers to nothing in
  // this coroutine's frame.
  auto job = [t, p = *provider, work = std::move(work)]() -> CommandResult<Json> { return work(*t, p); };
  auto op = rt::spawn_blocking(ctx.runtime.blocking_executor(), std::move(job));
  co_return co_await std::move(op);
}

rt::Task<CommandResult<Json>> set_key(CommandContext& ctx, std::shared_ptr<Translator> t, KeyArgs args) {
  auto op = on_key_store(ctx, std::move(t), std::move(args.provider),
                         [key = std::move(args.key)](Translator& tr, Provider p) -> CommandResult<Json> {
                           if (auto set = tr.keys().set(p, key); !set) return codec::fail(bad_request(set.error()));
                           // Read back after the write, so the answer shows what the store now
                           // holds.
                           return key_state(tr, p);
                         });
  co_return co_await std::move(op);
}

// With keys held in memory, clearing one that was never set succeeds and answers saved as false.
rt::Task<CommandResult<Json>> clear_key(CommandContext& ctx, std::shared_ptr<Translator> t, ProviderArgs args) {
  auto op =
      on_key_store(ctx, std::move(t), std::move(args.provider), [](Translator& tr, Provider p) -> CommandResult<Json> {
        if (auto cleared = tr.keys().clear(p); !cleared) return codec::fail(AppError{app_error::Http{cleared.error()}});
        return key_state(tr, p);
      });
  co_return co_await std::move(op);
}

rt::Task<CommandResult<Json>> key_status(CommandContext& ctx, std::shared_ptr<Translator> t, ProviderArgs args) {
  auto op = on_key_store(ctx, std::move(t), std::move(args.provider),
                         [](Translator& tr, Provider p) -> CommandResult<Json> { return key_state(tr, p); });
  co_return co_await std::move(op);
}

rt::Task<CommandResult<Json>> send(CommandContext& ctx, std::shared_ptr<Translator> t, SendArgs args) {
  auto provider = provider_arg(args.provider);
  if (!provider) co_return codec::fail(provider.take_error());
  // `Translator::send` runs on the object itself across its awaits; `t`, held in this frame, keeps
  // that object alive. It moves the key lookup to the blocking pool on its own, so `on_key_store`
  // is not needed here. An absent `args.key` means the saved key is used.
  auto op = t->send(*provider, std::move(args.body), ctx.runtime.blocking_executor(), std::move(args.key));
  co_return co_await std::move(op);
}

}  // namespace

// `with` binds the translator to a handler, leaving the context and arguments for the caller to
// supply. Its `auto args` lets one wrapper serve the different argument types.
CommandTable commands(std::shared_ptr<Translator> translator) {
  auto with = [translator](auto handler) {
    return [translator, handler](CommandContext& ctx, auto args) { return handler(ctx, translator, std::move(args)); };
  };
  return {
      task<KeyArgs>("translation_key_set", with(set_key)).answers(kKeyState),
      task<ProviderArgs>("translation_key_clear", with(clear_key)).answers(kKeyState),
      task<ProviderArgs>("translation_key_status", with(key_status)).answers(kKeyState),
      task<SendArgs>("translation_send", with(send)).answers("{ status: number; body: unknown }"),
  };
}

}  // namespace qarvo::app::translation
