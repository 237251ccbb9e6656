#pragma once
// A shell app on the in-process test engine with the plugins under test and the app's
// permission check in front of them, so calls meet the table as the page's calls do.

#include "plugins/plugins.hpp"
#include "shell/app.hpp"
#include "shell/test_webview.hpp"

#include <gtest/gtest.h>

#include <unistd.h>
#include <atomic>
#include <filesystem>
#include <future>
#include <thread>

namespace qarvo::testing {

inline std::filesystem::path fresh_temp_dir(const std::string& name) {
  static std::atomic<int> counter{0};
  auto dir = std::filesystem::temp_directory_path() /
             (name + "-" + std::to_string(::getpid()) + "-" + std::to_string(counter++));
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  return dir;
}

class PluginApp : public ::testing::Test {
 protected:
  void start(std::vector<std::unique_ptr<shell::Plugin>> plugins, std::string label = "main") {
    shell::AppBuilder builder;
    for (auto& p : plugins) builder.plugin(std::move(p));
    builder.plugin_guard(plugins::acl_guard());
    shell::WindowConfig window;
    window.label = label;
    engine = std::make_shared<shell::TestEngine>();
    app = builder.window(window).build(runtime, engine);
    loop = std::thread([this] { app->run(); });
    ASSERT_TRUE(engine->wait_for_page(label));
    page = engine->page(label);
  }
  void TearDown() override {
    if (app) app->exit(0);
    if (loop.joinable()) loop.join();
  }
  shell::TestInvokeResult call(const std::string& cmd, shell::Json payload = shell::Json::object()) {
    auto f = page->invoke(cmd, shell::InvokePayload(std::move(payload)));
    EXPECT_EQ(f.wait_for(std::chrono::seconds(20)), std::future_status::ready) << cmd;
    return f.get();
  }
  // The answer of a call that must succeed.
  shell::Json ok(const std::string& cmd, shell::Json payload = shell::Json::object()) {
    auto r = call(cmd, std::move(payload));
    EXPECT_TRUE(r.ok) << cmd << ": " << r.value.dump();
    return r.value;
  }
  // The error text of a call that must fail.
  std::string error(const std::string& cmd, shell::Json payload = shell::Json::object()) {
    auto r = call(cmd, std::move(payload));
    EXPECT_FALSE(r.ok) << cmd << " answered " << r.value.dump();
    return r.value.is_string() ? r.value.get<std::string>() : r.value.dump();
  }

  rt::Runtime runtime{rt::RuntimeOptions{2, 4}};
  std::shared_ptr<shell::TestEngine> engine;
  std::unique_ptr<shell::App> app;
  std::shared_ptr<shell::TestPage> page;
  std::thread loop;
};

}  // namespace qarvo::testing
