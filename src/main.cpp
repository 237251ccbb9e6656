// The qarvo executable: computes the launch context, assembles the app and runs it.

#include "platform/process.hpp"
#include "src/api/launch_context.hpp"
#include "src/lib/compose.hpp"
#include "src/lib/startup.hpp"

#include <csignal>
#include <functional>
#include <iostream>
#include <memory>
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

  auto engine = app::make_engine(context);
  if (!engine) {
    std::cerr << engine.error() << std::endl;
    return app::kFatalExitCode;
  }

  auto hooks = app::compose(app::make_services());
  hooks.on_ready = [stop, &context](shell::App&, std::function<void(int)> request_exit) {
    std::cout << "qarvo: " << (context.is_child ? "child" : "manager") << " mode, instance '" << context.label
              << "', data root " << context.data_root.string() << std::endl;
    stop->attach(std::move(request_exit));
  };
  return app::run(context, exe, std::move(*engine), std::move(hooks), std::cerr);
}
