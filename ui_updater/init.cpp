/*
 * Starts the updater in one pass: the settings are read and checked, the store is prepared, a
 * bundle is chosen, and the shared state is filled for the plugin. Settings errors end the start,
 * while a missing or unusable store only leaves the base folder empty. The asset provider and the
 * state share one live folder, and the plugin is built from the finished state.
 */
#include "ui_updater/init.hpp"

#include "codec/text.hpp"
#include "ui_updater/activate.hpp"
#include "ui_updater/assets.hpp"
#include "ui_updater/commands.hpp"
#include "ui_updater/selection.hpp"

namespace qarvo::ui_updater {

codec::Result<Hotswap, HotswapError> init_hotswap(InitOptions options) {
  auto config = read_hotswap_config(options.plugin_settings);
  if (!config) return codec::fail(config.error());
  const Log& log = options.log;
  std::optional<fs::path> base = hotswap_base_dir(options.identifier, options.env);
  StartupPolicies policies{config->binary_cache_policy, config->confirmation_policy, config->rollback_policy};
  if (options.version.empty())
    log.warn("[hotswap] No 'version' set in " + std::string(kBuiltInConfigName) +
             ". Binary compatibility checks will not work correctly.");
  if (auto ok = check_endpoint(*config); !ok) return codec::fail(ok.error());

  if (!base) {
    log.warn("[hotswap] No per-user roaming folder; updates are off and embedded assets are served");
  } else if (auto ready = prepare_store_dir(*base); !ready) {
    log.warn("[hotswap] Bundle store unusable (" + ready.error() + "); updates are off and embedded assets are served");
    // From here an unusable store looks the same as a missing folder: no store lock, no bundle
    // chosen, and an empty base_dir in the state.
    base.reset();
  }

  auto state = std::make_shared<HotswapState>();
  std::optional<fs::path> served;
  if (base) {
    state->store_lock = std::make_shared<StoreLock>(*base);
    // Held to the end of this block, so the clean-up and the choice after it form one step for
    // other holders of the store's lock.
    auto held = state->store_lock->hold();
    // A kill during an install or a clean-up leaves its folders behind (a whole bundle's
    // worth each); nothing else would remove them before the next activation.
    remove_leftovers(*base, log);
    served = select_startup_version(*base, options.version, policies, log);
  }
  // Sequence 0 with no version or channel stands for the embedded assets. The same values remain
  // when a chosen bundle's metadata can't be read, though that bundle is still served.
  std::uint64_t sequence = 0;
  std::optional<std::string> version, channel;
  if (served) {
    if (auto meta = read_meta(*served)) {
      sequence = meta->sequence;
      version = meta->version;
      channel = meta->channel;
    }
    log.info("[hotswap] Serving assets from: " + codec::text::utf8_lossy(served->native()));
  } else {
    log.info("[hotswap] No cached assets found, using embedded assets");
  }
  // One object goes to both the provider and the state, so a folder replaced through the state is
  // what the provider's next lookup reads. A copy for each would leave them apart.
  auto live = std::make_shared<LiveDir>(served);
  auto assets = std::make_shared<HotswapAssets>(options.embedded, live, log);

  state->endpoint = config->endpoint;
  state->pubkey = config->pubkey;
  state->binary_version = options.version;
  state->base_dir = base;
  state->live_dir = live;
  state->rollback_policy = config->rollback_policy;
  state->max_retained_versions = config->max_retained_versions;
  state->max_bundle_size = config->max_bundle_size;
  state->max_retries = config->max_retries;
  state->require_https = config->require_https;
  state->log = log;
  state->http = std::make_shared<HotswapHttp>(hotswap_client_settings(options.env));
  (void)state->headers.set(config->headers.value_or(std::map<std::string, std::string>{}));
  (void)state->channel.set(config->channel);
  (void)state->current_sequence.set(sequence);
  (void)state->active_channel.set(channel);
  (void)state->current_version.set(version);

  Hotswap out;
  // The plugin takes its own share of the state, so it must be made before the state is moved into
  // the result below.
  out.plugin = make_hotswap_plugin(state);
  out.assets = std::move(assets);
  out.state = std::move(state);
  return out;
}

}  // namespace qarvo::ui_updater
