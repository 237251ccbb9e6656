/*
 * Guards the locale, the current client and its session tasks with a lock each, and hands out
 * copies so that callers work without holding a lock.
 */
#include "src/core/app_state.hpp"

#include <mutex>

namespace qarvo::app {
inline namespace core {

std::optional<ApiLocale> AppState::api_locale() const {
  std::shared_lock lock(locale_mu_);
  return api_locale_;
}

void AppState::set_api_locale(ApiLocale locale) {
  std::unique_lock lock(locale_mu_);
  api_locale_ = std::move(locale);
}

codec::Result<ApiClient, AppError> AppState::current_api_client() const {
  std::shared_lock lock(client_mu_);
  if (!api_client_) return codec::fail(AppError{app_error::NotInitialized{}});
  return *api_client_;
}

std::optional<ApiClient> AppState::replace_api_client(ApiClient client) {
  {
    // The inner block releases this lock before the client lock is taken.
    std::unique_lock lock(tasks_mu_);
    abort_session_tasks(session_tasks_);
  }
  std::unique_lock lock(client_mu_);
  // Moving out leaves the optional empty only in content, and the next line overwrites it under
  // the same lock, so readers see the old client or the new one.
  auto previous = std::move(api_client_);
  api_client_ = std::move(client);
  return previous;
}

void AppState::track_session_task(rt::TaskHandle task) {
  std::unique_lock lock(tasks_mu_);
  session_tasks_.push_back(std::move(task));
}

std::size_t AppState::session_task_count() const {
  std::shared_lock lock(tasks_mu_);
  return session_tasks_.size();
}

void abort_session_tasks(std::vector<rt::TaskHandle>& tasks) {
  auto taken = std::move(tasks);
  // A moved-from vector has no guaranteed content, so it is cleared explicitly.
  tasks.clear();
  for (auto& t : taken) t.abort();
}

}  // namespace core
}  // namespace qarvo::app
