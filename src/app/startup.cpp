#include "src/app/startup.hpp"

#include "runtime/runtime.hpp"
#include "src/app/instance_lock.hpp"
#include "src/core/app_state.hpp"
#include "src/core/dispatcher.hpp"

#include <pthread.h>
#include <unistd.h>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <mutex>

namespace qarvo::app {

namespace {

class MarkerPlugin final : public shell::Plugin {
 public:
  std::string name() const override { return "tz-media-proxy"; }
  std::vector<std::string> init_scripts() const override { return {"window.__TZ_MEDIA_PROXY__ = true;"}; }
};

struct ContextJob {
  std::function<codec::Result<AppContext>()> build;
  std::optional<codec::Result<AppContext>> result;
  bool crashed = false;
};

void* context_thread_main(void* arg) {
  auto* job = static_cast<ContextJob*>(arg);
  pthread_setname_np(pthread_self(), "qarvo-context");
  try {
    job->result.emplace(job->build());
  } catch (...) {
    job->crashed = true;
  }
  return nullptr;
}

// Builds the context on a thread with a deep stack. None when that thread could not
// be started; a context that failed to build ends the process here.
std::optional<AppContext> build_context_on_deep_stack(const std::function<codec::Result<AppContext>()>& build,
                                                      std::ostream& err) {
  ContextJob job{build, std::nullopt, false};
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, kContextThreadStack);
  pthread_t thread;
  int rc = pthread_create(&thread, &attr, context_thread_main, &job);
  pthread_attr_destroy(&attr);
  if (rc != 0) {
    err << "unable to create thread with 8MiB stack: " + std::string(std::strerror(rc)) + "\n";
    return std::nullopt;
  }
  pthread_join(thread, nullptr);
  if (job.crashed || !job.result || !*job.result) {
    std::string why = job.result && !*job.result ? ": " + job.result->error() : std::string();
    err << "failed to create the generated application context" + why + "\n" << std::flush;
    // Ends at once: nothing is released, so a lock taken before stays behind.
    std::_Exit(kFatalExitCode);
  }
  return std::move(**job.result);
}

}  // namespace

std::unique_ptr<shell::Plugin> media_proxy_marker_plugin() { return std::make_unique<MarkerPlugin>(); }

int run(rt::Runtime& runtime, const RuntimeContext& context, std::optional<std::filesystem::path> exe,
        std::shared_ptr<shell::WebviewEngine> engine, StartupHooks hooks, std::ostream& err) {
  EngineFactory given = [engine = std::move(engine)](
                            rt::Runtime&) -> codec::Result<std::shared_ptr<shell::WebviewEngine>> { return engine; };
  return run(runtime, context, std::move(exe), std::move(given), std::move(hooks), err);
}

