// The qarvo executable: computes the launch context, assembles the app and runs it.

#include "platform/environment.hpp"
#include "platform/known_folders.hpp"
#include "platform/process.hpp"
#include "runtime/runtime.hpp"
#include "src/app/compose.hpp"
#include "src/app/startup.hpp"
#include "src/core/launch_context.hpp"

#include <pthread.h>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <functional>
#include <iostream>
#include <memory>
#include <mutex>
#include <thread>

namespace {

using namespace qarvo;

// Where SIGINT and SIGTERM end the app: a thread waits for them. Once the app runs it
// asks the event loop to exit; before that it abandons the start (a browser that hangs
// while starting must not keep the user waiting).
struct StopRequest {
  std::mutex mu;
  std::function<void(int)> exit;
  std::function<void()> abandon;
  bool requested = false;

  void starting(std::function<void()> abandon_start) {
    std::lock_guard lock(mu);
    abandon = std::move(abandon_start);
    if (requested && !exit) abandon();
  }
  void attach(std::function<void(int)> request_exit) {
    std::lock_guard lock(mu);
    exit = std::move(request_exit);
    if (requested) exit(0);
  }
  void request() {
    std::lock_guard lock(mu);
    requested = true;
    if (exit) exit(0);
    else if (abandon) abandon();
  }
};

}  // namespace

int main() {
  platform::keep_freed_heap_for_reuse();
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
    if (sigwait(&stop_signals, &sig) != 0) return;
    stop->request();
    // A task blocked in the kernel (a read nobody will ever answer) must not keep the app
    // alive after it was told to stop: a second signal, or the grace period, ends it.
    const struct timespec grace = {10, 0};
    int again = -1;
    while (again < 0) {
      again = sigtimedwait(&stop_signals, nullptr, &grace);
      if (again < 0 && errno != EINTR) break;
    }
    std::cerr << "qarvo: still stopping " << grace.tv_sec << " s after the signal; ending now" << std::endl;
    std::_Exit(128 + sig);
  }).detach();

  // Without a per-user folder the data would land in whatever folder the app was
  // started from.
  if (auto base = platform::find_per_user_base(platform::process_environment()); !base) {
    std::cerr << "qarvo: " << base.error() << std::endl;
    return app::kFatalExitCode;
  }
  const auto& context = app::detect_runtime_context();
  auto exe = platform::current_executable_path();

  // Made before the services and so gone after them: while the app runs they hold
  // tasks, strands and waits on it (the realtime parts among them), and those must be let
  // go of while the runtime still exists.
  rt::Runtime runtime;
  const auto services = app::make_services();
  auto hooks = app::compose(services);
  hooks.on_starting = [stop](std::function<void()> abandon) { stop->starting(std::move(abandon)); };
  hooks.on_ready = [stop, &context](shell::App&, std::function<void(int)> request_exit) {
    std::cout << "qarvo: " << (context.is_child ? "child" : "manager") << " mode, instance '" << context.label
              << "', data in " << context.data_root.string() << " (Ctrl-C stops it)" << std::endl;
    stop->attach(std::move(request_exit));
  };
  return app::run(
      runtime, context, exe,
      [&context, &services](rt::Runtime& runtime) { return app::make_engine(context, services, runtime); },
      std::move(hooks), std::cerr);
}
