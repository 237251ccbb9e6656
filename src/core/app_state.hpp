#pragma once
// The process-wide state every command and task looks up: the one current service
// client with the tasks that serve it, the API locale the UI chose, and whether the
// app counts as active.

#include "api_client/client.hpp"
#include "codec/result.hpp"
#include "runtime/runtime.hpp"
#include "src/core/app_error.hpp"

#include <atomic>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <vector>

namespace qarvo::app {
inline namespace core {

// The normalised API locale, as the client library defines it.
using ApiLocale = api_client::ApiLocale;

// The service client: a shared handle, so copies stay valid while any copy lives.
using ApiClient = api_client::ApiClient;

class AppState {
 public:
  AppState() = default;
  AppState(const AppState&) = delete;
  AppState& operator=(const AppState&) = delete;

  std::optional<ApiLocale> api_locale() const;
  void set_api_locale(ApiLocale locale);

  // A copy of the current client, or NotInitialized before the first one exists.
  codec::Result<ApiClient, AppError> current_api_client() const;
  // Aborts the tasks of the current client (without waiting for them), then installs
  // `client` and gives back the previous one for the caller to retire.
  std::optional<ApiClient> replace_api_client(ApiClient client);
  void track_session_task(rt::TaskHandle task);
  std::size_t session_task_count() const;

  std::atomic<bool>& app_active() { return app_active_; }
  const std::atomic<bool>& app_active() const { return app_active_; }

 private:
  // Each lock guards one field and is held only for a copy, a swap or an append;
  // no two are ever held together.
  mutable std::shared_mutex locale_mu_;
  std::optional<ApiLocale> api_locale_;
  mutable std::shared_mutex client_mu_;
  std::optional<ApiClient> api_client_;
  mutable std::shared_mutex tasks_mu_;
  std::vector<rt::TaskHandle> session_tasks_;
  std::atomic<bool> app_active_{true};
};

// Takes every handle out of `tasks`, in insertion order, and asks each task to stop.
void abort_session_tasks(std::vector<rt::TaskHandle>& tasks);

}  // namespace core
}  // namespace qarvo::app
