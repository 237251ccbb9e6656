#pragma once
// Start-up: from the launch context to the running event loop. A child instance
// takes its instance lock first and serves its UI through the bundle updater; the
// instance manager does neither. Everything else is the same in both modes.

#include "codec/result.hpp"
#include "platform/environment.hpp"
#include "platform/message_box.hpp"
#include "shell/app.hpp"
#include "src/app/setup.hpp"
#include "src/core/app_state.hpp"
#include "src/core/command.hpp"
#include "src/core/launch_context.hpp"

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

namespace qarvo::app {

inline constexpr int kFatalExitCode = 101;
inline constexpr std::size_t kContextThreadStack = 8'388'608;

// What start-up takes from the application context.
struct AppContext {
  std::string identifier;
  std::string product_name;
  std::vector<shell::WindowConfig> windows;
  std::shared_ptr<shell::AssetProvider> assets;
  // Serves the UI's pages (fallbacks, content types, CSP); without it the shell's
  // plain file lookup answers.
  shell::SchemeHandler app_scheme;
};

using HotswapResult = codec::Result<std::pair<std::unique_ptr<shell::Plugin>, AppContext>>;

// The pieces start-up wires together. The ones that belong to other subsystems are
// optional: without them start-up goes on without that piece.
struct StartupHooks {
  // Builds the application context; runs on its own thread with an 8 MiB stack.
  // A failure there ends the process at once with exit code 101.
  std::function<codec::Result<AppContext>()> generate_context;
  // Child mode only: the UI bundle updater plugin and the context it wraps.
  std::function<HotswapResult(AppContext)> init_hotswap;
  // Notifications, then the platform plugins, in registration order.
  std::function<std::vector<std::unique_ptr<shell::Plugin>>(const AppContext&)> plugins;
  // The app's state; start-up manages it first and hands it to every command.
  std::shared_ptr<AppState> state;
  // Places the managed states that follow AppState.
  std::function<void(shell::AppBuilder&)> manage_states;
  // The subsystems' command tables, joined by the dispatcher into the app's contract.
  std::function<std::vector<CommandTable>()> commands;
  // The "tzmedia" scheme's handler.
  shell::SchemeHandler media_scheme;
  SetupServices setup;
  // Opens the desktop credential store; its absence is reported once and is not fatal.
  std::function<codec::Status<>()> open_credential_store;
  std::shared_ptr<platform::MessageBox> message_box;
  platform::EnvLookup env;
  // Called as start-up begins, with a way to abandon the start from any thread until
  // the app is ready: it releases the instance lock, if taken, and ends the process at
  // once with exit code 0 (the browser, if started, dies with it).
  std::function<void(std::function<void()> abandon)> on_starting;
  // Called on the window thread once the setup step ran, with a way to end the event
  // loop from any thread that stays safe while the app is being torn down.
  std::function<void(shell::App&, std::function<void(int)> request_exit)> on_ready;
};

// The inline plugin that marks every page as served through the media proxy.
std::unique_ptr<shell::Plugin> media_proxy_marker_plugin();

// Starts the web engine; called only once the instance lock is held, so a second copy on
// the same data folder never starts a browser. It gets the runtime the app will run on,
// for what the engine's pages reach outside the DevTools pipe (the media listener).
using EngineFactory = std::function<codec::Result<std::shared_ptr<shell::WebviewEngine>>(rt::Runtime&)>;

// Runs the application on `runtime`; returns the process's exit code: the event loop's,
// 0 after a refused instance lock, 101 after a fatal start-up error (an engine that
// cannot start is one). The runtime's workers are stopped on return, but it is the
// caller's to destroy: the services the hooks share get bound to it while the app runs
// (their clients' tasks, strands and waits), so it must outlive them, which it does when
// made before them.
int run(rt::Runtime& runtime, const RuntimeContext& context, std::optional<std::filesystem::path> exe,
        EngineFactory make_engine, StartupHooks hooks, std::ostream& err);
int run(rt::Runtime& runtime, const RuntimeContext& context, std::optional<std::filesystem::path> exe,
        std::shared_ptr<shell::WebviewEngine> engine, StartupHooks hooks, std::ostream& err);

}  // namespace qarvo::app
