#include "src/app/startup.hpp"
#include "src/app/compose.hpp"

#include "api_client/client.hpp"
#include "api_client/realtime/parts.hpp"
#include "runtime/runtime.hpp"
#include "shell/test_webview.hpp"
#include "src/core/app_state.hpp"
#include "tests/support/files.hpp"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#include <atomic>
#include <fstream>
#include <future>
#include <iterator>
#include <sstream>
#include <thread>

namespace qarvo::app {
namespace {

namespace fs = std::filesystem;

class ScriptPlugin final : public shell::Plugin {
 public:
  explicit ScriptPlugin(std::string name) : name_(std::move(name)) {}
  std::string name() const override { return name_; }
  std::vector<std::string> init_scripts() const override { return {"/*" + name_ + "*/"}; }

 private:
  std::string name_;
};

class RecordingBox final : public platform::MessageBox {
 public:
  void show_error(const std::string& caption, const std::string& text) override { shown.emplace_back(caption, text); }
  std::vector<std::pair<std::string, std::string>> shown;
};

class Startup : public ::testing::Test {
 protected:
  void SetUp() override {
    base = fs::temp_directory_path() / ("qarvo-startup-" + std::to_string(::getpid()));
    fs::remove_all(base);
    child = RuntimeContext{"work", base / "qarvo/instances/work", true};
    manager = RuntimeContext{"manager", base / "qarvo/instances/manager", false};
    hooks.generate_context = [] {
      AppContext ctx;
      ctx.identifier = "com.example.qarvo";
      ctx.product_name = "Qarvo";
      ctx.windows.push_back(shell::WindowConfig{});
      return codec::Result<AppContext>(std::move(ctx));
    };
    hooks.init_hotswap = [this](AppContext ctx) -> HotswapResult {
      hotswap_called = true;
      return std::pair<std::unique_ptr<shell::Plugin>, AppContext>(std::make_unique<ScriptPlugin>("hotswap"),
                                                                   std::move(ctx));
    };
    hooks.plugins = [](const AppContext&) {
      std::vector<std::unique_ptr<shell::Plugin>> out;
      for (const char* n : {"notification", "os", "geolocation", "fs", "http", "sql", "opener", "dialog"})
        out.push_back(std::make_unique<ScriptPlugin>(n));
      return out;
    };
    hooks.env = platform::fixed_environment({{"LOCALAPPDATA", base.string()}});
    auto services = make_services();
    hooks.state = services.state;
    hooks.commands = [services] { return command_tables(services); };
    hooks.message_box = box;
  }
  void TearDown() override { fs::remove_all(base); }

  // Runs start-up on its own thread; `while_running` sees the app once it is ready.
  int run_app(const RuntimeContext& ctx, const std::function<void(shell::App&, shell::TestPage&)>& while_running) {
    auto engine = std::make_shared<shell::TestEngine>();
    std::promise<shell::App*> ready;
    std::function<void(int)> request_exit;
    hooks.on_ready = [&ready, &request_exit](shell::App& a, std::function<void(int)> exit) {
      request_exit = std::move(exit);
      ready.set_value(&a);
    };
    std::future<int> code = std::async(
        std::launch::async, [&] { return run(runtime, ctx, fs::path("/opt/qarvo/qarvo"), engine, hooks, err); });
    auto f = ready.get_future();
    if (f.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
      ADD_FAILURE() << "not ready";
      return -1;
    }
    shell::App* app = f.get();
    while_running(*app, *engine->page("main"));
    request_exit(0);
    return code.get();
  }

