#pragma once
// The composition root: the one place the app is assembled from its features. Each
// feature adds its line here: its managed state, its command table, its scheme or
// plugin, its part of the setup step. Nothing the app needs is reachable only from tests.

#include "api_client/session/install.hpp"
#include "shell/app.hpp"
#include "src/app/startup.hpp"
#include "src/core/command.hpp"
#include "src/core/paths.hpp"
#include "src/features/media_proxy/proxy.hpp"
#include "src/features/music/music.hpp"
#include "src/features/rest/rest_commands.hpp"

#include <memory>
#include <vector>

namespace qarvo::app {

// The long-lived services the subsystems share, made once per process.
struct AppServices {
  std::shared_ptr<AppState> state;
  std::shared_ptr<rest::PlainHttpCell> plain_http;
  std::shared_ptr<api_client::session::SessionApp> session;
  std::shared_ptr<MediaCacheCell> media_cache;
  std::shared_ptr<media_proxy::MediaProxy> media_proxy;
  // The music service's token is kept once for every web view.
  std::shared_ptr<music::MusicClient> music;
};
AppServices make_services();

// Every feature's command table: together they are the app's whole command contract.
std::vector<CommandTable> command_tables(const AppServices& services);

// What start-up runs with: the built-in context, the credential store, the managed
// states, the command tables and the setup step's services.
StartupHooks compose(const AppServices& services);

// The web engine: Chromium, headless without a display; QARVO_WEBVIEW=none runs
// without a browser, with the page's message transport on standard input and output.
// With Chromium, media bytes reach the pages from a loopback listener on `runtime`
// rather than over the DevTools pipe; the listener lives as long as the engine.
codec::Result<std::shared_ptr<shell::WebviewEngine>> make_engine(const RuntimeContext& context,
                                                                 const AppServices& services, rt::Runtime& runtime);

}  // namespace qarvo::app
