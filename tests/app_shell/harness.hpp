/*
 * Builds a complete app around a test engine and runs its event loop on a second thread, while the
 * test thread sends commands through the page and waits for the answers. The dispatcher and the
 * app share one state object, so a test can look at what the commands work on. Construction
 * returns once the page and its web view are there, and destruction stops the loop before the
 * members go away.
 */
#pragma once
// A running app on the in-process test engine, with the command dispatcher wired in
// as start-up wires it, so commands are called the way the page calls them.

#include "shell/test_webview.hpp"
#include "src/app/compose.hpp"
#include "src/core/app_state.hpp"
#include "src/core/dispatcher.hpp"
#include "tests/support/eventually.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace qarvo::app::testing {

class RunningApp {
 public:
  explicit RunningApp(RuntimeContext context = {"work", "/nonexistent/qarvo/instances/work", true},
                      std::optional<std::filesystem::path> exe = std::filesystem::path("/opt/qarvo/qarvo"))
      : engine_(std::make_shared<shell::TestEngine>()),
        services_(make_services()),
        dispatcher_(LaunchInfo{std::move(context), std::move(exe)}, services_.state, tables(services_)) {
    shell::AppBuilder builder;
    builder.manage(services_.state);
    builder.manage(services_.plain_http);
    builder.window(shell::WindowConfig{});
    // The handler keeps a pointer to this object and reads the app pointer at call time. That
    // pointer is set by the next statement, before the loop starts.
    builder.invoke_handler([this](shell::Invoke& call) { return dispatcher_.handle_command_call(*app_, call); });
    app_ = builder.build(runtime_, engine_);
    thread_ = std::thread([this] { app_->run(); });
    EXPECT_TRUE(engine_->wait_for_page("main", std::chrono::seconds(20)));
    page_ = engine_->page("main");
    // The engine's page exists a moment before the app records its web view.
    EXPECT_TRUE(qarvo::testing::eventually([this] { return app_->webview("main") != nullptr; }));
  }
  // The order matters: the loop is told to end, then joined, and only then is the runtime shut
  // down. Destroying a thread that is still joinable would end the process.
  ~RunningApp() {
    app_->exit(0);
    thread_.join();
    runtime_.shutdown();
  }

  shell::TestInvokeResult call(const std::string& command, shell::InvokePayload payload = {}) {
    auto f = page_->invoke(command, std::move(payload));
    // A missing answer is recorded as a test failure and an empty result is returned, so the test
    // goes on instead of hanging.
    if (f.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
      ADD_FAILURE() << command << " was not answered";
      return {};
    }
    return f.get();
  }

  shell::App& app() { return *app_; }
  AppState& state() { return *services_.state; }
  const CommandDispatcher& dispatcher() const { return dispatcher_; }
  shell::TestPage& page() { return *page_; }

 private:
  rt::Runtime runtime_;
  std::shared_ptr<shell::TestEngine> engine_;
  static std::vector<CommandTable> tables(const AppServices& services) { return command_tables(services); }

  // Must stay declared before the dispatcher: members are initialized in this order, and the
  // dispatcher is built from the services.
  AppServices services_;
  CommandDispatcher dispatcher_;
  std::unique_ptr<shell::App> app_;
  std::thread thread_;
  std::shared_ptr<shell::TestPage> page_;
};

}  // namespace qarvo::app::testing