namespace {

// A stop before the app is ready abandons the start: the lock file named in the slot, if
// any, is deleted first, so the next start finds no lock of a process that is gone.
std::shared_ptr<std::atomic<const char*>> offer_abandon(const StartupHooks& hooks) {
  auto abandoned_lock = std::make_shared<std::atomic<const char*>>(nullptr);
  if (hooks.on_starting) {
    hooks.on_starting([abandoned_lock] {
      if (const char* path = abandoned_lock->load()) ::unlink(path);
      std::_Exit(0);
    });
  }
  return abandoned_lock;
}

// Its absence is reported once and is not fatal.
void open_credential_store(const StartupHooks& hooks, std::ostream& err) {
  if (!hooks.open_credential_store) return;
  if (auto store = hooks.open_credential_store(); !store)
    err << "[keyring] no credential store, continuing without one: " + store.error() + "\n";
}

// Child mode only. None after a refusal, which has been reported: another copy holds
// the lock or the data folder cannot be used.
std::optional<InstanceLock> take_instance_lock(const RuntimeContext& context, const StartupHooks& hooks,
                                               std::ostream& err) {
  auto acquired = acquire_instance_lock(context.data_root, context.label);
  if (acquired) return std::move(*acquired);
  const auto& why = acquired.error();
  err << "Qarvo failed to acquire child instance lock: " + why.text + "\n" << std::flush;
  if (hooks.message_box) {
    hooks.message_box->show_error("Qarvo", why.running ? "Qarvo is already running for this account.\n\n" + why.text
                                                       : "Qarvo cannot use its data folder.\n\n" + why.text);
  }
  return std::nullopt;
}

// Child mode only: the UI bundle updater comes before every other plugin and serves the
// chosen bundle in front of the built-in files. False after a failure, which has been
// reported.
bool add_ui_updater(const StartupHooks& hooks, shell::AppBuilder& builder, AppContext& app_context, std::ostream& err) {
  auto hot = hooks.init_hotswap(std::move(app_context));
  if (!hot) {
    err << "failed to initialize hotswap plugin: " + hot.error() + "\n";
    return false;
  }
  builder.plugin(std::move(hot->first));
  app_context = std::move(hot->second);
  return true;
}

// Notifications and the platform plugins, in the order the hooks give them.
void add_plugins(const StartupHooks& hooks, shell::AppBuilder& builder, const AppContext& app_context) {
  if (!hooks.plugins) return;
  for (auto& p : hooks.plugins(app_context)) builder.plugin(std::move(p));
}

// AppState first, then the states the hooks place.
std::shared_ptr<AppState> manage_states(const StartupHooks& hooks, shell::AppBuilder& builder) {
  auto state = hooks.state ? hooks.state : std::make_shared<AppState>();
  builder.manage(state);
  if (hooks.manage_states) hooks.manage_states(builder);
  return state;
}

// The media marker and scheme, the windows, the UI files and the app scheme.
void add_pages(const StartupHooks& hooks, shell::AppBuilder& builder, const AppContext& app_context) {
  builder.plugin(media_proxy_marker_plugin());
  if (hooks.media_scheme) builder.register_async_scheme("tzmedia", hooks.media_scheme);
  for (const auto& w : app_context.windows) builder.window(w);
  if (app_context.assets) builder.assets(app_context.assets);
  if (app_context.app_scheme) builder.register_async_scheme("app", app_context.app_scheme);
}

void add_setup_step(const RuntimeContext& context, const StartupHooks& hooks, shell::AppBuilder& builder,
                    const AppContext& app_context, std::ostream& err) {
  auto env = hooks.env ? hooks.env : platform::process_environment();
  SetupOptions setup_options{instance_paths(context, env, app_context.identifier), std::string(kAppVersion)};
  auto setup_services = hooks.setup;
  builder.setup(
      [setup_options, setup_services, &err](shell::App& app) { setup_app(app, setup_options, setup_services, err); });
}

// The features' tables behind the dispatcher. Calls are taken only once the app exists:
// the returned slot is where the app goes.
std::shared_ptr<shell::App*> add_commands(const RuntimeContext& context, std::optional<std::filesystem::path> exe,
                                          const StartupHooks& hooks, shell::AppBuilder& builder,
                                          std::shared_ptr<AppState> state) {
  std::vector<CommandTable> tables;
  if (hooks.commands) tables = hooks.commands();
  auto dispatcher =
      std::make_shared<CommandDispatcher>(LaunchInfo{context, std::move(exe)}, std::move(state), std::move(tables));
  auto app_slot = std::make_shared<shell::App*>(nullptr);
  builder.invoke_handler([dispatcher, app_slot](shell::Invoke& call) {
    return *app_slot && dispatcher->handle_command_call(**app_slot, call);
  });
  return app_slot;
}

// The event loop, until the app exits; the exit event releases the instance lock.
int run_event_loop(shell::App& app, std::optional<InstanceLock> lock, const StartupHooks& hooks) {
  auto guard = std::make_shared<std::optional<InstanceLock>>(std::move(lock));
  // Exit requests from other threads hold this gate for their whole call, and the exit
  // event closes it, so no request is still inside the app when the app goes.
  struct ExitGate {
    std::mutex mu;
    shell::App* app = nullptr;
  };
  auto gate = std::make_shared<ExitGate>();
  auto on_ready = hooks.on_ready;
  return app.run([guard, gate, on_ready](shell::App& a, shell::RunEvent event) {
    if (event == shell::RunEvent::ready) {
      {
        std::lock_guard lock(gate->mu);
        gate->app = &a;
      }
      if (on_ready) {
        on_ready(a, [gate](int exit_code) {
          std::lock_guard lock(gate->mu);
          if (gate->app) gate->app->exit(exit_code);
        });
      }
    }
    if (event == shell::RunEvent::exit) {
      {
        std::lock_guard lock(gate->mu);
        gate->app = nullptr;
      }
      if (*guard) {
        auto taken = std::move(**guard);
        guard->reset();
        taken.release();
      }
    }
  });
}

}  // namespace

int run(rt::Runtime& runtime, const RuntimeContext& context, std::optional<std::filesystem::path> exe,
        EngineFactory make_engine, StartupHooks hooks, std::ostream& err) {
  auto abandoned_lock = offer_abandon(hooks);
  open_credential_store(hooks, err);

  std::optional<InstanceLock> lock;
  if (context.is_child) {
    lock = take_instance_lock(context, hooks, err);
    if (!lock) return 0;
  }
  // Lives as long as the lock may be held; the abandon path only reads it.
  const std::string lock_path = lock && lock->path() ? lock->path()->string() : std::string();
  if (!lock_path.empty()) abandoned_lock->store(lock_path.c_str());
  struct ForgetLockPath {
    std::shared_ptr<std::atomic<const char*>> slot;
    ~ForgetLockPath() { slot->store(nullptr); }
  } forget_lock_path{abandoned_lock};

  auto built = build_context_on_deep_stack(hooks.generate_context, err);
  if (!built) return kFatalExitCode;  // the lock, if any, is released on the way out
  AppContext app_context = std::move(*built);

  shell::AppBuilder builder;
  if (context.is_child && hooks.init_hotswap && !add_ui_updater(hooks, builder, app_context, err))
    return kFatalExitCode;
  add_plugins(hooks, builder, app_context);
  auto state = manage_states(hooks, builder);
  add_pages(hooks, builder, app_context);
  add_setup_step(context, hooks, builder, app_context, err);
  auto app_slot = add_commands(context, std::move(exe), hooks, builder, std::move(state));

  // The web engine starts only now, with the lock held.
  auto engine = make_engine(runtime);
  if (!engine) {
    err << engine.error() + "\n" << std::flush;
    return kFatalExitCode;
  }
  auto app = builder.build(runtime, std::move(*engine));
  *app_slot = app.get();
  int code = run_event_loop(*app, std::move(lock), hooks);
  // Tasks still in flight refer to the app: stop them before the app goes.
  runtime.shutdown();
  *app_slot = nullptr;
  app.reset();
  return code;
}

}  // namespace qarvo::app
