#pragma once
// The updater's start in a child instance: settings, the store, the choice of the served
// UI, and the provider that serves it in front of the embedded files.

#include "codec/result.hpp"
#include "platform/environment.hpp"
#include "shell/app.hpp"
#include "ui_updater/error.hpp"
#include "ui_updater/log.hpp"
#include "ui_updater/state.hpp"

#include <memory>
#include <string>

namespace qarvo::ui_updater {

struct InitOptions {
  shell::Json plugin_settings;  // the built-in plugin settings, "hotswap" among them
  std::string version;          // the built-in version, unparsed; may be empty
  std::string identifier;       // names the store's folder
  platform::EnvLookup env;      // finds the per-user roaming folder
  std::shared_ptr<shell::AssetProvider> embedded;
  Log log;
};

struct Hotswap {
  std::unique_ptr<shell::Plugin> plugin;
  // Put in place of the embedded provider.
  std::shared_ptr<shell::AssetProvider> assets;
  std::shared_ptr<HotswapState> state;
};

// Fails only on the settings (configuration or insecure-address errors), before anything
// is written to disk. A missing or unusable store turns the updater off instead.
codec::Result<Hotswap, HotswapError> init_hotswap(InitOptions options);

// The plugin "hotswap" over a state.
std::unique_ptr<shell::Plugin> make_hotswap_plugin(std::shared_ptr<HotswapState> state);

}  // namespace qarvo::ui_updater