  // First, so that it outlives the hooks and the services they share, as in the app.
  rt::Runtime runtime;
  fs::path base;
  RuntimeContext child, manager;
  StartupHooks hooks;
  std::shared_ptr<RecordingBox> box = std::make_shared<RecordingBox>();
  std::ostringstream err;
  bool hotswap_called = false;
};

std::vector<std::string> plugin_scripts(const shell::TestPage& page) {
  std::vector<std::string> out;
  for (const auto& s : page.spec().init_scripts)
    if (s.starts_with("/*") || s.starts_with("window.__TZ")) out.push_back(s);
  return out;
}

TEST_F(Startup, ChildTakesTheLockRegistersTheUpdaterFirstAndReleasesOnExit) {
  int code = run_app(child, [&](shell::App& app, shell::TestPage& page) {
    EXPECT_EQ(qarvo::testing::read_text(child.data_root / "instance.lock"), "pid=" + std::to_string(::getpid()) + "\n");
    EXPECT_EQ(
        plugin_scripts(page),
        (std::vector<std::string>{"/*hotswap*/", "/*notification*/", "/*os*/", "/*geolocation*/", "/*fs*/", "/*http*/",
                                  "/*sql*/", "/*opener*/", "/*dialog*/", "window.__TZ_MEDIA_PROXY__ = true;"}));
    EXPECT_NE(app.try_state<AppState>(), nullptr);
    auto answer = page.invoke("runtime_context").get();
    EXPECT_EQ(answer.value.dump(), R"({"instanceLabel":"work","mode":"child"})");
  });
  EXPECT_EQ(code, 0);
  EXPECT_TRUE(hotswap_called);
  EXPECT_FALSE(fs::exists(child.data_root / "instance.lock"));
}

TEST_F(Startup, ManagerTakesNoLockAndHasNoUpdater) {
  int code = run_app(manager, [&](shell::App&, shell::TestPage& page) {
    auto scripts = plugin_scripts(page);
    ASSERT_FALSE(scripts.empty());
    EXPECT_EQ(scripts.front(), "/*notification*/");
    EXPECT_EQ(scripts.back(), "window.__TZ_MEDIA_PROXY__ = true;");
    EXPECT_EQ(page.invoke("runtime_context").get().value["mode"], "manager");
  });
  EXPECT_EQ(code, 0);
  EXPECT_FALSE(hotswap_called);
  EXPECT_FALSE(fs::exists(manager.data_root));
  EXPECT_EQ(err.str(), "");
}

TEST_F(Startup, MissingCredentialStoreIsReportedOnceAndStartGoesOn) {
  int opened = 0;
  hooks.open_credential_store = [&]() -> codec::Status<> {
    ++opened;
    return codec::fail("no session bus");
  };
  EXPECT_EQ(run_app(manager, [](shell::App&, shell::TestPage&) {}), 0);
  EXPECT_EQ(opened, 1);
  EXPECT_EQ(err.str(), "[keyring] no credential store, continuing without one: no session bus\n");
}

TEST_F(Startup, LockHeldByALiveProcessShowsTheBoxAndEndsWithZero) {
  pid_t holder = ::fork();
  if (holder == 0) {
    ::execlp("sleep", "sleep", "30", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  fs::create_directories(child.data_root);
  auto text = "pid=" + std::to_string(holder) + "\n";
  std::ofstream(child.data_root / "instance.lock") << text;
  bool context_built = false;
  hooks.generate_context = [&] {
    context_built = true;
    return codec::Result<AppContext>(AppContext{});
  };
  int code = run(runtime, child, std::nullopt, std::make_shared<shell::TestEngine>(), hooks, err);
  ::kill(holder, SIGKILL);
  ::waitpid(holder, nullptr, 0);
  EXPECT_EQ(code, 0);
  EXPECT_FALSE(context_built);
  auto why = "instance 'work' is already running (lock: " + (child.data_root / "instance.lock").string() +
             ", File exists (os error 17))";
  EXPECT_EQ(err.str(), "Qarvo failed to acquire child instance lock: " + why + "\n");
  ASSERT_EQ(box->shown.size(), 1u);
  EXPECT_EQ(box->shown[0].first, "Qarvo");
  EXPECT_EQ(box->shown[0].second, "Qarvo is already running for this account.\n\n" + why);
  EXPECT_EQ(qarvo::testing::read_text(child.data_root / "instance.lock"), text);
}

TEST_F(Startup, FailingUpdaterIsFatalAndReleasesTheLock) {
  hooks.init_hotswap = [](AppContext) -> HotswapResult { return codec::fail("bundle index unreadable"); };
  int code = run(runtime, child, std::nullopt, std::make_shared<shell::TestEngine>(), hooks, err);
  EXPECT_EQ(code, 101);
  EXPECT_EQ(err.str(), "failed to initialize hotswap plugin: bundle index unreadable\n");
  EXPECT_FALSE(fs::exists(child.data_root / "instance.lock"));
}

TEST_F(Startup, ContextBuildRunsOnADeepStack) {
  std::size_t stack = 0;
  hooks.generate_context = [&stack] {
    pthread_attr_t attr;
    pthread_getattr_np(pthread_self(), &attr);
    pthread_attr_getstacksize(&attr, &stack);
    pthread_attr_destroy(&attr);
    AppContext ctx;
    ctx.windows.push_back(shell::WindowConfig{});
    return codec::Result<AppContext>(std::move(ctx));
  };
  EXPECT_EQ(run_app(manager, [](shell::App&, shell::TestPage&) {}), 0);
  EXPECT_GE(stack, kContextThreadStack);
}

// The state's client stays with the caller after the run, its realtime parts bound to the
// runtime by a task that waited on them when the app ended. Letting go of it wakes that
// wait: through the runtime's executor, which must still exist (a sanitizer build reports
// the use of a freed strand otherwise).
TEST_F(Startup, TheStateLetsGoOfWaitsOnTheRuntimeAfterTheRun) {
  api_client::ApiClient client;
  client.ws = api_client::realtime::new_ws_parts();
  auto waiting = std::make_shared<std::atomic<bool>>(false);
  int code = run_app(manager, [&](shell::App& app, shell::TestPage&) {
    hooks.state->replace_api_client(client);
    rt::spawn(app.runtime().executor(),
              [](rt::WatchReceiver<bool> rx, std::shared_ptr<std::atomic<bool>> flag) -> rt::Task<void> {
                flag->store(true);
                co_await rx.changed();
              }(client.ws->connected, waiting));
    while (!waiting->load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  });
  EXPECT_EQ(code, 0);
  client = {};
  hooks = {};
  EXPECT_EQ(err.str(), "");
}

using StartupDeathTest = Startup;

TEST_F(StartupDeathTest, FailedContextEndsWith101AndLeavesTheLock) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The dying child re-runs this test in a process of its own, so its folder must not
  // be named after the process id.
  auto folder = fs::temp_directory_path() / ("qarvo-startup-death-" + std::to_string(::getuid()));
  child.data_root = folder / "qarvo/instances/work";
  hooks.generate_context = []() -> codec::Result<AppContext> { return codec::fail("asset table corrupt"); };
  EXPECT_EXIT(run(runtime, child, std::nullopt, std::make_shared<shell::TestEngine>(), hooks, std::cerr),
              ::testing::ExitedWithCode(101), "failed to create the generated application context");
  EXPECT_TRUE(fs::exists(child.data_root / "instance.lock"));

  hooks.generate_context = []() -> codec::Result<AppContext> { throw std::runtime_error("deep failure"); };
  fs::remove(child.data_root / "instance.lock");
  EXPECT_EXIT(run(runtime, child, std::nullopt, std::make_shared<shell::TestEngine>(), hooks, std::cerr),
              ::testing::ExitedWithCode(101), "failed to create the generated application context");
  EXPECT_TRUE(fs::exists(child.data_root / "instance.lock"));
  fs::remove_all(folder);
}

}  // namespace
}  // namespace qarvo::app
