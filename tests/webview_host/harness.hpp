#pragma once
// Runs a shell app on a real headless Chromium for the web view host's tests: pages
// come from a table served on the app scheme, and the app runs its window thread on
// a thread of its own.

#include "runtime/runtime.hpp"
#include "shell/app.hpp"
#include "tests/support/eventually.hpp"
#include "webview_host/chromium.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace qarvo::webview_host::testing {

inline bool chromium_available() { return ::access("/usr/lib/chromium/chromium", X_OK) == 0; }

inline shell::Bytes bytes_of(std::string_view s) { return shell::Bytes(s.begin(), s.end()); }

struct TestPage {
  std::string mime = "text/html";
  std::string body;
  shell::Headers headers = {};
};

class TempDir {
 public:
  TempDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "qarvo-wv-XXXXXX").string();
    path_ = ::mkdtemp(tmpl.data());
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// How long a test waits for the browser or the app to get somewhere. A headless
// Chromium that starts next to other test processes on two busy cores can take
// seconds for what is otherwise instant; running into this limit means it never came.
constexpr std::chrono::milliseconds kPatience = std::chrono::seconds(30);

inline bool eventually(const std::function<bool()>& done, std::chrono::milliseconds limit = kPatience) {
  return qarvo::testing::eventually(done, limit);
}

class Harness {
 public:
  // `configure` adds schemes, handlers and windows to the builder; the "app" scheme
  // serves `pages` (path -> page).
  Harness(std::map<std::string, TestPage> pages, std::function<void(shell::AppBuilder&)> configure = {},
          std::function<void(ChromiumOptions&)> options = {})
      : pages_(std::make_shared<std::map<std::string, TestPage>>(std::move(pages))) {
    ChromiumOptions opts;
    // QARVO_WEBVIEW_TEST_WINDOW=1 runs the same tests in a visible app window (under Xvfb in CI).
    const char* window = std::getenv("QARVO_WEBVIEW_TEST_WINDOW");
    opts.headless = !(window && std::string(window) == "1");
    opts.software_gl = !opts.headless;
    opts.user_data_dir = dir_.path() / "data" / "profile";
    opts.download_dir = dir_.path() / "downloads";
    if (options) options(opts);
    auto made = make_chromium_engine(opts);
    if (!made) {
      error = made.error();
      return;
    }
    engine = *made;
    shell::AppBuilder builder;
    auto pages_ref = pages_;
    builder.register_async_scheme("app", [pages_ref](shell::App&, shell::SchemeRequest req, shell::SchemeResponder r) {
      auto path = req.uri.substr(req.uri.find('/', req.uri.find("://") + 3));
      if (auto q = path.find('?'); q != std::string::npos) path = path.substr(0, q);
      auto it = pages_ref->find(path);
      if (it == pages_ref->end()) return r.respond(shell::SchemeResponse{404, {}, {}});
      shell::Headers h = it->second.headers;
      h.emplace_back("content-type", it->second.mime);
      r.respond(shell::SchemeResponse{200, h, bytes_of(it->second.body)});
    });
    if (configure) configure(builder);
    builder.window(shell::WindowConfig{"main", "index.html", "Test", 800, 600});
    app = builder.build(runtime, engine);
    loop_ = std::thread([this] {
      exit_code = app->run();
      exited = true;
    });
  }
  ~Harness() {
    if (app && !exited) app->exit(0);
    if (loop_.joinable()) loop_.join();
    app.reset();
    engine.reset();
    runtime.shutdown();
  }

  // The main web view once it exists.
  std::shared_ptr<ChromiumPage> page(const std::string& label = "main") {
    std::shared_ptr<ChromiumPage> p;
    eventually([&] { return (p = engine->page(label)) != nullptr; });
    return p;
  }

  // Evaluates `expr` until it gives true; false after `limit`.
  bool wait_for(const std::string& expr, std::chrono::milliseconds limit = kPatience,
                const std::string& label = "main") {
    auto p = page(label);
    if (!p) return false;
    return eventually(
        [&] {
          auto v = p->evaluate(expr, std::chrono::seconds(5));
          return v && v->is_boolean() && v->get<bool>();
        },
        limit);
  }

  shell::Json eval(const std::string& expr, const std::string& label = "main") {
    auto p = page(label);
    if (!p) return "no page";
    auto v = p->evaluate(expr);
    return v ? *v : shell::Json("error: " + v.error());
  }

  bool wait_exit(std::chrono::milliseconds limit = kPatience) {
    return eventually([&] { return exited.load(); }, limit);
  }

  TempDir dir_;
  std::string error;
  rt::Runtime runtime{rt::RuntimeOptions{2, 2}};
  std::shared_ptr<ChromiumEngine> engine;
  std::unique_ptr<shell::App> app;
  std::atomic<int> exit_code{-1};
  std::atomic<bool> exited{false};

 private:
  std::shared_ptr<std::map<std::string, TestPage>> pages_;
  std::thread loop_;
};

#define QARVO_NEED_CHROMIUM()                                                                               \
  do {                                                                                                      \
    if (!::qarvo::webview_host::testing::chromium_available()) GTEST_SKIP() << "chromium is not installed"; \
  } while (0)

}  // namespace qarvo::webview_host::testing
