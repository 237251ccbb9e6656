// The qarvo executable: computes the launch context and runs the application.

#include "api_client/client.hpp"
#include "context/context.hpp"
#include "context/page_handler.hpp"
#include "platform/credential_store.hpp"
#include "platform/message_box.hpp"
#include "platform/process.hpp"
#include "src/api/launch_context.hpp"
#include "src/headless_engine.hpp"
#include "src/lib/startup.hpp"
#include "webview_host/chromium.hpp"

#include <csignal>
#include <iostream>
#include <mutex>
#include <pthread.h>
#include <thread>

namespace {

using namespace qarvo;

// Where SIGINT and SIGTERM end the event loop: a thread waits for them and asks the
// running app to exit; a signal that comes before the app runs is kept for it.
struct StopRequest {
  std::mutex mu;
  std::function<void(int)> exit;
  bool requested = false;

  void attach(std::function<void(int)> request_exit) {
    std::lock_guard lock(mu);
    exit = std::move(request_exit);
    if (requested) exit(0);
  }
  void request() {
    std::lock_guard lock(mu);
    requested = true;
    if (exit) exit(0);
  }
};

// What start-up needs of the built-in application context.
codec::Result<app::AppContext> built_in_context() {
  auto generated = context::generate_context();
  app::AppContext ctx;
  ctx.identifier = generated.config.identifier;
  ctx.product_name = generated.config.product_name;
  for (const auto& w : generated.config.windows)
    if (w.create) ctx.windows.push_back(w.shell);
  ctx.assets = generated.assets;
  ctx.app_scheme = context::page_handler(generated);
  return ctx;
}

}  // namespace

int main() {
  // Blocked before any thread starts, so every thread inherits the mask and only the
  // waiter below receives them.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

  auto stop = std::make_shared<StopRequest>();
  std::thread([stop, stop_signals] {
    int sig = 0;
    if (sigwait(&stop_signals, &sig) == 0) stop->request();
  }).detach();

  const auto& context = app::detect_runtime_context();
  auto exe = platform::current_executable_path();

  app::StartupHooks hooks;
  hooks.generate_context = built_in_context;
  hooks.open_credential_store = []() -> codec::Status<> {
    auto store = platform::open_credential_store();
    if (!store) return codec::fail(store.error());
    return codec::Done{};
  };
  hooks.message_box = platform::system_message_box();
  hooks.setup.set_client_identity = [](std::string_view product, std::string_view version, std::string_view build) {
    api_client::set_client_identity(std::string(product), std::string(version), std::string(build));
  };
  hooks.env = platform::process_environment();
  // QARVO_WEBVIEW=none runs without a web view (start-up tests, servers without a
  // browser); otherwise Chromium shows the UI, headless when there is no display.
  std::shared_ptr<shell::WebviewEngine> engine;
  std::shared_ptr<webview_host::ChromiumEngine> chromium;
  const char* choice = std::getenv("QARVO_WEBVIEW");
  if (choice && std::string_view(choice) == "none") {
    engine = std::make_shared<app::HeadlessEngine>();
  } else {
    auto made = webview_host::make_chromium_engine(webview_host::default_chromium_options(context.data_root));
    if (!made) {
      std::cerr << made.error() << std::endl;
      return app::kFatalExitCode;
    }
    chromium = *made;
    engine = chromium;
  }

  hooks.on_ready = [stop, &context, chromium](shell::App& app, std::function<void(int)> request_exit) {
    if (chromium) chromium->set_window_thread([&app](std::function<void()> fn) { app.run_on_window_thread(std::move(fn)); });
    std::cout << "qarvo: " << (context.is_child ? "child" : "manager") << " mode, instance '" << context.label
              << "', data root " << context.data_root.string() << std::endl;
    stop->attach(std::move(request_exit));
  };

  int code = app::run(context, exe, engine, std::move(hooks), std::cerr);
  return code;
}
